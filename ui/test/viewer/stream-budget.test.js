// @vitest-environment node
import { randomBytes } from 'node:crypto';
import { deflateSync, inflateSync } from 'node:zlib';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { showStatus } from '../../src/shell/status.js';
import {
  cutInflateBombs,
  pictureSampleBytes,
  reportStreamsLeftOut,
  restoreCutStreams,
  streamSpans,
} from '../../src/viewer/stream-budget.js';

vi.mock('../../src/shell/status.js', () => ({ showStatus: vi.fn() }));

const KIB = 1024;
const MIB = 1024 * KIB;

// Streams given as data (Flate) or as [dictionary entries, data].
function pdfWith(streams) {
  const parts = ['%PDF-1.7\n'];
  streams.forEach((stream, i) => {
    const [entries, data] = Array.isArray(stream) ? stream : ['/Filter /FlateDecode', stream];
    parts.push(`${i + 1} 0 obj\n<< ${entries} /Length ${data.length} >>\nstream\r\n`, data, '\nendstream\nendobj\n');
  });
  return new Uint8Array(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'latin1') : part))));
}

beforeEach(() => {
  vi.restoreAllMocks();
  vi.clearAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

// Budgets small enough for cheap fixtures: the real ones scale alike.
const LIMIT = 8 * MIB;
const PICTURE_LIMIT = 16 * MIB;
const deflated = (...parts) => deflateSync(Buffer.concat(parts), { level: 9 });
const blanks = (length) => Buffer.alloc(length, 0x20);
const picture = (size, colourSpace = '/DeviceGray', filter = '/FlateDecode') =>
  `/Type /XObject /Subtype /Image ${size} /ColorSpace ${colourSpace} /BitsPerComponent 8 /Filter ${filter}`;

describe('streams past their budget', () => {
  it.each([
    ['blanks inflating past the budget', true, deflated(blanks(2 * LIMIT))],
    ['noise', false, deflated(randomBytes(200 * KIB))],
    ['a white top over noise, under the budget in all', false, deflated(Buffer.alloc(6 * MIB, 0xff), randomBytes(MIB))],
    ['a bomb after a tame start', true, deflated(randomBytes(300 * KIB), blanks(2 * LIMIT))],
    ['a picture whose size fits, however far it inflates', false, [picture('/Width 100 /Height 100'), deflated(blanks(2 * LIMIT))]],
    ['a grey picture of 15 MB', false, [picture('/Width 5000 /Height 3000'), deflated(blanks(15 * MIB))]],
    ['a colour picture of 45 MB, read in rows', false, [picture('/Width 5000 /Height 3000', '/DeviceRGB'), deflated(randomBytes(20 * KIB))]],
    [
      'a colour JPEG of 45 MB, decoded whole',
      true,
      [picture('/Width 5000 /Height 3000', '/DeviceRGB', '[/FlateDecode /DCTDecode]'), deflated(randomBytes(20 * KIB))],
    ],
    ['a picture whose size names another object', true, [picture('/Width 9 0 R /Height 100'), deflated(blanks(2 * LIMIT))]],
  ])('%s: cut %s', async (_, cut, stream) => {
    const tame = deflated(randomBytes(100 * KIB));
    const bytes = pdfWith([tame, stream]);
    const before = bytes.slice();
    const spans = streamSpans(bytes, 1);
    const cuts = await cutInflateBombs(bytes, LIMIT, PICTURE_LIMIT);
    // What is saved is the document as read, whatever was cut for drawing.
    expect(restoreCutStreams(bytes.slice(), cuts)).toEqual(before);
    const [kept, judged] = spans.map(({ start, end }) => Buffer.from(bytes.subarray(start, end - 1)));
    const unchanged = (data, { start, end }) => data.equals(before.subarray(start, end - 1));
    expect(unchanged(kept, spans[0])).toBe(true);
    expect(bytes.length).toBe(before.length);
    reportStreamsLeftOut();
    if (cut) {
      expect(inflateSync(judged).length).toBe(0);
      expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/more than (8|16) MB: left out\.$/));
      expect(showStatus).toHaveBeenCalledWith(
        'Part of this document is not shown: one of its streams would take more memory than the editor allows.',
        'error',
      );
    } else {
      expect(unchanged(judged, spans[1])).toBe(true);
      expect(console.warn).not.toHaveBeenCalled();
      expect(showStatus).not.toHaveBeenCalled();
    }
  });

  it('leaves streams that are not Flate data alone', async () => {
    const bytes = pdfWith([Buffer.alloc(100 * KIB, 0x41)]);
    const before = bytes.slice();
    await cutInflateBombs(bytes, 1);
    expect(bytes).toEqual(before);
  });
});

describe('a picture judged by its dictionary', () => {
  it.each([
    ['grey', '/Subtype /Image /Width 10 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8', 11 * 4],
    ['RGB of 16 bits', '/Subtype /Image /Width 10 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 16', 61 * 4],
    ['indexed', '/Subtype /Image /Width 10 /Height 4 /ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>]', 11 * 4],
    ['a profile named elsewhere, taken as four components', '/Subtype/Image/Width 10/Height 4/ColorSpace[/ICCBased 7 0 R]', 41 * 4],
    ['a mask of one bit', '/Subtype /Image /Width 10 /Height 4 /ImageMask true', 3 * 4],
    ['a width named elsewhere', '/Subtype /Image /Width 12 0 R /Height 4', null],
    ['no picture', '/Type /XObject /Subtype /Form /Width 10 /Height 4', null],
  ])('%s', (_, entries, expected) => {
    expect(pictureSampleBytes(`endobj\n8 0 obj\n<< /Type /XObject ${entries} >>\n`)).toBe(expected);
  });

  it("takes only the stream's own dictionary", () => {
    const before = '5 0 obj\n<< /Subtype /Image /Width 10 /Height 4 >>\nendobj\n';
    expect(pictureSampleBytes(`${before}6 0 obj\n<< /Length 40 >>\n`)).toBeNull();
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
