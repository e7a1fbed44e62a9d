// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../src/status.js', () => ({ showStatus: vi.fn() }));

import {
  canvasScaleWithinBudget,
  imageDimensions,
  MAX_CANVAS_BYTES,
  pickedImageWithinBudget,
} from '../src/memory-budget.js';
import { showStatus } from '../src/status.js';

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

  it('refuses a picked image above the budget with a notice, and lets others through', () => {
    expect(pickedImageWithinBudget(png(20000, 20000))).toBe(false);
    expect(showStatus).toHaveBeenCalledWith(
      'This image is too large (20000 × 20000 pixels); images of up to 25 megapixels can be placed.',
      'error',
    );
    vi.clearAllMocks();
    for (const bytes of [png(5000, 5000), jpeg(6000, 4000), new Uint8Array([1, 2, 3])]) {
      expect(pickedImageWithinBudget(bytes)).toBe(true);
    }
    expect(showStatus).not.toHaveBeenCalled();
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
