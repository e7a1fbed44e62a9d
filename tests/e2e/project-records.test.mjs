// Project records meet the budgets of picked images and typed text: a picture
// bomb or a text no box can hold refuses the file whole with a notice naming
// the record, the program alive and within its memory; and a project of
// 10,000 small records on many pages comes back whole while the window keeps
// answering.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { peakResidentBytes, resetPeakResidentBytes } from './lib/memory.mjs';
import { deflateSync } from 'node:zlib';
import { bigPng, pngChunk } from './memory-bombs.mjs';
import { imageRecord, manyRecords, numberedPagesPdf, textRecord, writeProject } from './lib/records-project.mjs';

const GIB = 1024 ** 3;
const WHOLE_PROGRAM_LIMIT = 1.5 * GIB;
const MANY_RECORDS = 10_000;
const MANY_PAGES = 500;
const TEXT_LIMIT = 100_000;
// The longest side of the copy a box shows.
const PREVIEW_MAX_SIDE = 2048;

// A black PNG of `width` × `height` pixels (filter bytes and pixels all 0).
function blackPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.alloc((width + 1) * height, 0))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// Runs in the page: what the editor shows, to see that a refused file changed nothing.
function shownDocument() {
  return {
    name: document.getElementById('doc-name').textContent,
    texts: [...document.querySelectorAll('.annotation.text')].map((box) => box.firstChild.textContent),
    images: document.querySelectorAll('.annotation.image').length,
  };
}

describe('records over the budgets', () => {
  let app;
  let dir;
  let pdf;
  let files;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-records-'));
    pdf = numberedPagesPdf(3);
    files = await fixtures();
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: 120000 });
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  // The document the refused files must leave on screen.
  async function openKept() {
    const kept = await writeProject(join(dir, 'kept.folvane'), pdf, [textRecord(1, 0, 'Kept')]);
    assert.equal((await app.open(kept)).text, 'Project loaded — 1 annotation(s) restored.');
    return app.eval(shownDocument);
  }

  const bomb = async () => imageRecord(2, 1, await readFile(await bigPng(dir)));
  const longText = () => textRecord(2, 1, 'x'.repeat(10 * 1024 * 1024));
  const cases = [
    [
      'an image record holding a 20000 × 20000 PNG',
      bomb,
      'Could not open: Error: annotation 2: This image is too large (20000 × 20000 pixels); images of up to 200 megapixels can be placed.',
    ],
    [
      'a 10 MB text record',
      longText,
      'Could not open: Error: annotation 2: This text is too long (10,485,760 characters); a text box holds up to 100,000 characters.',
    ],
  ];
  for (const [name, record, notice] of cases) {
    test(`${name} refuses the file whole, naming the record, in bounded memory`, async () => {
      const project = await writeProject(join(dir, 'over.folvane'), pdf, [textRecord(1, 0, 'First'), await record(), textRecord(3, 2, 'Third')]);
      const before = await openKept();
      const pid = await app.pid();
      await resetPeakResidentBytes(pid);
      const refused = await app.open(project);
      assert.equal(refused.text, notice);
      assert.match(refused.className, /error/);
      assert.deepEqual(await app.eval(shownDocument), before, 'the document before stays, boxes and all');
      const peak = await peakResidentBytes(pid);
      assert.ok(peak < WHOLE_PROGRAM_LIMIT, `the program's processes peaked at ${(peak / GIB).toFixed(2)} GiB together`);
    });
  }

  test('a large picture in a record is shown from a reduced copy, as a picked one', async () => {
    const project = await writeProject(join(dir, 'large-picture.folvane'), pdf, [imageRecord(1, 0, blackPng(6000, 4000))]);
    assert.equal((await app.open(project)).text, 'Project loaded — 1 annotation(s) restored.');
    const shown = await app.waitFor(
      () => {
        const img = document.querySelector('.annotation.image img');
        return img?.complete && img.naturalWidth > 0 && { width: img.naturalWidth, height: img.naturalHeight };
      },
      { timeout: 60000, message: 'the picture to show' },
    );
    assert.deepEqual(shown, { width: PREVIEW_MAX_SIDE, height: Math.round((PREVIEW_MAX_SIDE * 4000) / 6000) });
  });

  test('a text record as long as a box holds opens whole', async () => {
    const project = await writeProject(join(dir, 'at-limit.folvane'), pdf, [
      textRecord(1, 0, `${'word '.repeat(TEXT_LIMIT / 5 - 1)}last!`),
      imageRecord(2, 1, await readFile(files.png.path)),
    ]);
    assert.equal((await app.open(project)).text, 'Project loaded — 2 annotation(s) restored.');
    const length = await app.eval(() => document.querySelector('.annotation.text').firstChild.textContent.length);
    assert.equal(length, TEXT_LIMIT);
  });
});

describe('a project of 10,000 small records on 500 pages', () => {
  let app;
  let dir;
  let project;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-many-records-'));
    const files = await fixtures();
    const png = await readFile(files.png.path);
    const records = manyRecords(MANY_RECORDS, MANY_PAGES, png);
    project = await writeProject(join(dir, 'many.folvane'), numberedPagesPdf(MANY_PAGES), records);
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: 600000 });
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('every record comes back on its page, and the window answers meanwhile', async () => {
    await app.noticeLog();
    const started = await app.eval(() => performance.now());
    await app.queueDialogAnswers([project]);
    await app.click('#open-btn');
    // Script calls made while the project opens, each answered with the page's time.
    const answers = [];
    let notice = null;
    while (!notice) {
      answers.push(await app.eval(() => performance.now()));
      notice = await app.eval(
        (from) => window.__e2eNotices.find((entry) => entry.at > from && entry.className.split(' ').includes('show')),
        started,
      );
    }
    assert.equal(notice.text, `Project loaded — ${MANY_RECORDS} annotation(s) restored.`);
    assert.ok(
      answers.some((at) => at > started && at < notice.at),
      `a script call was answered while the project opened (answers at ${answers.slice(0, 5)}…, notice at ${notice.at})`,
    );
    const restored = await app.eval(() =>
      [...document.querySelectorAll('.annotation')].map((box) => [
        Number(box.closest('.page').dataset.pageNumber),
        box.classList.contains('text') ? box.firstChild.textContent : 'image',
      ]),
    );
    assert.equal(restored.length, MANY_RECORDS);
    const expected = Array.from({ length: MANY_RECORDS }, (_, i) => [(i % MANY_PAGES) + 1, i % 10 === 9 ? 'image' : `Box ${i + 1}`]);
    const byPlace = ([pageA, a], [pageB, b]) => pageA - pageB || String(a).localeCompare(String(b));
    assert.deepEqual(restored.sort(byPlace), expected.sort(byPlace));
  });
});
