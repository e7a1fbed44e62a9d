// Long work shows itself in the real window: past a moment, Open and Save As on
// a document of many pages show a busy pointer and the progress bar, and a
// second press of Open, Save As or Save Project meanwhile starts nothing.
import assert from 'node:assert/strict';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pdfText } from '../../ui/src/viewer/pdf-text.js';
import { makeSlowDocument } from './editor-fixtures.mjs';
import { startApp } from './lib/app.mjs';

// Enough pages that writing them takes pdf-lib well past the moment after which
// work shows itself, on any machine.
const PAGE_COUNT = 3000;
const LOADED = 'PDF loaded — add text or images, then Save As.';

// A PDF of `count` pages that share one content stream.
function manyPagePdf(count) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Count ${count} /Kids [${Array.from({ length: count }, (_, i) => `${i + 4} 0 R`).join(' ')}] >>`,
  ];
  const content = '0.2 0.2 0.6 rg 72 600 468 120 re f';
  objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  for (let i = 0; i < count; i += 1) objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>');
  return pdfText(objects);
}

// In the page: the moment work shows itself (a busy page may answer no poll
// until the work is over), the busy pointer and the bar are checked and
// `selectors` pressed again, so the presses surely come while the first command
// runs. The result lands in window.__e2eBusySeen.
function pressWhenBusy(selectors) {
  window.__e2eBusySeen = null;
  const observer = new MutationObserver(() => {
    if (!document.documentElement.classList.contains('busy')) return;
    observer.disconnect();
    const bar = document.getElementById('progress');
    window.__e2eBusySeen = {
      cursor: getComputedStyle(document.body).cursor,
      bar: bar !== null && !bar.hidden && bar.getBoundingClientRect().height > 0,
      barRole: bar?.getAttribute('role'),
      buttonsMarked: selectors.every((selector) => document.querySelector(selector).getAttribute('aria-disabled') === 'true'),
    };
    for (const selector of selectors) document.querySelector(selector).click();
  });
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
}

const shownWhileBusy = { cursor: 'progress', bar: true, barRole: 'progressbar', buttonsMarked: true };

let app;
let dir;
let documentPath;
// Pages slow to draw: an open lasts until the first is drawn.
let slow;

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'folvane-long-work-'));
  documentPath = join(dir, 'many-pages.pdf');
  await writeFile(documentPath, manyPagePdf(PAGE_COUNT), 'latin1');
  slow = await makeSlowDocument(dir);
  app = await startApp();
});

after(async () => {
  await app?.close();
  await rm(dir, { recursive: true, force: true });
});

describe('long work', () => {
  test('Open shows itself under way, and presses meanwhile open no second dialog', async () => {
    await app.queueDialogAnswers([slow.path]);
    const notice = await app.nextNotice(async () => {
      await app.eval(pressWhenBusy, ['#open-btn', '#open-btn-2']);
      await app.click('#open-btn');
      const seen = await app.waitFor(() => window.__e2eBusySeen, { timeout: 120000, message: 'work shown under way' });
      assert.deepEqual(seen, shownWhileBusy);
    }, { timeout: 120000 });
    assert.equal(notice.text, LOADED);
    assert.equal((await app.dialogLog()).length, 1);
  });

  test('Save As shows itself under way, ends showing nothing, and presses meanwhile save nothing else', async () => {
    assert.equal((await app.open(documentPath)).text, LOADED);
    const output = join(dir, 'saved.pdf');
    await app.queueDialogAnswers([output]);
    const before = (await app.dialogLog()).length;
    const notice = await app.nextNotice(async () => {
      await app.eval(pressWhenBusy, ['#save-btn', '#save-project-btn', '#open-btn']);
      await app.click('#save-btn');
      const seen = await app.waitFor(() => window.__e2eBusySeen, { timeout: 120000, message: 'work shown under way' });
      assert.deepEqual(seen, shownWhileBusy);
    }, { timeout: 120000 });
    assert.equal(notice.text, 'Saved to saved.pdf');
    assert.equal((await app.dialogLog()).length, before + 1);
    assert.ok((await stat(output)).size > 0);
    const after = await app.eval(() => ({
      busy: document.documentElement.classList.contains('busy'),
      bar: !document.getElementById('progress').hidden,
      marked: document.querySelectorAll('[aria-disabled]').length,
    }));
    assert.deepEqual(after, { busy: false, bar: false, marked: 0 });
  });
});
