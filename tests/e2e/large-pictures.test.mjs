// Photos far larger than a box shows, picked for a box: shown from a reduced
// copy, saved with their own bytes, the whole program within its memory; and
// a picture bomb refused with a notice before anything changes.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createWriteStream } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { createDeflate, deflateSync } from 'node:zlib';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { jpegPagesPdf } from './lib/jpeg-pdf.mjs';
import { run } from './lib/processes.mjs';
import { peakResidentBytes, resetPeakResidentBytes } from './lib/memory.mjs';
import { bigPng, flateBombPdf, pdfFile, pngChunk } from './memory-bombs.mjs';

const exec = promisify(execFile);
// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
const GIB = 1024 ** 3;
const WHOLE_PROGRAM_LIMIT = 1.5 * GIB;
// The longest side of the copy a box shows.
const PREVIEW_MAX_SIDE = 2048;
const PHOTO = { width: 8000, height: 6000 };
const PNG_PHOTO = { width: 12000, height: 9000 };
const LARGEST_PHOTO = { width: 16000, height: 12500 };
const LEFT_OUT_NOTICE = 'Part of this document is not shown: one of its streams would take more memory than the editor allows.';

// A 48 MP JPEG of noise over a red left half and a blue right half, as a
// camera's photo compresses: about 20 MB.
async function noisyPhoto(dir) {
  const path = join(dir, 'photo-48mp.jpg');
  const half = `${PHOTO.width / 2}x${PHOTO.height}`;
  const args = ['-size', half, 'xc:#c03030', '-size', half, 'xc:#3030c0', '+append'];
  await run(CONVERT, [...args, '-attenuate', '0.6', '+noise', 'Gaussian', '-quality', '90', path], { timeout: 300000 });
  return path;
}

// A 200 MP JPEG, red left and blue right, written by libjpeg from rows made
// here (ImageMagick's memory policy refuses a picture this large): 3 MB.
async function largestPhoto(dir) {
  const path = join(dir, 'photo-200mp.jpg');
  const { width, height } = LARGEST_PHOTO;
  const encoder = spawn('cjpeg', ['-quality', '80', '-outfile', path], { stdio: ['pipe', 'ignore', 'inherit'] });
  const exited = once(encoder, 'exit');
  encoder.stdin.write(`P6\n${width} ${height}\n255\n`);
  const row = Buffer.alloc(3 * width);
  for (let x = 0; x < width; x += 1) row.set(x < width / 2 ? [192, 48, 48] : [48, 48, 192], 3 * x);
  for (let y = 0; y < height; y += 1) {
    if (!encoder.stdin.write(row)) await once(encoder.stdin, 'drain');
  }
  encoder.stdin.end();
  const [code] = await exited;
  assert.equal(code, 0, 'cjpeg wrote the photo');
  return path;
}

// A 108 MP RGB PNG, red left and blue right with a ripple, written row by row.
async function largePng(dir) {
  const path = join(dir, 'photo-108mp.png');
  const { width, height } = PNG_PHOTO;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const out = createWriteStream(path);
  out.write(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  out.write(pngChunk('IHDR', header));
  const deflate = createDeflate({ level: 1 });
  deflate.on('data', (part) => out.write(pngChunk('IDAT', part)));
  const done = once(deflate, 'end');
  const row = Buffer.alloc(1 + 3 * width);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const ripple = (x + y) % 32;
      row.set(x < width / 2 ? [192 + ripple, 48, 48] : [48, 48, 192 + ripple], 1 + 3 * x);
    }
    if (!deflate.write(row)) await once(deflate, 'drain');
  }
  deflate.end();
  await done;
  out.end(pngChunk('IEND', Buffer.alloc(0)));
  await once(out, 'finish');
  return path;
}

// Runs in the page: the last image box's size, and its shown copy's, once
// the picture has loaded.
function lastImageBox() {
  const box = [...document.querySelectorAll('.annotation.image')].at(-1);
  const img = box?.querySelector('img');
  if (!img?.complete || !img.naturalWidth || !box.style.width) return null;
  return {
    count: document.querySelectorAll('.annotation.image').length,
    width: parseFloat(box.style.width),
    height: parseFloat(box.style.height),
    shownWidth: img.naturalWidth,
    shownHeight: img.naturalHeight,
  };
}

// Runs in the page: the colour of the last box's shown copy at the middle of
// its left and right quarters.
function shownColours() {
  const img = [...document.querySelectorAll('.annotation.image img')].at(-1);
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(img, 0, 0);
  const at = (x) => [...context.getImageData(Math.round(x * canvas.width), canvas.height >> 1, 1, 1).data.slice(0, 3)];
  return { left: at(0.25), right: at(0.75) };
}

const reddish = ([r, g, b]) => r > 150 && g < 110 && b < 110;
const bluish = ([r, g, b]) => b > 150 && r < 110 && g < 110;

// pdfimages -list rows as {width, height, enc}.
async function pdfImages(pdf) {
  const rows = (await run('pdfimages', ['-list', pdf])).trim().split('\n').slice(2);
  return rows.map((row) => {
    const cells = row.trim().split(/\s+/);
    return { width: Number(cells[3]), height: Number(cells[4]), enc: cells[8] };
  });
}

// + Image with `path` chosen; resolves to the count of image boxes before.
async function pick(app, path) {
  const before = (await app.eval(() => document.querySelectorAll('.annotation.image').length)) ?? 0;
  await app.click('#add-image-btn');
  await app.chooseFile(path);
  return before;
}

// Save As… to `name` in `dir`; resolves to the file's path once qpdf finds it sound.
async function saveAs(app, dir, name) {
  const output = join(dir, name);
  await app.queueDialogAnswers([output]);
  const notice = await app.nextNotice(() => app.click('#save-btn'), { timeout: 120000 });
  assert.match(notice.text, /^Saved/);
  await run('qpdf', ['--check', output]);
  return output;
}

// A fresh window and a folder for each group of tests: each peak of memory
// measured is the window's own.
function inAWindow() {
  const context = {};
  before(async () => {
    context.dir = await mkdtemp(join(tmpdir(), 'folvane-pictures-'));
    context.files = await fixtures();
    context.app = await startApp();
  });
  after(async () => {
    await context.app?.close();
    await rm(context.dir, { recursive: true, force: true });
  });
  return context;
}

async function assertWithinMemory(app) {
  const peak = await peakResidentBytes(await app.pid());
  assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
}

// Picks the JPEG `photo` of `size`, checks its box and what is shown in it,
// saves, and checks the JPEG is embedded unchanged.
async function placeAndSavePhoto({ app, dir, files }, photo, size) {
  assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
  const before = await pick(app, photo);
  const box = await app.waitFor(lastImageBox, { timeout: 120000, message: 'the photo to show' });
  assert.equal(box.count, before + 1);
  assert.ok(Math.max(box.shownWidth, box.shownHeight) <= PREVIEW_MAX_SIDE, `shown at ${box.shownWidth} × ${box.shownHeight}`);
  assert.equal(box.width, 220);
  assert.ok(Math.abs(box.height - (220 * size.height) / size.width) < 0.01, `box height ${box.height}`);
  const { left, right } = await app.eval(shownColours);
  assert.ok(reddish(left) && bluish(right), `shown colours ${left} and ${right}`);

  const saved = await saveAs(app, dir, 'with-photo.pdf');
  assert.deepEqual(await pdfImages(saved), [{ ...size, enc: 'jpeg' }]);
  await run('pdfimages', ['-j', saved, join(dir, 'extracted')]);
  assert.ok((await readFile(join(dir, 'extracted-000.jpg'))).equals(await readFile(photo)), 'the JPEG is embedded unchanged');
  await assertWithinMemory(app);
}

// Decoding it to make the copy shown takes 800 MB for a moment: in a window
// of its own, so that what other tests left does not count.
describe('the largest photo picked for a box', () => {
  const window = inAWindow();
  test('a 200 MP JPEG is shown reduced and saved with its own bytes', async () => {
    await placeAndSavePhoto(window, await largestPhoto(window.dir), LARGEST_PHOTO);
  });
});

describe('photos picked for a box', () => {
  const window = inAWindow();

  test('a 48 MP JPEG of noise is shown reduced and saved with its own bytes', async () => {
    await placeAndSavePhoto(window, await noisyPhoto(window.dir), PHOTO);
  });

  test('a 108 MP PNG is shown reduced and saved whole without being decoded', async () => {
    const { app, dir, files } = window;
    const png = await largePng(dir);
    assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
    await pick(app, png);
    const box = await app.waitFor(lastImageBox, { timeout: 120000, message: 'the PNG to show' });
    assert.ok(Math.max(box.shownWidth, box.shownHeight) <= PREVIEW_MAX_SIDE, `shown at ${box.shownWidth} × ${box.shownHeight}`);
    const { left, right } = await app.eval(shownColours);
    assert.ok(reddish(left) && bluish(right), `shown colours ${left} and ${right}`);

    const saved = await saveAs(app, dir, 'with-png.pdf');
    assert.deepEqual(await pdfImages(saved), [{ ...PNG_PHOTO, enc: 'image' }]);
    await assertWithinMemory(app);
  });

  test('a 20000 × 20000 PNG is refused with a notice, the boxes already placed kept', async () => {
    const { app, dir, files } = window;
    assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
    await pick(app, files.png.path);
    await app.waitFor(lastImageBox, { message: 'the small image to show' });
    const bomb = await bigPng(dir);
    const notice = await app.nextNotice(() => pick(app, bomb));
    assert.equal(notice.text, 'This image is too large (20000 × 20000 pixels); images of up to 200 megapixels can be placed.');
    assert.equal(await app.eval(() => document.querySelectorAll('.annotation.image').length), 1);
    await assertWithinMemory(app);
  });
});

// ---------------------------------------------------------------- pictures inside a PDF

// A one-page PDF whose page is the picture `image` ([dictionary entries,
// data]) `width` × `height` points large, with `more` objects after it.
// `colour` is the fill colour's operator (a stencil mask paints with it).
function picturePage(width, height, image, more = [], colour = '0 g') {
  return pdfFile([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>`,
    ['', Buffer.from(`q ${colour} ${width} 0 0 ${height} 0 0 cm /Im1 Do Q`)],
    image,
    ...more,
  ]);
}

// `rows` rows of `width` RGB pixels made by `pixel(x, y)`, deflated.
async function deflatedRows(width, rows, pixel) {
  const deflate = createDeflate({ level: 6 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const done = once(deflate, 'end');
  const row = Buffer.alloc(3 * width);
  for (let y = 0; y < rows; y += 1) {
    for (let x = 0; x < width; x += 1) row.set(pixel(x, y), 3 * x);
    if (!deflate.write(row)) await once(deflate, 'drain');
  }
  deflate.end();
  await done;
  return Buffer.concat(parts);
}

// A 6000 × 4000 Flate picture (72 MB inflated) whose top 60 % is white and
// whose rest is a smooth blend of colours.
async function whiteToppedPicture(dir) {
  const [width, height] = [6000, 4000];
  const whiteRows = height * 0.6;
  const data = await deflatedRows(width, height, (x, y) =>
    y < whiteRows ? [255, 255, 255] : [Math.floor((x * 255) / width), 60, Math.floor(((y - whiteRows) * 255) / (height - whiteRows))],
  );
  const image = [`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode`, data];
  const path = join(dir, 'white-topped.pdf');
  await writeFile(path, picturePage(600, 400, image));
  return path;
}

// Runs in the page: the first page's canvas as a PNG, once drawn.
function firstCanvas() {
  const canvas = document.querySelector('#pages > .page canvas');
  if (!canvas || canvas.width === 0) return null;
  return { width: canvas.width, height: canvas.height, png: canvas.toDataURL('image/png').split(',')[1] };
}

async function rgbOf(png) {
  const child = exec(CONVERT, ['png:-', '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 1 << 28 });
  child.child.stdin.end(png);
  return (await child).stdout;
}

// Mean difference per sample, over the rows from `fromShare` of the height down.
function meanDifference(a, b, width, height, fromShare = 0) {
  const from = Math.floor(height * fromShare) * width * 3;
  let sum = 0;
  for (let i = from; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / (a.length - from);
}

// The mean of each sample over the rows from `fromShare` of the height down.
function meanLevel(rgb, width, height, fromShare) {
  const from = Math.floor(height * fromShare) * width * 3;
  let sum = 0;
  for (let i = from; i < rgb.length; i++) sum += rgb[i];
  return sum / (rgb.length - from);
}

// A JPEG made by ImageMagick from `args` (after the size), as a page of its
// own at `dpi`.
async function jpegPage(dir, name, width, height, dpi, args) {
  const jpeg = join(dir, `${name}.jpg`);
  await run(CONVERT, ['-size', `${width}x${height}`, ...args, '-quality', '85', jpeg], { timeout: 300000 });
  const path = join(dir, `${name}.pdf`);
  await writeFile(path, jpegPagesPdf([await readFile(jpeg)], { dpi }));
  return path;
}

// An A4 page scanned at 600 dpi: 4961 × 7016 grey, a dark block in its lower half.
const scannedA4 = (dir) =>
  jpegPage(dir, 'a4-600dpi', 4961, 7016, 600, ['gradient:white-gray70', '-colorspace', 'Gray', '-fill', 'gray20', '-draw', 'rectangle 600,4200 4300,6400']);

// A page that is one 50 MP photo: 8660 × 5774 in colour.
const photoPage = (dir) =>
  jpegPage(dir, 'photo-50mp', 8660, 5774, 300, ['gradient:#d04020-#2040d0', '-fill', '#20a040', '-draw', 'circle 4330,2887 4330,800']);

// A small green picture over a page, its soft mask 34862 × 4332: opaque on
// the left half, clear on the right. About 60 KB.
async function largeSoftMask(dir) {
  const [width, height] = [34862, 4332];
  const mask = await deflatedGreyRows(width, height, (x) => (x < width / 2 ? 255 : 0));
  const green = deflateSync(Buffer.alloc(100 * 100 * 3, Buffer.from([32, 160, 64])));
  const path = join(dir, 'soft-mask.pdf');
  await writeFile(
    path,
    picturePage(872, 108, [`/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R /Filter /FlateDecode`, green], [
      [`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, mask],
    ]),
  );
  return path;
}

// A 34862 × 4332 stencil mask painting green on its left half: about 20 KB.
async function largeStencilMask(dir) {
  const [width, height] = [34862, 4332];
  const rowBytes = Math.ceil(width / 8);
  // Bits of 0 paint; each row is one byte a column of eight pixels.
  const mask = await deflatedGreyRows(rowBytes, height, (column) => (column < rowBytes / 2 ? 0x00 : 0xff));
  const path = join(dir, 'stencil-mask.pdf');
  const image = [`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ImageMask true /Filter /FlateDecode`, mask];
  await writeFile(path, picturePage(872, 108, image, [], '0.125 0.625 0.25 rg'));
  return path;
}

// `rows` rows of `width` grey pixels made by `level(x, y)`, deflated: the
// same row repeated when `level` does not depend on y.
async function deflatedGreyRows(width, rows, level) {
  const row = Buffer.alloc(width);
  for (let x = 0; x < width; x += 1) row[x] = level(x);
  const deflate = createDeflate({ level: 9 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const done = once(deflate, 'end');
  for (let y = 0; y < rows; y += 1) {
    if (!deflate.write(row)) await once(deflate, 'drain');
  }
  deflate.end();
  await done;
  return Buffer.concat(parts);
}

// Bands `bandHeight` rows high of `width` pixels of `components` samples, each
// band's rows alike, `pixel(x, y)` giving the colour of the band starting at
// row y; deflated. A 224 MP picture in a few megabytes, made in seconds.
async function deflatedBands(width, height, components, bandHeight, pixel) {
  const deflate = createDeflate({ level: 6 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const done = once(deflate, 'end');
  const row = Buffer.alloc(components * width);
  for (let y = 0; y < height; y += 1) {
    if (y % bandHeight === 0) for (let x = 0; x < width; x += 1) row.set(pixel(x, y), components * x);
    if (!deflate.write(row)) await once(deflate, 'drain');
  }
  deflate.end();
  await done;
  return Buffer.concat(parts);
}

// 16000 × 14000 pictures, 224 MP, over every budget (672 MB of samples in
// colour): a grey blend of columns, and a colour one under a soft mask as
// large, opaque on its left three quarters and faint on the rest.
const HUGE_PICTURE = { width: 16000, height: 14000 };
const hugeGreyData = ({ width, height }) =>
  deflatedBands(width, height, 1, 1000, (x, y) => [Math.floor((x * 200) / width) + (y % 2000 === 0 ? 40 : 0)]);
async function hugeGreyPicture(dir) {
  const { width, height } = HUGE_PICTURE;
  const data = await hugeGreyData(HUGE_PICTURE);
  const image = [`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`, data];
  const path = join(dir, 'huge-grey.pdf');
  await writeFile(path, picturePage(800, 700, image));
  return path;
}
async function hugeSoftMaskedPicture(dir) {
  const { width, height } = HUGE_PICTURE;
  const colour = await deflatedBands(width, height, 3, 1000, (x, y) => [Math.floor((x * 255) / width), Math.floor((y * 255) / height), 96]);
  const mask = await deflatedBands(width, height, 1, height, (x) => [x < width * 0.75 ? 255 : 64]);
  const entries = `/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /BitsPerComponent 8 /Filter /FlateDecode`;
  const path = join(dir, 'huge-soft-masked.pdf');
  await writeFile(
    path,
    picturePage(800, 700, [`${entries} /ColorSpace /DeviceRGB /SMask 6 0 R`, colour], [[`${entries} /ColorSpace /DeviceGray`, mask]]),
  );
  return path;
}

// The grey picture of hugeGreyPicture inline in its page's content.
async function hugeInlinePicture(dir) {
  const { width, height } = HUGE_PICTURE;
  const data = await hugeGreyData(HUGE_PICTURE);
  // Data holding "EI" and a space would end the picture early for a reader.
  assert.doesNotMatch(data.toString('latin1'), /EI[\0\t\n\f\r ]/, 'the inline data reads whole');
  const content = Buffer.concat([
    Buffer.from(`q 800 0 0 700 0 0 cm BI /W ${width} /H ${height} /CS /G /BPC 8 /F /Fl ID\n`),
    data,
    Buffer.from('\nEI Q'),
  ]);
  const path = join(dir, 'huge-inline.pdf');
  await writeFile(
    path,
    pdfFile([
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 800 700] /Contents 4 0 R >>',
      ['', content],
    ]),
  );
  return path;
}

describe('pictures inside a PDF', () => {
  const window = inAWindow();

  // The first page as drawn, and poppler's drawing of it at the same size, as RGB.
  async function drawnAndPoppler(pdf) {
    const { app, dir } = window;
    const started = Date.now();
    assert.match((await app.open(pdf)).text, /^PDF loaded/);
    const { width, height, png } = await app.waitFor(firstCanvas, { message: 'the page to be drawn' });
    const seconds = (Date.now() - started) / 1000;
    const drawn = await rgbOf(Buffer.from(png, 'base64'));
    const size = ['-scale-to-x', String(width), '-scale-to-y', String(height)];
    await run('pdftoppm', ['-f', '1', '-l', '1', ...size, '-singlefile', pdf, join(dir, 'poppler')]);
    const ppm = await readFile(join(dir, 'poppler.ppm'));
    return { drawn, poppler: ppm.subarray(ppm.length - width * height * 3), width, height, seconds };
  }

  test('a Flate picture white on top is drawn whole, as poppler draws it', async () => {
    const { drawn, poppler, width, height } = await drawnAndPoppler(await whiteToppedPicture(window.dir));
    const lowerThird = meanLevel(drawn, width, height, 2 / 3);
    assert.ok(lowerThird < 200, `the lower third is drawn (mean level ${lowerThird.toFixed(1)})`);
    const difference = meanDifference(drawn, poppler, width, height);
    assert.ok(difference < 8, `mean difference from poppler ${difference.toFixed(2)}`);
  });

  test('pictures over the decoding budget are drawn reduced, as poppler draws them', async (t) => {
    const { app, dir } = window;
    const cases = [
      ['an A4 page scanned at 600 dpi', await scannedA4(dir), WHOLE_PROGRAM_LIMIT],
      ['a page that is one 50 MP photo', await photoPage(dir), WHOLE_PROGRAM_LIMIT],
      ['a picture with a 34862 × 4332 soft mask', await largeSoftMask(dir), WHOLE_PROGRAM_LIMIT],
      ['a 34862 × 4332 stencil mask', await largeStencilMask(dir), WHOLE_PROGRAM_LIMIT],
    ];
    const failures = [];
    for (const [name, pdf, limit] of cases) {
      await resetPeakResidentBytes(await app.pid());
      const { drawn, poppler, width, height } = await drawnAndPoppler(pdf);
      const difference = meanDifference(drawn, poppler, width, height);
      if (difference >= 8) failures.push(`${name}: mean difference from poppler ${difference.toFixed(2)}`);
      const peak = await peakResidentBytes(await app.pid());
      t.diagnostic(`${name}: whole program ${(peak / GIB).toFixed(2)} GiB`);
      if (peak >= limit) failures.push(`${name}: the program peaked at ${(peak / GIB).toFixed(2)} GiB`);
    }
    assert.deepEqual(failures, []);
  });

  test('224 MP pictures are read in rows, drawn reduced as poppler draws them, and saved with their own streams', async (t) => {
    const { app, dir } = window;
    const cases = [
      ['a grey Flate picture', await hugeGreyPicture(dir), 1],
      ['a colour Flate picture under a soft mask as large', await hugeSoftMaskedPicture(dir), 2],
      ['a grey Flate picture inline', await hugeInlinePicture(dir), 1],
    ];
    const failures = [];
    for (const [name, pdf, pictures] of cases) {
      await resetPeakResidentBytes(await app.pid());
      const { drawn, poppler, width, height, seconds } = await drawnAndPoppler(pdf);
      const peak = await peakResidentBytes(await app.pid());
      t.diagnostic(`${name}: opened and drawn ${width} × ${height} in ${seconds.toFixed(1)} s; whole program ${(peak / GIB).toFixed(2)} GiB`);
      const difference = meanDifference(drawn, poppler, width, height);
      if (difference >= 8) failures.push(`${name}: mean difference from poppler ${difference.toFixed(2)}`);
      if (peak >= WHOLE_PROGRAM_LIMIT) failures.push(`${name}: the program peaked at ${(peak / GIB).toFixed(2)} GiB`);
      const saved = await pdfImages(await saveAs(app, dir, `saved-${pictures}.pdf`));
      const full = saved.filter(({ width: w, height: h }) => w === HUGE_PICTURE.width && h === HUGE_PICTURE.height);
      if (full.length !== pictures) failures.push(`${name}: saved with ${JSON.stringify(saved)}`);
    }
    assert.deepEqual(failures, []);
  });

  test('a stream inflating to 500 MB is left out, the rest of the document drawn', async () => {
    const { app, dir } = window;
    const bomb = await flateBombPdf(dir);
    // The peak measured is this document's, not that of the pictures before it.
    await resetPeakResidentBytes(await app.pid());
    const notice = await app.open(bomb);
    assert.deepEqual([notice.className, notice.text], ['status show error', LEFT_OUT_NOTICE]);
    await app.eval(() => document.querySelectorAll('#pages > .page')[1].scrollIntoView());
    await app.waitFor(() => document.querySelectorAll('#pages > .page canvas')[1]?.width > 0, { message: 'page 2 to be drawn' });
    await assertWithinMemory(app);
  });
});
