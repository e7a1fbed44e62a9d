// A scanned book of about 200 MB in the real window: it opens, its last page
// is reached and drawn, a text placed there is saved onto it with every
// page's picture kept, and the document is saved as a project too. Under
// WebDriver the file reaches the page through the scheme, not the engine's
// own reading, so the memory budgets are measured by bench/book instead, on a
// book twice as long; this one keeps the file within the test runner's time
// limit on a busy machine.
import assert from 'node:assert/strict';
import { mkdtemp, open, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from './lib/app.mjs';
import { run } from './lib/processes.mjs';
import { writeScannedBook } from './lib/scanned-book.mjs';

const PAGES = 150;
// What a text box placed with + Text says.
const NOTE = 'Type here';
const SAVE_TIMEOUT_MS = 600000;

// Runs in the page: brings the last page into view and waits until it is
// drawn, its noise plainly not a blank page.
async function lastPageDrawn(pageCount) {
  const viewport = document.getElementById('viewport');
  const probe = document.createElement('canvas');
  probe.width = 40;
  probe.height = 56;
  const context = probe.getContext('2d', { willReadFrequently: true });
  const noisy = (canvas) => {
    if (!canvas || canvas.width === 0) return false;
    context.drawImage(canvas, 0, 0, probe.width, probe.height);
    const { data } = context.getImageData(0, 0, probe.width, probe.height);
    let light = 0;
    for (let i = 0; i < data.length; i += 4) light += data[i] + data[i + 1] + data[i + 2];
    return light / (data.length * 0.75) < 200;
  };
  const deadline = performance.now() + 120000;
  for (;;) {
    viewport.scrollTop = viewport.scrollHeight;
    const page = document.querySelector(`#pages > .page[data-page-number="${pageCount}"]`);
    if (page && noisy(page.querySelector('canvas'))) return true;
    if (performance.now() > deadline) return false;
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

describe('a scanned book of about 200 MB', () => {
  let app;
  let dir;
  let book;
  let size;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-book-'));
    book = join(dir, 'book.pdf');
    size = writeScannedBook(book, PAGES);
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: SAVE_TIMEOUT_MS });
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('opens and is drawn to its last page', async () => {
    await app.queueDialogAnswers([book]);
    const notice = await app.nextNotice(() => app.click('#open-btn'), { timeout: SAVE_TIMEOUT_MS });
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    assert.ok(await app.eval(lastPageDrawn, PAGES), `page ${PAGES} was drawn`);
  });

  test('a text on the last page is saved onto it, every picture kept', async () => {
    await app.click('#add-text-btn');
    const page = await app.waitFor(() => document.querySelector('.annotation.text')?.closest('.page').dataset.pageNumber, {
      message: 'the new text',
    });
    assert.equal(Number(page), PAGES);

    const output = join(dir, 'book-completed.pdf');
    await app.queueDialogAnswers([output]);
    const saved = await app.nextNotice(() => app.click('#save-btn'), { timeout: SAVE_TIMEOUT_MS });
    assert.equal(saved.text, 'Saved to book-completed.pdf');

    await run('qpdf', ['--check', output], { timeout: 300000 });
    const last = await run('pdftotext', ['-f', String(PAGES), '-l', String(PAGES), output, '-']);
    assert.match(last, new RegExp(NOTE));
    const before = await run('pdftotext', ['-f', String(PAGES - 1), '-l', String(PAGES - 1), output, '-']);
    assert.doesNotMatch(before, new RegExp(NOTE));
    const images = (await run('pdfimages', ['-list', output], { timeout: 300000 })).trim().split('\n').slice(2);
    assert.equal(images.length, PAGES);
    for (const row of images) assert.match(row, /^\s*\d+\s+\d+\s+image\s+1240\s+1754\s+rgb\s+3\s+8\s+jpeg\b/);
  });

  test('Save Project writes the book and its text', async () => {
    const project = join(dir, 'book.folvane');
    await app.queueDialogAnswers([project]);
    const saved = await app.nextNotice(() => app.click('#save-project-btn'), { timeout: SAVE_TIMEOUT_MS });
    assert.equal(saved.text, 'Saved to book.folvane');
    // Base64 takes four bytes for every three of the book; the boxes come after it.
    const { size: written } = await stat(project);
    assert.ok(written > (size * 4) / 3);
    const file = await open(project);
    const end = Buffer.alloc(4096);
    await file.read(end, 0, end.length, written - end.length);
    await file.close();
    const record = new RegExp(`"annotations":\\[\\{"type":"text",.*"pageIndex":${PAGES - 1},.*"text":"${NOTE}"`);
    assert.match(end.toString('latin1'), record);
  });
});
