import { describe, expect, it } from 'vitest';
import { Base64Text, jsonBytes } from '../../src/files/json-bytes.js';
import { bytesToBase64 } from '../../src/files/base64.js';

// What jsonBytes must equal: the whole text built as one string, then encoded.
function asOneString(value) {
  const text = JSON.stringify(value, (key, item) => (item instanceof Base64Text ? bytesToBase64(item.bytes) : item));
  return new TextEncoder().encode(text);
}

const bytes = (length, seed = 1) => Uint8Array.from({ length }, (_, i) => (i * 31 + seed) & 0xff);

describe('jsonBytes', () => {
  it.each([
    ['no Base64 at all', { a: 'é€', n: [1, 2.5, null] }],
    ['one value at the top', { pdf: new Base64Text(bytes(1000)) }],
    ['values in a list around text that needs escaping', {
      a: new Base64Text(bytes(5)),
      list: [{ t: 'Hi "q" \\ \u0001\ud800 €\u2028', image: new Base64Text(bytes(7, 3)) }, { image: new Base64Text(bytes(0)) }],
      z: 'end',
    }],
    ['text that looks like a marker', { t: '00000000000000000000000000000000:0', b: new Base64Text(bytes(2)) }],
    ['a value left out as JSON leaves out undefined', { u: undefined, b: new Base64Text(bytes(3)) }],
  ])('writes the same bytes as the text built whole: %s', (_, value) => {
    expect(jsonBytes(value)).toEqual(asOneString(value));
  });
});
