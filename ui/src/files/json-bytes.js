import { bytesToBase64 } from './base64.js';

// JSON text as UTF-8 bytes, with byte arrays written into it as Base64 text.
// A project file holds its document and every image that way; building the
// whole text as one string and encoding it again would take twice the time
// and memory of the bytes themselves.

// A value that JSON holds as the Base64 text of `bytes`.
export class Base64Text {
  constructor(bytes) {
    this.bytes = bytes;
  }
}

const encoder = new TextEncoder();

// A marker no text in `value` can hold by chance: it names the Base64 value
// that stands in its place.
function newNonce() {
  return Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
}

// The same bytes as new TextEncoder().encode(JSON.stringify(value)) with each
// Base64Text as its Base64 string.
export function jsonBytes(value) {
  const nonce = newNonce();
  const fields = [];
  const text = JSON.stringify(value, (key, item) => {
    if (!(item instanceof Base64Text)) return item;
    fields.push(item.bytes);
    return `${nonce}:${fields.length - 1}`;
  });
  const parts = [];
  let at = 0;
  fields.forEach((bytes, index) => {
    const marker = `${nonce}:${index}`;
    const end = text.indexOf(marker, at);
    parts.push(encoder.encode(text.slice(at, end)), bytesToBase64(bytes));
    at = end + marker.length;
  });
  parts.push(encoder.encode(text.slice(at)));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    // Base64 is ASCII: one byte a character.
    if (typeof part === 'string') encoder.encodeInto(part, out.subarray(offset));
    else out.set(part, offset);
    offset += part.length;
  }
  return out;
}
