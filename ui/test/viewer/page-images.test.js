// @vitest-environment node
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { MAX_IMAGE_BITMAP_BYTES } from '../../src/shell/memory-budget.js';
import { patchPageForPageImages, patchWorkerForPageImages } from '../../vite/pdfjs-page-images.js';
import { patchWorkerForReducedPictures } from '../../vite/pdfjs-reduced-pictures.js';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.resetModules();
});

// Blob addresses, as the engine resolves them.
const blobs = new Map();

// An <img> whose decoding succeeds unless its bytes start with 0 (as the
// engine refuses what it cannot read), and which remembers the bytes it got.
class FakeImage {
  static decodedBytes = [];
  // The size every picture decodes to.
  static naturalSize = [2, 2];
  src = '';
  naturalWidth = 0;
  naturalHeight = 0;
  removeAttribute(name) {
    if (name === 'src') this.src = '';
  }
  async decode() {
    const bytes = new Uint8Array(await blobs.get(this.src).arrayBuffer());
    FakeImage.decodedBytes.push(bytes);
    if (bytes[0] === 0) throw new DOMException('The image could not be decoded.', 'EncodingError');
    [this.naturalWidth, this.naturalHeight] = FakeImage.naturalSize;
  }
}

function stubPage() {
  vi.stubGlobal('Image', FakeImage);
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:${blobs.size}`;
    blobs.set(url, blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
}

// The page's side and the worker's side of the decodings, joined as render.js
// and the worker join them.
async function joinedSides() {
  const page = await import('../../src/viewer/page-images.js');
  const decoder = await import('../../src/viewer/jpeg-decoder.js');
  const worker = { postMessage: ({ pageImages }) => decoder.decodeOnPage(pageImages) };
  page.decodeForWorker(worker);
  return { page, decoder };
}

describe('JPEG pictures decoded on the page', () => {
  test('the worker gets a token for a picture the page decoded; PDF.js gets the element in its place, once', async () => {
    stubPage();
    const { page, decoder } = await joinedSides();
    const bytes = Uint8Array.from([0xff, 0xd8, 1, 2, 3, 0xff, 0xd9]);
    const decoding = new decoder.JpegImageDecoder({ data: bytes, type: 'image/jpeg' });
    const { image, complete } = await decoding.decode();
    expect(complete).toBe(true);
    expect(FakeImage.decodedBytes.at(-1)).toEqual(decoder.withoutOrientationOrProfile(bytes));

    const imageData = { width: 2, height: 2, bitmap: image };
    page.swapIn(imageData);
    expect(imageData.bitmap).toBeInstanceOf(FakeImage);
    expect(imageData.bitmap.src).not.toBe('');
    const again = { bitmap: { ...image } };
    page.swapIn(again);
    expect(again.bitmap).toBeNull();
    // A picture PDF.js lets go of gives its pixels up.
    imageData.bitmap.close();
    expect(imageData.bitmap.src).toBe('');
    // Images with a bitmap of their own are left as they are.
    const bitmap = { width: 1 };
    const other = { bitmap };
    page.swapIn(other);
    expect(other.bitmap).toBe(bitmap);
  });

  test('a picture the page cannot decode is decoded into a bitmap in the worker, or left to PDF.js', async () => {
    stubPage();
    let engineDecodes = true;
    vi.stubGlobal('createImageBitmap', async () => {
      if (!engineDecodes) throw new DOMException('The source image could not be decoded.', 'InvalidStateError');
      return { width: 1, height: 1 };
    });
    const { decoder } = await joinedSides();
    const refused = Uint8Array.from([0, 0xd8, 1, 0xff, 0xd9]);
    expect(await new decoder.JpegImageDecoder({ data: refused, type: 'image/jpeg' }).decode()).toEqual({
      image: { width: 1, height: 1 },
      complete: true,
    });
    engineDecodes = false;
    await expect(new decoder.JpegImageDecoder({ data: refused, type: 'image/jpeg' }).decode()).rejects.toThrow(
      'could not be decoded',
    );
  });

  test('a picture over the budget is handed over reduced to it, its shape kept, the decoded picture let go', async () => {
    stubPage();
    FakeImage.naturalSize = [8660, 5774];
    const resized = [];
    vi.stubGlobal('createImageBitmap', async (source, options) => {
      resized.push({ src: source.src, ...options });
      return { width: options.resizeWidth, height: options.resizeHeight };
    });
    try {
      const { page, decoder } = await joinedSides();
      const { image } = await new decoder.JpegImageDecoder({
        data: Uint8Array.from([0xff, 0xd8, 0xff, 0xd9]),
        type: 'image/jpeg',
      }).decode();
      const imageData = { bitmap: image };
      page.swapIn(imageData);
      const [{ src, resizeWidth, resizeHeight }] = resized;
      expect(src).not.toBe('');
      expect(imageData.bitmap).toEqual({ width: resizeWidth, height: resizeHeight });
      expect(resizeWidth * resizeHeight * 4).toBeLessThanOrEqual(MAX_IMAGE_BITMAP_BYTES);
      expect(resizeWidth * resizeHeight * 4).toBeGreaterThan(MAX_IMAGE_BITMAP_BYTES * 0.99);
      expect(resizeWidth / resizeHeight).toBeCloseTo(8660 / 5774, 2);
    } finally {
      FakeImage.naturalSize = [2, 2];
    }
  });

  test('pictures decoded for a document that closed are let go', async () => {
    stubPage();
    const { page, decoder } = await joinedSides();
    const { image } = await new decoder.JpegImageDecoder({
      data: Uint8Array.from([0xff, 0xd8, 0xff, 0xd9]),
      type: 'image/jpeg',
    }).decode();
    page.forgetPageImages();
    const imageData = { bitmap: image };
    page.swapIn(imageData);
    expect(imageData.bitmap).toBeNull();
  });
});

describe("PDF.js's sides patched for pictures decoded on the page", () => {
  const pdfjs = (file) => readFileSync(new URL(`../../node_modules/pdfjs-dist/build/${file}`, import.meta.url), 'utf8');

  test.each([
    ['pdf.worker.mjs', patchWorkerForPageImages, 'pageImage === undefined'],
    ['pdf.mjs', patchPageForPageImages, 'folvanePageImages?.swapIn'],
    ['pdf.worker.mjs', patchWorkerForReducedPictures, 'reducedDrawSize'],
  ])('%s is patched once, and the build fails when its text differs', (file, patch, mark) => {
    const source = pdfjs(file);
    expect(patch(source)).toContain(mark);
    expect(() => patch(patch(source))).toThrow(/pdfjs-(page-images|reduced-pictures)/);
  });
});
