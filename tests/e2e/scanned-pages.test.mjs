// Pages that are JPEG images, as scanners write them, drawn by the engine's own
// JPEG decoding: each page on screen against poppler's drawing of the same page.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { startApp } from './lib/app.mjs';
import { jpegPagesPdf } from './lib/jpeg-pdf.mjs';

const exec = promisify(execFile);
// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
// An RGB profile far from sRGB: a decoder that applied it would shift every colour.
const WIDE_GAMUT_PROFILE = '/usr/share/color/icc/ghostscript/rommrgb.icc';
// Wider than tall, so that a picture turned a quarter cannot pass for it.
const WIDTH = 1000;
const HEIGHT = 500;

let app;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'folvane-scan-'));
  app = await startApp();
});
after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

async function output(command, args, input) {
  const child = exec(command, args, { encoding: 'buffer', maxBuffer: 1 << 28 });
  child.child.stdin.end(input);
  return (await child).stdout;
}

// A photograph-like picture (a plasma fractal) as a baseline JPEG; `args` convert it further.
async function photoJpeg(...args) {
  const size = `${WIDTH}x${HEIGHT}`;
  return output(CONVERT, ['-size', size, '-seed', '15', 'plasma:orange-navy', ...args, '-quality', '90', 'jpeg:-']);
}

// The JPEG with `segment` (marker byte, contents) inserted after the segment
// that starts at `after` (0: right after the start-of-image marker).
function withSegment(jpeg, marker, contents, { afterMarker } = {}) {
  let at = 2;
  if (afterMarker !== undefined) {
    while (jpeg[at + 1] !== afterMarker) at += 2 + jpeg.readUInt16BE(at + 2);
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  const header = Buffer.from([0xff, marker, 0, 0]);
  header.writeUInt16BE(contents.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, at), header, contents, jpeg.subarray(at)]);
}

// EXIF saying "turn a quarter clockwise to show": TIFF header, one IFD entry,
// Orientation (0x0112, SHORT) = 6.
const QUARTER_TURN_EXIF = Buffer.concat([
  Buffer.from('Exif\0\0', 'latin1'),
  Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]),
]);

async function iccSegment(profilePath) {
  const profile = await readFile(profilePath);
  // Identifier, chunk 1 of 1, the profile.
  return Buffer.concat([Buffer.from('ICC_PROFILE\0', 'latin1'), Buffer.from([1, 1]), profile]);
}

// The page canvas's pixels as RGB, once the open has drawn the page.
async function drawnPage(pdf) {
  const notice = await app.open(pdf);
  assert.match(notice.text, /^PDF loaded/);
  return pagePixels(0);
}

// The pixels of the page at `index` (laid out) as RGB.
async function pagePixels(index) {
  const { width, height, png } = await app.eval((i) => {
    const canvas = document.querySelector(`#pages > .page[data-page-number="${i + 1}"] canvas`);
    return { width: canvas.width, height: canvas.height, png: canvas.toDataURL('image/png').split(',')[1] };
  }, index);
  // One canvas pixel to one image pixel, so that pictures compare sample for sample.
  assert.deepEqual({ width, height }, { width: WIDTH, height: HEIGHT });
  return output(CONVERT, ['png:-', '-depth', '8', 'rgb:-'], Buffer.from(png, 'base64'));
}

async function popplerPage(pdf, page = 1) {
  const size = ['-scale-to-x', String(WIDTH), '-scale-to-y', String(HEIGHT)];
  const args = ['-f', String(page), '-l', String(page), ...size, '-singlefile', pdf, join(dir, 'poppler')];
  await exec('pdftoppm', args);
  const ppm = await readFile(join(dir, 'poppler.ppm'));
  // "P6\n<width> <height>\n255\n", then the samples.
  return ppm.subarray(ppm.length - WIDTH * HEIGHT * 3);
}

// libjpeg's own decoding of the JPEG, as RGB.
async function libjpegPicture(jpeg) {
  return output(CONVERT, ['pnm:-', '-depth', '8', 'rgb:-'], await output('djpeg', ['-pnm'], jpeg));
}

// Mean and largest difference per sample, and the share of samples off by more than 32.
function difference(a, b) {
  assert.equal(a.length, b.length);
  let sum = 0;
  let largest = 0;
  let far = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    sum += d;
    largest = Math.max(largest, d);
    if (d > 32) far += 1;
  }
  return { mean: sum / a.length, largest, farShare: far / a.length };
}

const describe = ({ mean, largest, farShare }) =>
  `mean ${mean.toFixed(2)}, largest ${largest}, ${(farShare * 100).toFixed(2)} % off by more than 32`;

// Poppler's own JPEG decoding and image drawing differ from libjpeg's by a
// few levels (mean about 3 for RGB, 6 for CMYK, whose conversion differs);
// a turned picture, a converted colour or a blank page differ by far more.
const POPPLER_MEAN = 8;
const POPPLER_FAR_SHARE = 0.01;

test('scanned pages look as poppler draws them, whatever their JPEG holds', async () => {
  const photo = await photoJpeg();
  // `native`: decoded by the engine, sample for sample as libjpeg decodes it.
  // CMYK stays with PDF.js's own decoder, which converts it as other PDF readers do.
  const cases = [
    { name: 'a baseline RGB photograph', jpeg: photo, native: true },
    { name: 'a progressive RGB photograph', jpeg: await photoJpeg('-interlace', 'JPEG'), native: true },
    { name: 'greyscale', jpeg: await photoJpeg('-colorspace', 'Gray'), native: true },
    // Adobe's inverted CMYK, as image editors write it.
    { name: 'CMYK', jpeg: await photoJpeg('-colorspace', 'CMYK'), native: false },
    // Colours in a PDF are the image's colour space's, not an embedded profile's.
    {
      name: 'a wide-gamut ICC profile',
      jpeg: withSegment(photo, 0xe2, await iccSegment(WIDE_GAMUT_PROFILE)),
      native: true,
    },
    // After the frame header, where PDF.js does not look for EXIF before handing the
    // bytes over; the engine's decoder would turn the picture by it.
    {
      name: 'an EXIF quarter turn after the frame header',
      jpeg: withSegment(photo, 0xe1, QUARTER_TURN_EXIF, { afterMarker: 0xc0 }),
      native: true,
    },
    // PDF.js's own decoder does not read arithmetic coding; the engine's does.
    { name: 'arithmetic coding', jpeg: await output('jpegtran', ['-arithmetic'], photo), native: true },
  ];
  const failures = [];
  for (const { name, jpeg, native } of cases) {
    const pdf = join(dir, 'scan.pdf');
    await writeFile(pdf, jpegPagesPdf([jpeg], { dpi: 72 }));
    const drawn = await drawnPage(pdf);
    const poppler = difference(drawn, await popplerPage(pdf));
    if (poppler.mean > POPPLER_MEAN || poppler.farShare > POPPLER_FAR_SHARE) {
      failures.push(`${name}, against poppler: ${describe(poppler)}`);
    }
    if (native) {
      const libjpeg = difference(drawn, await libjpegPicture(jpeg));
      if (libjpeg.largest > 1) failures.push(`${name}, against libjpeg: ${describe(libjpeg)}`);
    }
  }
  assert.deepEqual(failures, []);
});

test('pages of a scan passed over while their pictures were decoding show their own pictures', async () => {
  // Pictures three times the drawn size take long enough to decode that the
  // jump lands while the pages after the first screen are being drawn.
  const scale = 3;
  const size = `${WIDTH * scale}x${HEIGHT * scale}`;
  const picture = join(dir, 'picture.png');
  await exec(CONVERT, ['-size', size, '-seed', '7', 'plasma:olive-purple', picture]);
  const pages = 12;
  const jpegs = [];
  for (let page = 0; page < pages; page++) {
    const shift = `+${page * 211}+${page * 97}`;
    jpegs.push(await output(CONVERT, [picture, '-roll', shift, '-quality', '90', 'jpeg:-']));
  }
  const pdf = join(dir, 'scan-pages.pdf');
  await writeFile(pdf, jpegPagesPdf(jpegs, { dpi: 72 * scale }));

  const notice = await app.open(pdf);
  assert.match(notice.text, /^PDF loaded/);
  // Only the pages near the view are laid out.
  const drawn = (index) =>
    app.waitFor((i) => document.querySelector(`#pages > .page[data-page-number="${i + 1}"] canvas`)?.width > 0, {
      args: [index],
    });
  // To the last page at once, while the pages after the first screen are being
  // drawn, then back to the pages passed over.
  await app.eval(() => {
    const viewport = document.getElementById('viewport');
    viewport.scrollTop = viewport.scrollHeight;
  });
  await drawn(pages - 1);
  // Page 5 stands where the pages laid out, all of one size, say it does.
  await app.eval(() => {
    const known = document.querySelector('#pages > .page');
    const gap = 20;
    const top = known.offsetTop + (5 - Number(known.dataset.pageNumber)) * (known.offsetHeight + gap);
    document.getElementById('viewport').scrollTop = top;
  });
  const failures = [];
  for (let index = 2; index <= 6; index++) {
    await drawn(index);
    const poppler = difference(await pagePixels(index), await popplerPage(pdf, index + 1));
    if (poppler.mean > POPPLER_MEAN || poppler.farShare > POPPLER_FAR_SHARE) {
      failures.push(`page ${index + 1}, against poppler: ${describe(poppler)}`);
    }
  }
  assert.deepEqual(failures, []);
});
