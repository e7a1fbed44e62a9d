// Opens that fail, in the real window: whatever the file, the document on
// screen stays exactly as it was, with its boxes and its name, and can still be
// saved; the notice names the failure.
import assert from 'node:assert/strict';
import { copyFile, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { run } from './lib/processes.mjs';

const LOADED = 'PDF loaded — add text or images, then Save As.';
const INVALID_PDF = 'Could not open: InvalidPDFException: Invalid PDF structure.';

// Runs in the page: everything of the editor a person can see.
function editorShown() {
  const pages = [...document.querySelectorAll('#pages > .page')];
  return {
    docName: document.getElementById('doc-name').textContent,
    pages: pages.map((page) => [page.style.width, page.style.height]),
    annotations: [...document.querySelectorAll('#pages .annotation')].map((el) => ({
      page: Number(el.closest('.page').dataset.pageNumber) - 1,
      kind: el.classList.contains('text') ? 'text' : 'image',
      left: el.style.left,
      top: el.style.top,
      width: el.style.width,
      text: el.firstChild.textContent,
      selected: el.classList.contains('selected'),
    })),
    disabled: ['add-text-btn', 'add-image-btn', 'font-size', 'text-color', 'save-project-btn', 'save-btn'].filter(
      (id) => document.getElementById(id).disabled,
    ),
    emptyState: getComputedStyle(document.getElementById('empty-state')).display,
  };
}

// The bad files, made from the shared fixtures.
async function makeBadFiles(files) {
  const dir = files.dir;
  const pdf = await readFile(files.multiPage.path);
  const truncated = join(dir, 'truncated.pdf');
  await writeFile(truncated, pdf.subarray(0, Math.floor(pdf.length / 2)));
  const pngNamedPdf = join(dir, 'picture.pdf');
  await copyFile(files.png.path, pngNamedPdf);

  const text = { type: 'text', id: 1, pageIndex: 0, text: 'Fine', fontSizePt: 12, color: '#111111', xPt: 30, topPt: 30 };
  const image = {
    type: 'image', id: 2, pageIndex: 0, imageBase64: (await readFile(files.png.path)).toString('base64'), isPng: true,
    xPt: 30, topPt: 60, widthPt: 40, heightPt: 20,
  };
  let count = 0;
  const projectFile = async ({ pdfBase64 = pdf.toString('base64'), annotations }) => {
    count += 1;
    const path = join(dir, `bad-${count}.folvane`);
    const file = { formatVersion: 1, appId: 'folvane-project', sourceName: 'bad.pdf', pdfBase64, annotations };
    await writeFile(path, JSON.stringify(file));
    return path;
  };
  // A project whose second record is `record`.
  const withRecord = (record) => projectFile({ annotations: [text, record] });
  const pages = '; the document has 4 pages (pageIndex 0 to 3)';
  const number = 'must be a number from 0 to 1000000, not';

  return [
    { name: 'a truncated PDF', path: truncated, notice: INVALID_PDF },
    { name: 'a PNG named .pdf', path: pngNamedPdf, notice: INVALID_PDF },
    { name: 'a PDF that needs a password', path: files.encrypted.path, notice: 'Could not open: PasswordException: No password given' },
    { name: 'a missing file', path: files.missing.path, notice: 'Could not open: No such file or directory (os error 2)' },
    {
      name: 'a project whose PDF is a PNG',
      path: await projectFile({ pdfBase64: (await readFile(files.png.path)).toString('base64'), annotations: [text] }),
      notice: INVALID_PDF,
    },
    {
      name: 'a project whose annotations are not a list',
      path: await projectFile({ annotations: 'abc' }),
      notice: `Could not open: Error: the project's annotations must be a list, not "abc"`,
    },
    { name: 'a null record', path: await withRecord(null), notice: 'Could not open: Error: annotation 2 must be an annotation record, not null' },
    ...[99, -1].map((pageIndex) => ({
      name: `pageIndex ${pageIndex}`,
      path: withRecord({ ...text, pageIndex }),
      notice: `Could not open: Error: annotation 2: pageIndex ${pageIndex} does not exist${pages}`,
    })),
    ...[0.5, 'length'].map((pageIndex) => ({
      name: `pageIndex ${JSON.stringify(pageIndex)}`,
      path: withRecord({ ...text, pageIndex }),
      notice: `Could not open: Error: annotation 2: pageIndex must be a whole number, not ${JSON.stringify(pageIndex)}`,
    })),
    {
      name: 'an unknown type',
      path: await withRecord({ ...text, type: 'shape' }),
      notice: 'Could not open: Error: annotation 2: the type "shape" is unknown and the record holds no image (imageBase64)',
    },
    ...[1e300, 'abc', -5].map((fontSizePt) => ({
      name: `fontSizePt ${JSON.stringify(fontSizePt)}`,
      path: withRecord({ ...text, fontSizePt }),
      notice: `Could not open: Error: annotation 2: fontSizePt ${number} ${JSON.stringify(fontSizePt)}`,
    })),
    {
      name: 'a colour the field cannot show',
      path: await withRecord({ ...text, color: 'red' }),
      notice: 'Could not open: Error: annotation 2: color must be a colour written #rrggbb or #rgb, not "red"',
    },
    {
      name: 'image data that is not Base64',
      path: await withRecord({ ...image, imageBase64: 'iVBOR*' }),
      notice: 'Could not open: Error: annotation 2: imageBase64 is not valid Base64 text',
    },
  ];
}

describe('a failed open', () => {
  let app;
  let files;
  let cases;

  before(async () => {
    files = await fixtures();
    cases = await makeBadFiles(files);
    app = await startApp();
  });
  after(() => app?.close());

  test('leaves the document, its boxes and its name as they were, with the exact notice', async (t) => {
    assert.equal((await app.open(files.multiPage.path)).text, LOADED);
    await app.click('#add-text-btn');
    await (await app.input()).type('Kept');
    await app.click('#add-image-btn');
    await app.chooseFile(files.png.path);
    await app.waitFor(() => document.querySelector('.annotation.image')?.style.width, { message: 'the image' });
    const shown = await app.eval(editorShown);
    assert.deepEqual(
      shown.annotations.map(({ kind, text, selected }) => [kind, text, selected]),
      [['text', 'Kept', false], ['image', '', true]],
    );

    for (const { name, path, notice } of cases) {
      await t.test(name, async () => {
        const failed = await app.open(await path);
        assert.deepEqual({ text: failed.text, className: failed.className }, { text: notice, className: 'status show error' });
        assert.deepEqual(await app.eval(editorShown), shown);
      });
    }

    // The source's bytes and path came through too: Save As… still proposes
    // the first document's name and draws the boxes into its four pages.
    const output = join(files.dir, 'after-failures.pdf');
    await app.queueDialogAnswers([output]);
    const saved = await app.nextNotice(() => app.click('#save-btn'));
    assert.equal(saved.text, 'Saved to after-failures.pdf');
    assert.match((await app.dialogLog()).at(-1).options.defaultPath, /multi-page-completed\.pdf$/);
    assert.match(await run('pdfinfo', [output]), /^Pages:\s+4$/m);
    assert.match(await run('pdftotext', ['-f', '1', '-l', '1', output, '-']), /Kept/);
  });
});
