// Photos far larger than a box shows, picked for a box: shown from a reduced
// copy, saved with their own bytes, the whole program within its memory; and
// a picture bomb refused with a notice before anything changes.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createWriteStream } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { createDeflate } from 'node:zlib';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { run } from './lib/processes.mjs';
import { peakResidentBytes } from './lib/memory.mjs';
import { bigPng, pngChunk } from './memory-bombs.mjs';

// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
const GIB = 1024 ** 3;
const WHOLE_PROGRAM_LIMIT = 1.5 * GIB;
// The longest side of the copy a box shows.
const PREVIEW_MAX_SIDE = 2048;
const PHOTO = { width: 8000, height: 6000 };
const PNG_PHOTO = { width: 12000, height: 9000 };

// A 48 MP JPEG of noise over a red left half and a blue right half, as a
// camera's photo compresses: about 20 MB.
async function noisyPhoto(dir) {
  const path = join(dir, 'photo-48mp.jpg');
  const half = `${PHOTO.width / 2}x${PHOTO.height}`;
  const args = ['-size', half, 'xc:#c03030', '-size', half, 'xc:#3030c0', '+append'];
  await run(CONVERT, [...args, '-attenuate', '0.6', '+noise', 'Gaussian', '-quality', '90', path], { timeout: 300000 });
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

describe('photos picked for a box', () => {
  let app;
  let dir;
  let files;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-pictures-'));
    files = await fixtures();
    app = await startApp();
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  async function pick(path) {
    const before = (await app.eval(() => document.querySelectorAll('.annotation.image').length)) ?? 0;
    await app.click('#add-image-btn');
    await app.chooseFile(path);
    return before;
  }

  async function saveAs(name) {
    const output = join(dir, name);
    await app.queueDialogAnswers([output]);
    const notice = await app.nextNotice(() => app.click('#save-btn'), { timeout: 120000 });
    assert.match(notice.text, /^Saved/);
    await run('qpdf', ['--check', output]);
    return output;
  }

  test('a 48 MP JPEG is shown reduced and saved with its own bytes', async () => {
    const photo = await noisyPhoto(dir);
    assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
    const before = await pick(photo);
    const box = await app.waitFor(lastImageBox, { timeout: 120000, message: 'the photo to show' });
    assert.equal(box.count, before + 1);
    assert.ok(Math.max(box.shownWidth, box.shownHeight) <= PREVIEW_MAX_SIDE, `shown at ${box.shownWidth} × ${box.shownHeight}`);
    assert.equal(box.width, 220);
    assert.ok(Math.abs(box.height - (220 * PHOTO.height) / PHOTO.width) < 0.01, `box height ${box.height}`);
    const { left, right } = await app.eval(shownColours);
    assert.ok(reddish(left) && bluish(right), `shown colours ${left} and ${right}`);

    const saved = await saveAs('with-photo.pdf');
    assert.deepEqual(await pdfImages(saved), [{ ...PHOTO, enc: 'jpeg' }]);
    await run('pdfimages', ['-j', saved, join(dir, 'extracted')]);
    assert.ok((await readFile(join(dir, 'extracted-000.jpg'))).equals(await readFile(photo)), 'the JPEG is embedded unchanged');
    const peak = await peakResidentBytes(await app.pid());
    assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
  });

  test('a 108 MP PNG is shown reduced and saved whole without being decoded', async () => {
    const png = await largePng(dir);
    assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
    await pick(png);
    const box = await app.waitFor(lastImageBox, { timeout: 120000, message: 'the PNG to show' });
    assert.ok(Math.max(box.shownWidth, box.shownHeight) <= PREVIEW_MAX_SIDE, `shown at ${box.shownWidth} × ${box.shownHeight}`);
    const { left, right } = await app.eval(shownColours);
    assert.ok(reddish(left) && bluish(right), `shown colours ${left} and ${right}`);

    const saved = await saveAs('with-png.pdf');
    assert.deepEqual(await pdfImages(saved), [{ ...PNG_PHOTO, enc: 'image' }]);
    const peak = await peakResidentBytes(await app.pid());
    assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
  });

  test('a 20000 × 20000 PNG is refused with a notice, the boxes already placed kept', async () => {
    assert.match((await app.open(files.multiPage.path)).text, /^PDF loaded/);
    await pick(files.png.path);
    await app.waitFor(lastImageBox, { message: 'the small image to show' });
    const bomb = await bigPng(dir);
    const notice = await app.nextNotice(() => pick(bomb));
    assert.equal(notice.text, 'This image is too large (20000 × 20000 pixels); images of up to 200 megapixels can be placed.');
    assert.equal(await app.eval(() => document.querySelectorAll('.annotation.image').length), 1);
    const peak = await peakResidentBytes(await app.pid());
    assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
  });
});

