// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isMostlyJpeg } from '../../src/viewer/picture-share.js';

const KIB = 1024;
const JPEG_START = [0xff, 0xd8, 0xff, 0xe0];
const ZLIB_START = [0x78, 0x9c];

// A PDF of one stream per entry, each `size` bytes starting with `start`.
function pdfOf(streams) {
  const parts = [Buffer.from('%PDF-1.7\n', 'latin1')];
  streams.forEach(([start, size], i) => {
    const data = Buffer.alloc(size, 0x55);
    data.set(start);
    parts.push(Buffer.from(`${i + 1} 0 obj\n<< /Length ${size} >>\nstream\n`, 'latin1'), data);
    parts.push(Buffer.from('\nendstream\nendobj\n', 'latin1'));
  });
  return new Uint8Array(Buffer.concat(parts));
}

describe('isMostlyJpeg', () => {
  it.each([
    ['pages of JPEG pictures, as a scan', [[JPEG_START, 300 * KIB], [JPEG_START, 300 * KIB], [ZLIB_START, 80 * KIB]], true],
    ['pages of text and fonts', [[ZLIB_START, 300 * KIB], [ZLIB_START, 100 * KIB]], false],
    ['a photograph among more text', [[JPEG_START, 100 * KIB], [ZLIB_START, 300 * KIB]], false],
    ['nothing but small pictures', Array.from({ length: 40 }, () => [JPEG_START, 10 * KIB]), false],
  ])('%s: %s', (_, streams, expected) => {
    expect(isMostlyJpeg(pdfOf(streams))).toBe(expected);
  });
});
