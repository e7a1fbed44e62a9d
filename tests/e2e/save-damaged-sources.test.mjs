// Save As… of documents that open but that pdf-lib cannot write on as they
// stand, in the real window: each output is checked with qpdf, poppler
// (pdftotext, pdftoppm) and MuPDF (mutool), none of them ours.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { damagedSources, leakingContent, pageTreeFaults, withXref } from './damaged-pdfs.mjs';
import { startApp } from './lib/app.mjs';
import { run, startProcess, waitForExit } from './lib/processes.mjs';

const PDF_RED = ([r, g, b]) => r > 200 && g < 60 && b < 60;
const BOX_SIZE_PT = 24;

// A project of `pdf` with a red word on its first and on its last page.
function projectOf(pdf, pages) {
  const box = (pageIndex, text) => ({
    type: 'text',
    pageIndex,
    text,
    fontSizePt: BOX_SIZE_PT,
    color: '#ff0000',
    xPt: 20,
    topPt: 20,
  });
  return JSON.stringify({
    formatVersion: 1,
    appId: 'folvane-project',
    sourceName: 'source.pdf',
    pdfBase64: Buffer.from(pdf, 'latin1').toString('base64'),
    annotations: [box(0, 'First'), box(pages - 1, 'Last')],
  });
}

// Words per page (0-based) by pdftotext.
async function popplerWords(pdf) {
  const text = await run('pdftotext', ['-layout', pdf, '-']);
  return text.split('\f').map((page) => page.split(/\s+/).filter(Boolean));
}

// Words per page by MuPDF, which reports a source's unknown operators with a
// failing exit status and goes on drawing.
async function mupdfWords(pdf, pages) {
  const words = [];
  for (let page = 1; page <= pages; page += 1) {
    const child = startProcess('mutool', ['draw', '-q', '-F', 'txt', pdf, String(page)]);
    await waitForExit(child, 30000);
    words.push(child.output.stdout.split(/\s+/).filter(Boolean));
  }
  return words;
}

// Whether poppler paints red pixels on page `pageIndex`, where only the box is red.
async function popplerPaintsRed(pdf, pageIndex) {
  const page = String(pageIndex + 1);
  const root = `${pdf}-page${page}`;
  await run('pdftoppm', ['-r', '36', '-f', page, '-l', page, '-singlefile', pdf, root]);
  const ppm = await readFile(`${root}.ppm`);
  const header = /^P6\s+\d+\s+\d+\s+255\s/.exec(ppm.toString('latin1', 0, 64))[0];
  for (let at = header.length; at + 2 < ppm.length; at += 3) {
    if (PDF_RED([ppm[at], ppm[at + 1], ppm[at + 2]])) return true;
  }
  return false;
}

describe('Save As… of sources pdf-lib cannot write on as they stand', () => {
  let app;
  let dir;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-damaged-'));
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  // Opens the source with a box on its first and last page and saves it;
  // resolves to the notice and the output's path.
  async function saveWithBoxes(name, { pdf, pages }) {
    const project = join(dir, `${name}.folvane`);
    await writeFile(project, projectOf(pdf, pages));
    const opened = await app.open(project);
    assert.equal(opened.text, 'Project loaded — 2 annotation(s) restored.');
    assert.equal(await app.eval(() => document.querySelectorAll('#pages .page').length), pages, 'pages shown');
    const output = join(dir, `${name}.pdf`);
    const asked = (await app.dialogLog()).length;
    await app.queueDialogAnswers([output]);
    const notice = await app.nextNotice(() => app.click('#save-btn'));
    // A save that failed before its dialog leaves the answer queued: take it back.
    if ((await app.dialogLog()).length === asked) await app.invoke('plugin:dialog|save', { options: {} });
    return { notice, output };
  }

  async function assertBoxesShownByEveryReader(output, pages) {
    assert.match(await run('qpdf', ['--check', output]), /No syntax or stream encoding errors found/);
    const poppler = await popplerWords(output);
    const mupdf = await mupdfWords(output, pages);
    for (const [words, reader] of [[poppler, 'poppler'], [mupdf, 'MuPDF']]) {
      assert.ok(words[0].includes('First'), `${reader} reads the first page's box: ${words[0]}`);
      assert.ok(words[pages - 1].includes('Last'), `${reader} reads the last page's box: ${words[pages - 1]}`);
    }
    assert.match(await run('pdfinfo', [output]), new RegExp(`^Pages:\\s+${pages}$`, 'm'));
    for (const pageIndex of [0, pages - 1]) {
      assert.ok(await popplerPaintsRed(output, pageIndex), `poppler paints the box on page ${pageIndex + 1}`);
    }
  }

  for (const [group, sources] of [
    ['a page tree or file pdf-lib cannot read', damagedSources()],
    ['page content that leaves state behind', leakingContent()],
  ]) {
    describe(group, () => {
      for (const source of sources) {
        test(source.name, async () => {
          const name = source.name.replace(/[^a-z0-9]+/gi, '-');
          const { notice, output } = await saveWithBoxes(name, source);
          assert.deepEqual([notice.text, notice.className], [`Saved to ${name}.pdf`, 'status show info']);
          await assertBoxesShownByEveryReader(output, source.pages);
        });
      }
    });
  }

  // Each page as PDF.js showed it, in its order and at its size (200 pt
  // square, a blank one too), and the boxes on the pages they were put on.
  describe('a page tree whose kids are not all pages, or whose /Count is wrong', () => {
    for (const source of pageTreeFaults()) {
      test(source.name, async () => {
        const name = source.name.replace(/[^a-z0-9]+/gi, '-');
        const { notice, output } = await saveWithBoxes(name, source);
        assert.deepEqual([notice.text, notice.className], [`Saved to ${name}.pdf`, 'status show info']);
        await assertBoxesShownByEveryReader(output, source.pages);
        const words = await popplerWords(output);
        source.labels.forEach((label, index) => {
          const text = words[index].join(' ');
          if (label === null) assert.ok(!text.includes('Page'), `page ${index + 1} is blank: ${text}`);
          else assert.ok(text.includes(label), `page ${index + 1} shows ${label}: ${text}`);
        });
        const info = await run('pdfinfo', ['-f', '1', '-l', String(source.pages), output]);
        const sizes = [...info.matchAll(/^Page\s+\d+ size:\s+(.*) pts/gm)].map((match) => match[1]);
        assert.deepEqual(sizes, source.labels.map(() => '200 x 200'));
      });
    }
  });

  test('a source that reads back the same way is written as pdf-lib wrote it, once', async () => {
    const clean = withXref([
      [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
      [2, 0, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
      [3, 0, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>'],
    ]);
    const { notice, output } = await saveWithBoxes('clean', { pdf: clean, pages: 1 });
    assert.equal(notice.text, 'Saved to clean.pdf');
    const written = await readFile(output, 'latin1');
    assert.match(written, /^%PDF-1\.7\n%\x81\x81\x81\x81/, 'pdf-lib wrote it, not qpdf');
    assert.deepEqual((await readdir(dir)).filter((file) => file.startsWith('clean')).sort(), ['clean.folvane', 'clean.pdf']);
  });
});
