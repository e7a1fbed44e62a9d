// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../src/shell/status.js', () => ({ showStatus: vi.fn() }));

import {
  canvasScaleWithinBudget,
  imageDimensions,
  MAX_CANVAS_BYTES,
  pickedImageWithinBudget,
} from '../../src/shell/memory-budget.js';
import { showStatus } from '../../src/shell/status.js';

const png = (width, height) => {
  const bytes = new Uint8Array(33);
  const view = new DataView(bytes.buffer);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
};

// A JPEG start with an APP0 segment, then the frame header of the given marker.
const jpeg = (width, height, frame = 0xc0) => {
  const app0 = [0xff, 0xe0, 0, 16, ...new Array(14).fill(0)];
  const sof = [0xff, frame, 0, 17, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3];
  return new Uint8Array([0xff, 0xd8, ...app0, 0xff, 0xdb, 0, 3, 0, ...sof, ...new Array(9).fill(0)]);
};

beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('image sizes read from the header', () => {
  it.each([
    ['PNG', png(20000, 20000), { width: 20000, height: 20000 }],
    ['baseline JPEG after other segments', jpeg(640, 480), { width: 640, height: 480 }],
    ['progressive JPEG', jpeg(4000, 3000, 0xc2), { width: 4000, height: 3000 }],
    ['a GIF', new TextEncoder().encode('GIF89a......'), null],
    ['a JPEG cut before its frame header', jpeg(640, 480).subarray(0, 24), null],
    ['nothing', new Uint8Array(0), null],
  ])('%s', (_, bytes, size) => {
    expect(imageDimensions(bytes)).toEqual(size);
  });

  // A greyscale PNG with image data, which the export embeds as it is.
  const plainPng = (width, height) => {
    const idat = [0, 0, 0, 1, 0x49, 0x44, 0x41, 0x54, 0, 0, 0, 0, 0];
    return new Uint8Array([...png(width, height).subarray(0, 33), ...idat]);
  };
  const tooLarge = (size) =>
    `This image is too large (${size} pixels); images of up to 200 megapixels can be placed.`;
  const pngTooLarge = (size) =>
    `This PNG is too large to save within the editor's memory (${size} pixels): with transparency ` +
    'or interlacing, PNGs of up to 25 megapixels can be placed.';

  it.each([
    ['a 48 MP JPEG', jpeg(8000, 6000), false, null],
    ['a 200 MP JPEG', jpeg(16000, 12500), false, null],
    ['a JPEG over 200 MP', jpeg(20000, 12000), false, tooLarge('20000 × 12000')],
    ['a 20000 × 20000 PNG', plainPng(20000, 20000), true, tooLarge('20000 × 20000')],
    ['a 120 MP PNG embedded as it is', plainPng(12000, 10000), true, null],
    ['a 30 MP PNG the export must decode', png(6000, 5000), true, pngTooLarge('6000 × 5000')],
    ['a 25 MP PNG the export must decode', png(5000, 5000), true, null],
    ['bytes of no known image', new Uint8Array([1, 2, 3]), true, null],
  ])('%s: placed unless a notice says why not', (_, bytes, isPng, notice) => {
    expect(pickedImageWithinBudget(bytes, isPng)).toBe(notice === null);
    if (notice) expect(showStatus).toHaveBeenCalledWith(notice, 'error');
    else expect(showStatus).not.toHaveBeenCalled();
  });
});

describe('page canvases', () => {
  const letter = { width: 612, height: 792 };
  it('keeps the wanted scale while the canvas fits, and reduces it to fit otherwise', () => {
    expect(canvasScaleWithinBudget(letter, 3.2, 1)).toBe(3.2);
    const tall = { width: 612, height: 14400 };
    const scale = canvasScaleWithinBudget(tall, 3.2, 2);
    expect(scale).toBeLessThan(3.2);
    expect(tall.width * scale * tall.height * scale * 4).toBeCloseTo(MAX_CANVAS_BYTES, -3);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^Page 2 drawn at reduced resolution/));
  });

  it('leaves a page blank that would keep too little of its resolution', () => {
    expect(canvasScaleWithinBudget({ width: 612, height: 14400 * 400 }, 3.2, 7)).toBe(0);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^Page 7 left blank/));
  });
});
