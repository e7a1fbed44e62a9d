import { afterEach, describe, expect, test, vi } from 'vitest';
import { JpegImageDecoder, withoutOrientationOrProfile } from '../../src/viewer/jpeg-decoder.js';

afterEach(() => vi.unstubAllGlobals());

const ascii = (text) => [...text].map((c) => c.charCodeAt(0));

// A marker segment: 0xff, the marker, the length (contents + 2), the contents.
function segment(marker, contents) {
  const length = contents.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...contents];
}

const SOI = [0xff, 0xd8];
const EOI = [0xff, 0xd9];
const JFIF = segment(0xe0, [...ascii('JFIF\0'), 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const EXIF = segment(0xe1, [...ascii('Exif\0\0'), 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3]);
const XMP = segment(0xe1, ascii('http://ns.adobe.com/xap/1.0/\0<x/>'));
const ICC = (chunk) => segment(0xe2, [...ascii('ICC_PROFILE\0'), chunk, 2, 9, 9, 9, 9]);
const ADOBE = segment(0xee, [...ascii('Adobe'), 0, 100, 0, 0, 0, 0, 1]);
const FRAME = segment(0xc0, [8, 0, 2, 0, 2, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
// A scan header, then entropy-coded data that happens to spell an EXIF segment.
const SCAN = [...segment(0xda, [3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0]), ...EXIF, 0x12, 0xff, 0x00, 0x34];

// Where each part ends up in the joined bytes, to say which must be zeros.
function jpeg(...parts) {
  const bytes = [];
  const at = parts.map((part) => {
    const start = bytes.length;
    bytes.push(...part);
    return { start, end: bytes.length };
  });
  return { bytes: Uint8Array.from(bytes), at };
}

// The bytes with the contents of the segments at `blanked` (indexes into
// `at`) zeroed: marker and length stay.
function expectedBlanking({ bytes, at }, blanked) {
  const out = bytes.slice();
  for (const index of blanked) out.fill(0, at[index].start + 4, at[index].end);
  return out;
}

describe('withoutOrientationOrProfile', () => {
  test.each([
    ['EXIF before the frame', [SOI, JFIF, EXIF, FRAME, SCAN, EOI], [2]],
    ['EXIF after the frame, where PDF.js does not look', [SOI, FRAME, EXIF, SCAN, EOI], [2]],
    ['every chunk of an ICC profile', [SOI, ICC(1), JFIF, ICC(2), FRAME, SCAN, EOI], [1, 3]],
    ['EXIF and a profile together', [SOI, EXIF, ICC(1), ADOBE, FRAME, SCAN, EOI], [1, 2]],
    ['segments after bytes that are no marker', [SOI, JFIF, [0x00, 0x17], EXIF, FRAME, SCAN, EOI], [3]],
    [
      'segments after fill bytes and a restart marker',
      [SOI, [0xff, 0xff], ICC(1), [0xff, 0xd0], EXIF, FRAME, SCAN],
      [2, 4],
    ],
  ])('blanks the contents of %s', (_, parts, blanked) => {
    const input = jpeg(...parts);
    const original = input.bytes.slice();
    const out = withoutOrientationOrProfile(input.bytes);
    expect(out).toEqual(expectedBlanking(input, blanked));
    expect(input.bytes).toEqual(original);
  });

  test.each([
    ['a JPEG without either', [SOI, JFIF, ADOBE, FRAME, SCAN, EOI]],
    ['XMP, which is APP1 too', [SOI, XMP, FRAME, SCAN, EOI]],
    ['bytes that do not start a JPEG', [JFIF, EXIF, FRAME]],
    ['a segment longer than the bytes', [SOI, EXIF.slice(0, 10)]],
    ['a segment whose length is too small to be one', [SOI, [0xff, 0xe1, 0, 1], EXIF]],
    ['bytes that end inside a marker', [SOI, JFIF, [0xff]]],
    ['no bytes at all', []],
  ])('hands back the very bytes given for %s', (_, parts) => {
    const { bytes } = jpeg(...parts);
    expect(withoutOrientationOrProfile(bytes)).toBe(bytes);
  });
});

describe('JpegImageDecoder', () => {
  test('answers for JPEG only, as PDF.js asks before using it', async () => {
    expect(await JpegImageDecoder.isTypeSupported('image/jpeg')).toBe(true);
    // PDF.js would hand BMPs over too when its resizer needs them.
    expect(await JpegImageDecoder.isTypeSupported('image/bmp')).toBe(false);
    expect(() => new JpegImageDecoder({ data: new Uint8Array(2), type: 'image/bmp' })).toThrow(
      expect.objectContaining({ name: 'NotSupportedError' }),
    );
  });

  test('decodes the blanked copy of only the bytes in the view it was given', async () => {
    const decoded = [];
    const bitmap = { width: 2, height: 2 };
    vi.stubGlobal('createImageBitmap', async (blob) => {
      decoded.push({ type: blob.type, bytes: new Uint8Array(await blob.arrayBuffer()) });
      return bitmap;
    });
    const { bytes } = jpeg(SOI, EXIF, FRAME, SCAN, EOI);
    const buffer = new Uint8Array(bytes.length + 20);
    buffer.set(bytes, 10);
    const data = buffer.subarray(10, 10 + bytes.length);
    const decoder = new JpegImageDecoder({ data, type: 'image/jpeg' });
    // The caller may reuse its buffer at once.
    buffer.fill(7);
    expect(await decoder.decode()).toEqual({ image: bitmap, complete: true });
    expect(decoded).toEqual([{ type: 'image/jpeg', bytes: withoutOrientationOrProfile(bytes) }]);
  });

  test('passes on the engine refusing the bytes, and refuses to decode once closed', async () => {
    vi.stubGlobal('createImageBitmap', async () => {
      throw new DOMException('The source image could not be decoded.', 'InvalidStateError');
    });
    const decoder = new JpegImageDecoder({ data: new Uint8Array([0xff, 0xd8, 1, 2]).buffer, type: 'image/jpeg' });
    await expect(decoder.decode()).rejects.toThrow('could not be decoded');
    decoder.close();
    await expect(decoder.decode()).rejects.toThrow(expect.objectContaining({ name: 'InvalidStateError' }));
  });
});
