// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { jpegOrientation } from '../../src/files/jpeg-orientation.js';
import { makeImage, makeQuarters } from '../fixtures/tools.js';

// A segment with marker 0xFFnn and `body` (one byte per character), as it stands in a file.
function segment(marker, body) {
  const bytes = Uint8Array.from(body, (character) => character.charCodeAt(0));
  return new Uint8Array([
    0xff,
    marker,
    (bytes.length + 2) >> 8,
    (bytes.length + 2) & 0xff,
    ...bytes,
  ]);
}

// `extra` segments put right after the start-of-image marker.
function withSegmentsFirst(jpeg, ...extra) {
  const parts = [jpeg.subarray(0, 2), ...extra, jpeg.subarray(2)];
  const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (joined.set(part, at), at + part.length), 0);
  return joined;
}

describe('jpegOrientation', () => {
  it.each(
    [1, 2, 3, 4, 5, 6, 7, 8].flatMap((value) => [
      [value, 'II'],
      [value, 'MM'],
    ]),
  )('reads orientation %i written by exiftool in %s byte order', (value, byteOrder) => {
    const jpeg = makeQuarters(8, 4, { format: 'jpg', orientation: value, byteOrder });
    expect(jpegOrientation(jpeg)).toBe(value);
  });

  const plain = makeImage(8, 4, 'xc:red', 'jpg');
  const sideways = makeQuarters(8, 4, { format: 'jpg', orientation: 6 });
  const xmp = segment(0xe1, 'http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>');

  it.each([
    ['a JPEG without EXIF', 1, plain],
    ['a PNG', 1, makeImage(8, 4, 'xc:red', 'png')],
    ['no bytes', 1, new Uint8Array()],
    ['an XMP segment before the EXIF one', 6, withSegmentsFirst(sideways, xmp)],
    [
      'an EXIF segment that names no orientation',
      6,
      withSegmentsFirst(sideways, segment(0xe1, 'Exif\0\0MM\0*\0\0\0\x08\0\0')),
    ],
    ['an orientation outside 1 to 8', 1, makeQuarters(8, 4, { format: 'jpg', orientation: 9 })],
    ['a file cut inside its EXIF segment', 1, sideways.subarray(0, 40)],
    [
      'an EXIF segment whose directory lies past its end',
      1,
      withSegmentsFirst(plain, segment(0xe1, 'Exif\0\0II*\0\xff\0\0\0')),
    ],
  ])('%s gives %i', (_, expected, bytes) => {
    expect(jpegOrientation(bytes)).toBe(expected);
  });
});
