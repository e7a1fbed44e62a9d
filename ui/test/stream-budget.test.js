// @vitest-environment node
import { randomBytes } from 'node:crypto';
import { deflateSync, inflateSync } from 'node:zlib';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cutInflateBombs, streamSpans } from '../src/stream-budget.js';

const KIB = 1024;
const MIB = 1024 * KIB;

function pdfWith(streams) {
  const parts = ['%PDF-1.7\n'];
  streams.forEach((data, i) => parts.push(`${i + 1} 0 obj\n<< /Filter /FlateDecode /Length ${data.length} >>\nstream\r\n`, data, '\nendstream\nendobj\n'));
  return new Uint8Array(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : part))));
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('streams inflating past the budget', () => {
  it('cuts a stream on course to pass the budget to nothing and leaves ordinary ones whole', async () => {
    const bomb = deflateSync(Buffer.alloc(300 * MIB, 0x20), { level: 9 });
    const noise = deflateSync(randomBytes(200 * KIB));
    const small = deflateSync(Buffer.alloc(40 * MIB));
    const bytes = pdfWith([noise, bomb, small]);
    const spans = streamSpans(bytes);
    expect(spans.map(({ start, end }) => end - start - 1)).toEqual([noise.length, bomb.length]);

    const before = bytes.slice();
    await cutInflateBombs(bytes, 128 * MIB);
    const [kept, cut] = spans.map(({ start, end }) => bytes.subarray(start, end - 1));
    expect(inflateSync(cut).length).toBe(0);
    expect(kept).toEqual(before.subarray(spans[0].start, spans[0].end - 1));
    expect(bytes.length).toBe(before.length);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/would inflate to more than 128 MB: left out\.$/));
  });

  it('leaves streams that are not Flate data alone', async () => {
    const bytes = pdfWith([Buffer.alloc(100 * KIB, 0x41)]);
    const before = bytes.slice();
    await cutInflateBombs(bytes, 1);
    expect(bytes).toEqual(before);
  });
});

describe('finding streams', () => {
  const pdfOf = (...parts) =>
    new Uint8Array(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : part))));
  const dataOf = (bytes, { start, end }) => Buffer.from(bytes.subarray(start, end)).toString('latin1');
  const data = `${'x'.repeat(100)}endstream${'y'.repeat(100)}`;

  it.each([
    ['a /Length in numbers', `<< /Length ${data.length} >>`, `${data}\n`],
    ['a /Length with a line end of two bytes', `<< /Length ${data.length} /Filter /DCTDecode >>`, `${data}\r\n`],
  ])('takes the data whole, whatever it holds, from %s', (_, dictionary, expected) => {
    const bytes = pdfOf('1 0 obj\n', dictionary, '\nstream\n', expected, 'endstream\nendobj\n');
    expect(streamSpans(bytes, 1).map((span) => dataOf(bytes, span))).toEqual([expected]);
  });

  it.each([
    ['names another object', '<< /Length 7 0 R >>'],
    ['is wrong', '<< /Length 5 >>'],
    ['is missing', '<< /Filter /FlateDecode /Length1 201 >>'],
  ])('searches for the end when the /Length %s', (_, dictionary) => {
    const bytes = pdfOf('1 0 obj\n', dictionary, '\nstream\n', data, '\nendstream\nendobj\n');
    expect(streamSpans(bytes, 1).map((span) => dataOf(bytes, span))).toEqual([`${'x'.repeat(100)}`]);
  });
});
