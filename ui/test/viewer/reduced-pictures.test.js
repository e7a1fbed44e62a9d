// @vitest-environment node
// PDF.js with the edited worker, run here, drawing pictures over a small
// budget: each is read in rows and drawn reduced, pixel for pixel the source
// pixel it stands for, whatever its filters, bits, colours and masks.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { patchWorkerForReducedPictures } from '../../vite/pdfjs-reduced-pictures.js';

const WIDTH = 2000;
const HEIGHT = 1500;
// Pixels a picture is drawn at most: a 2000 × 1500 one is drawn 1154 × 866.
const BUDGET_PIXELS = 1_000_000;
// Past this, PDF.js would leave a picture it decodes whole out.
const MAX_IMAGE_PIXELS = 2_000_000;

let pdfjs;
let dir;
beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'reduced-pictures-'));
  const worker = readFileSync(new URL('../../node_modules/pdfjs-dist/build/pdf.worker.mjs', import.meta.url), 'utf8');
  const workerPath = join(dir, 'pdf.worker.mjs');
  writeFileSync(workerPath, patchWorkerForReducedPictures(worker));
  pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  pdfjs.GlobalWorkerOptions.workerSrc = workerPath;
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// A one-page PDF drawing picture object 5 over the page; `objects` from 5 on.
function pdfOf(objects) {
  const all = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>',
    ['', Buffer.from('q 400 0 0 300 0 0 cm /Im1 Do Q')],
    ...objects,
  ];
  const parts = [Buffer.from('%PDF-1.7\n')];
  const offsets = [];
  let length = parts[0].length;
  const add = (part) => {
    const buffer = typeof part === 'string' ? Buffer.from(part, 'latin1') : part;
    parts.push(buffer);
    length += buffer.length;
  };
  all.forEach((object, i) => {
    offsets.push(length);
    if (!Array.isArray(object)) return add(`${i + 1} 0 obj\n${object}\nendobj\n`);
    add(`${i + 1} 0 obj\n<< ${object[0]} /Length ${object[1].length} >>\nstream\n`);
    add(object[1]);
    add('\nendstream\nendobj\n');
  });
  const xref = length;
  add(`xref\n0 ${all.length + 1}\n0000000000 65535 f \n${offsets.map((at) => `${String(at).padStart(10, '0')} 00000 n \n`).join('')}`);
  add(`trailer\n<< /Size ${all.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return new Uint8Array(Buffer.concat(parts));
}

// Samples of a picture `width` × `height`, `bits` each, `sample(x, y, c)`
// giving component c; rows whole bytes, each after a PNG "Up" byte when `png`.
function samples({ width = WIDTH, height = HEIGHT, components, bits = 8, png = false }, sample) {
  const rowBytes = Math.ceil((width * components * bits) / 8);
  const rows = Buffer.alloc((rowBytes + (png ? 1 : 0)) * height);
  const row = Buffer.alloc(rowBytes);
  const previous = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; y++) {
    row.fill(0);
    for (let x = 0, bit = 0; x < width; x++) {
      for (let c = 0; c < components; c++, bit += bits) {
        const value = sample(x, y, c);
        if (bits === 16) row.writeUInt16BE(value, bit / 8);
        else row[bit >> 3] |= value << (8 - bits - (bit & 7));
      }
    }
    const at = y * (rowBytes + (png ? 1 : 0));
    if (png) {
      rows[at] = 2;
      for (let i = 0; i < rowBytes; i++) rows[at + 1 + i] = (row[i] - previous[i]) & 0xff;
      row.copy(previous);
    } else row.copy(rows, at);
  }
  return deflateSync(rows);
}

// Noise enough to make each row and column differ. Each case's `expected`
// gives the colour of source pixel (x, y), and `at` where a mask's pixel is
// taken from.
const noise = (x, y, c) => (x * 7 + y * 13 + c * 101 + ((x * y) >> 3)) & 0xff;

// The picture PDF.js hands over for the page, as RGBA.
async function drawn(data) {
  const loading = pdfjs.getDocument({
    data,
    canvasMaxAreaInBytes: BUDGET_PIXELS * 4,
    maxImageSize: MAX_IMAGE_PIXELS,
    isOffscreenCanvasSupported: false,
    verbosity: 0,
  });
  try {
    const page = await (await loading.promise).getPage(1);
    const operators = await page.getOperatorList();
    const at = operators.fnArray.indexOf(pdfjs.OPS.paintImageXObject);
    expect(at, 'the picture is drawn').toBeGreaterThanOrEqual(0);
    return await new Promise((resolve) => page.objs.get(operators.argsArray[at][0], resolve));
  } finally {
    await loading.destroy();
  }
}

const picture = (entries) => `/Type /XObject /Subtype /Image /Width ${WIDTH} /Height ${HEIGHT} /Filter /FlateDecode ${entries}`;
const MASK = { width: 500, height: 400 };

describe('pictures over the budget, read in rows', () => {
  it.each([
    ['grey', [[picture('/ColorSpace /DeviceGray /BitsPerComponent 8'), samples({ components: 1 }, noise)]], (x, y) => [noise(x, y, 0), noise(x, y, 0), noise(x, y, 0), 255]],
    [
      'colour, PNG-predicted',
      [[picture(`/ColorSpace /DeviceRGB /BitsPerComponent 8 /DecodeParms << /Predictor 15 /Colors 3 /Columns ${WIDTH} >>`), samples({ components: 3, png: true }, noise)]],
      (x, y) => [noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 255],
    ],
    [
      'one bit a pixel, decoded inverted',
      [[picture('/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]'), samples({ components: 1, bits: 1 }, (x, y) => (x + y) & 1)]],
      (x, y) => ((x + y) & 1 ? [0, 0, 0, 255] : [255, 255, 255, 255]),
    ],
    [
      'colour of 16 bits',
      [[picture('/ColorSpace /DeviceRGB /BitsPerComponent 16'), samples({ components: 3, bits: 16 }, (x, y, c) => noise(x, y, c) * 257)]],
      (x, y) => [noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 255],
    ],
    [
      'indexed, 4 bits',
      [[picture('/ColorSpace [/Indexed /DeviceRGB 15 6 0 R] /BitsPerComponent 4'), samples({ components: 1, bits: 4 }, (x, y) => noise(x, y, 0) & 15)], ['', Buffer.from(Array.from({ length: 48 }, (_, i) => (i * 17) & 0xff))]],
      (x, y) => [...[0, 1, 2].map((c) => ((3 * (noise(x, y, 0) & 15) + c) * 17) & 0xff), 255],
    ],
    [
      'under a smaller soft mask',
      [
        [picture('/ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R'), samples({ components: 3 }, noise)],
        [`/Type /XObject /Subtype /Image /Width ${MASK.width} /Height ${MASK.height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, samples({ ...MASK, components: 1 }, (x, y) => noise(y, x, 5))],
      ],
      (x, y, at) => [noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), noise(at.y(MASK.height), at.x(MASK.width), 5)],
    ],
    [
      'under a stencil mask',
      [
        [picture('/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 6 0 R'), samples({ components: 1 }, noise)],
        [`/Type /XObject /Subtype /Image /Width ${MASK.width} /Height ${MASK.height} /ImageMask true /Filter /FlateDecode`, samples({ ...MASK, components: 1, bits: 1 }, (x) => (x < 250 ? 1 : 0))],
      ],
      (x, y, at) => [noise(x, y, 0), noise(x, y, 0), noise(x, y, 0), at.x(MASK.width) < 250 ? 0 : 255],
    ],
    [
      'colour-keyed',
      [[picture('/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 99 0 255 0 255]'), samples({ components: 3 }, noise)]],
      (x, y) => [noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), noise(x, y, 0) < 100 ? 0 : 255],
    ],
  ])('%s: each pixel the one it stands for', async (_, objects, expected) => {
    const image = await drawn(pdfOf(objects));
    expect(image.width * image.height).toBeLessThanOrEqual(BUDGET_PIXELS);
    expect(image.width * image.height).toBeGreaterThan(BUDGET_PIXELS * 0.99);
    expect(image.width / image.height).toBeCloseTo(WIDTH / HEIGHT, 2);
    const { width, height, data } = image;
    let wrong = 0;
    let first = null;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        // Where a pixel drawn at (x, y) is taken from in a picture as wide or as high.
        const from = { x: (wide) => Math.floor((x * wide) / width), y: (high) => Math.floor((y * high) / height) };
        const want = expected(from.x(WIDTH), from.y(HEIGHT), from);
        const at = (y * width + x) * 4;
        const got = [...data.subarray(at, at + 4)];
        if (got.some((value, i) => Math.abs(value - want[i]) > 1)) {
          wrong++;
          first ??= { x, y, got, want };
        }
      }
    }
    expect({ wrong, first }).toEqual({ wrong: 0, first: null });
  });
});
