// A 1.1 MB PDF whose page holds a 20000 × 20000 image: the page opens and is
// drawn with the image, read in rows and reduced, and the whole program stays
// far from the memory such an image takes decoded (1.6 GB).
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './lib/app.mjs';
import { peakResidentBytes } from './lib/memory.mjs';
import { bigImagePdf } from './memory-bombs.mjs';

const GIB = 1024 ** 3;
const WHOLE_PROGRAM_LIMIT = 1.5 * GIB;

let app;
let dir;
before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'folvane-memory-'));
  app = await startApp();
});
after(async () => {
  await app?.close();
  await rm(dir, { recursive: true, force: true });
});

// Runs in the page: how many dark pixels the first page's canvas holds (its
// text line), read from a small copy.
function darkPixelsOnFirstPage() {
  const canvas = document.querySelector('#pages > .page canvas');
  if (!canvas || canvas.width === 0) return 0;
  const probe = document.createElement('canvas');
  probe.width = 400;
  probe.height = 520;
  const context = probe.getContext('2d');
  context.drawImage(canvas, 0, 0, probe.width, probe.height);
  const { data } = context.getImageData(0, 0, probe.width, probe.height);
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] < 80 && data[i + 3] > 200) dark += 1;
  return dark;
}

// Runs in the page: whether the first page shows the image's mid grey at its middle.
function imageDrawnGrey() {
  const canvas = document.querySelector('#pages > .page canvas');
  if (!canvas || canvas.width === 0) return false;
  const probe = document.createElement('canvas');
  probe.width = 1;
  probe.height = 1;
  probe.getContext('2d').drawImage(canvas, canvas.width * (306 / 612), canvas.height * (396 / 792), 1, 1, 0, 0, 1, 1);
  const colour = [...probe.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3)];
  return colour.every((level) => Math.abs(level - 0x80) < 8);
}

test('a page with a 20000 × 20000 image is drawn with it, in bounded memory', async () => {
  const notice = await app.open(await bigImagePdf(dir));
  assert.match(notice.text, /^PDF loaded/);
  await app.waitFor(darkPixelsOnFirstPage, { timeout: 60000, message: 'the page text to be drawn' });
  await app.waitFor(imageDrawnGrey, { timeout: 60000, message: 'the image to be drawn, mid grey' });
  const peak = await peakResidentBytes(await app.pid());
  assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
});
