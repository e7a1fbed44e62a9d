// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { PDFDocument } from 'pdf-lib';
import { afterAll, describe, expect, it } from 'vitest';
import { embedPng, passThroughPng } from '../../src/files/png-embed.js';
import { makeScratchDir, qpdfCheck } from '../fixtures/tools.js';

const scratch = makeScratchDir();
afterAll(() => scratch.remove());

// Odd sizes, so that rows end inside a byte at low bit depths.
const WIDTH = 13;
const HEIGHT = 7;
const convert = (args) => new Uint8Array(execFileSync('convert', ['-size', `${WIDTH}x${HEIGHT}`, ...args]));

// Each pixel as ImageMagick reads the PNG, flattened onto white.
function pixelsOf(png) {
  const path = scratch.write(png, '.png');
  const rgb = execFileSync('convert', [path, '-background', 'white', '-flatten', '-depth', '8', 'rgb:-']);
  return (x, y) => [...rgb.subarray(3 * (y * WIDTH + x), 3 * (y * WIDTH + x) + 3)];
}

// Page 1 at one pixel a point, drawn by MuPDF (poppler smooths small pictures
// drawn larger), as a function of x and y giving [r, g, b].
function renderedPixels(pdf) {
  const pnm = execFileSync('mutool', ['draw', '-q', '-r', '72', '-c', 'rgb', '-F', 'pnm', '-o', '-', pdf, '1']);
  const header = pnm.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const rgb = pnm.subarray(header[0].length);
  expect([Number(header[1]), Number(header[2])]).toEqual([WIDTH, HEIGHT]);
  return (x, y) => [...rgb.subarray(3 * (y * WIDTH + x), 3 * (y * WIDTH + x) + 3)];
}

// A one-page PDF the size of the picture, in points, holding it whole.
async function pdfOf(png) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([WIDTH, HEIGHT]);
  page.drawImage(await embedPng(doc, png), { x: 0, y: 0, width: WIDTH, height: HEIGHT });
  return scratch.write(await doc.save());
}

describe('PNGs in the export', () => {
  it.each([
    ['8-bit grey', ['gradient:black-white', '-colorspace', 'Gray', '-depth', '8', 'PNG:-'], true],
    ['1-bit grey', ['pattern:checkerboard', '-colorspace', 'Gray', '-depth', '1', '-define', 'png:color-type=0', 'PNG:-'], true],
    ['8-bit RGB', ['plasma:fractal', 'PNG24:-'], true],
    ['16-bit RGB', ['plasma:fractal', 'PNG48:-'], true],
    ['a palette', ['plasma:fractal', '-colors', '9', 'PNG8:-'], true],
    ['RGB with transparency', ['plasma:fractal', '-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '50%', 'PNG32:-'], false],
    ['interlaced RGB', ['plasma:fractal', '-interlace', 'PNG', 'PNG24:-'], false],
  ])('%s keeps every pixel', async (_, args, asItIs) => {
    const png = convert(['-seed', '7', ...args]);
    expect(passThroughPng(png) !== null).toBe(asItIs);
    const expected = pixelsOf(png);
    const pdf = await pdfOf(png);
    qpdfCheck(pdf);
    const drawn = renderedPixels(pdf);
    for (let y = 0; y < HEIGHT; y += 1) {
      for (let x = 0; x < WIDTH; x += 1) {
        drawn(x, y).forEach((value, channel) => expect(Math.abs(value - expected(x, y)[channel])).toBeLessThanOrEqual(2));
      }
    }
  });

  it('passes over bytes that are not a whole PNG', () => {
    const png = convert(['plasma:fractal', 'PNG24:-']);
    expect(passThroughPng(png.subarray(0, 40))).toBeNull();
    expect(passThroughPng(new Uint8Array([0xff, 0xd8, 0xff]))).toBeNull();
  });
});
