// @vitest-environment happy-dom
import { describe, it, expect, vi, beforeAll, beforeEach, afterAll } from 'vitest';
import { readFileSync } from 'node:fs';
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib';

vi.mock('../../src/shell/bridge.js', async () => ({ invoke: vi.fn(), ...(await import('../fixtures/commands.js')) }));
vi.mock('../../src/shell/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));

import { invoke } from '../../src/shell/bridge.js';
import { showStatus } from '../../src/shell/status.js';
import { state } from '../../src/shell/state.js';
import { createTextAnnotation } from '../../src/annotations/annotations.js';
import { saveFlattenedPdf } from '../../src/files/export.js';
import { finishedPdf } from '../../src/files/export-source.js';
import { resetEditor, addPage } from '../fixtures/editor.js';
import { makeScratchDir, qpdf } from '../fixtures/tools.js';
import { heldSource } from '../fixtures/held-source.js';

const scratch = makeScratchDir();
afterAll(() => scratch.remove());

// A file with a correct cross-reference table for `objects` ([number,
// generation, body]; a number given twice is indexed at its last occurrence).
function rawPdf(objects) {
  let file = '%PDF-1.7\n';
  const at = new Map();
  for (const [number, generation, body] of objects) {
    at.set(number, [file.length, generation]);
    file += `${number} ${generation} obj\n${body}\nendobj\n`;
  }
  const size = Math.max(...at.keys()) + 1;
  const entry = (n) => {
    const [offset, generation] = at.get(n) ?? [0, 65535];
    return `${String(offset).padStart(10, '0')} ${String(generation).padStart(5, '0')} ${at.has(n) ? 'n' : 'f'} \n`;
  };
  const xref = file.length;
  file += `xref\n0 ${size}\n${Array.from({ length: size }, (_, n) => entry(n)).join('')}`;
  file += `trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array([...file].map((c) => c.charCodeAt(0)));
}

const page = (contents) => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents ${contents} >>`;
const stream = (data) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`;

// Two pages; the second's content is 5 1 R, with an older 5 0 left in the file.
const twoGenerations = rawPdf([
  [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
  [2, 0, '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>'],
  [3, 0, page('6 0 R')],
  [4, 0, page('5 1 R')],
  [5, 0, stream('0 1 0 rg 0 0 200 200 re f')],
  [5, 1, stream('1 0 0 rg 20 20 50 50 re f')],
  [6, 0, stream('0 0 1 rg 10 10 50 50 re f')],
]);

async function pagesPdf(count) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < count; i += 1) doc.addPage([200, 200]);
  return doc.save({ addDefaultPage: false });
}

// Catalog whose /Pages names the first page itself.
async function pagesNamingAPage() {
  const doc = await PDFDocument.load(await pagesPdf(1));
  doc.catalog.set(PDFName.of('Pages'), doc.getPage(0).ref);
  return doc.save();
}

// The first page's /Contents is a number, as a stream pdf-lib could not parse becomes.
async function contentsNotAStream() {
  const doc = await PDFDocument.load(await pagesPdf(1));
  doc.getPage(0).node.set(PDFName.of('Contents'), doc.context.obj(5));
  return doc.save();
}

// Draws a word on every page it is given and saves, as the export does.
const drawOn = (boxedPages) => async (doc) => {
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const index of boxedPages) doc.getPage(index).drawText('Boxed', { x: 10, y: 10, size: 12, font });
  return doc.save();
};

// The host's stand-in: `repaired` for repair_pdf, and check_pdf answering
// with `checks` in turn (undefined for null, a text for a refusal).
function fakeHost({ repaired, checks = [] }) {
  const calls = [];
  invoke.mockImplementation(async (command, args) => {
    // The export lets its copy of the source go once the host has answered,
    // so the call is recorded with the bytes as they were sent.
    calls.push({ command, args: { ...args, contents: args.contents.slice() } });
    if (command === 'repair_pdf') return repaired.buffer.slice(0);
    if (command === 'check_pdf') {
      const answer = checks.shift();
      if (answer) throw answer;
      return null;
    }
    throw `Command ${command} not found`;
  });
  return calls;
}

const pageCountOf = async (bytes) => (await PDFDocument.load(bytes)).getPageCount();

describe('the roads of an export', () => {
  let cleanTwoPages;
  beforeAll(async () => {
    cleanTwoPages = await pagesPdf(2);
  });
  beforeEach(() => {
    invoke.mockReset();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('a source pdf-lib reads is drawn on as it stands and read back once', async () => {
    const calls = fakeHost({});
    const output = await finishedPdf(heldSource(cleanTwoPages), { pageCount: 2, boxedPages: [1] }, drawOn([1]));
    expect(calls.map(({ command }) => command)).toEqual(['check_pdf']);
    expect(calls[0].args).toEqual({ contents: output, pageCount: 2, boxedPages: [1] });
  });

  it.each([
    ['pdf-lib cannot reach the pages', pagesNamingAPage, 1],
    ['pdf-lib sees fewer pages than were shown', () => pagesPdf(1), 2],
    ['an object number is used in two generations', () => twoGenerations, 2],
    ['a page to draw on has content pdf-lib cannot add to', contentsNotAStream, 1],
  ])('the host rewrites the source first when %s', async (_, source, pageCount) => {
    const repaired = await pagesPdf(pageCount);
    const calls = fakeHost({ repaired });
    const bytes = await source();
    const output = await finishedPdf(heldSource(bytes), { pageCount, boxedPages: [0] }, drawOn([0]));
    expect(calls.map(({ command }) => command)).toEqual(['repair_pdf', 'check_pdf']);
    expect(calls[0].args.contents).toEqual(bytes);
    expect(await pageCountOf(output)).toBe(pageCount);
  });

  it('a finished file that does not read back sends the export down the rewritten road', async () => {
    const repaired = await pagesPdf(2);
    const calls = fakeHost({ repaired, checks: ['the finished PDF came out damaged (x)'] });
    const draw = vi.fn(drawOn([0]));
    await finishedPdf(heldSource(cleanTwoPages), { pageCount: 2, boxedPages: [0] }, draw);
    expect(calls.map(({ command }) => command)).toEqual(['check_pdf', 'repair_pdf', 'check_pdf']);
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it('when the rewritten road does not read back either, its reason ends the export', async () => {
    const reason = 'the finished PDF would have 1 page where the document has 2 pages, so nothing was written';
    fakeHost({ repaired: await pagesPdf(2), checks: ['first', reason] });
    await expect(finishedPdf(heldSource(cleanTwoPages), { pageCount: 2, boxedPages: [0] }, drawOn([0]))).rejects.toBe(reason);
  });

  it("a failure of the drawing itself ends the export without the host's help", async () => {
    const calls = fakeHost({});
    const failing = async () => {
      throw new Error('WinAnsi cannot encode "ā" (0x0101)');
    };
    await expect(finishedPdf(heldSource(cleanTwoPages), { pageCount: 2, boxedPages: [0] }, failing)).rejects.toThrow('WinAnsi');
    expect(calls).toEqual([]);
  });

  it('an encrypted source keeps its refusal and is never handed to the host', async () => {
    const encrypted = scratch.path('owner-only.pdf');
    qpdf(['--encrypt', '', 'owner', '256', '--', scratch.write(cleanTwoPages), encrypted]);
    const calls = fakeHost({});
    await expect(finishedPdf(heldSource(new Uint8Array(readFileSync(encrypted))), { pageCount: 2, boxedPages: [] }, drawOn([]))).rejects.toThrow(
      'Input document to `PDFDocument.load` is encrypted.',
    );
    expect(calls).toEqual([]);
  });

  it('a document without pages is checked for the one blank page pdf-lib gives it', async () => {
    const calls = fakeHost({});
    await finishedPdf(heldSource(await pagesPdf(0)), { pageCount: 0, boxedPages: [] }, drawOn([]));
    expect(calls[0].args.pageCount).toBe(1);
  });
});

describe('Save As when no road gives a file that reads back', () => {
  it('shows "Could not save: " and the reason, asks for no path and writes nothing', async () => {
    resetEditor();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    state.pdfSource = heldSource(await pagesPdf(2));
    state.pdfPath = '/docs/a.pdf';
    addPage(200, 200, 200, 200);
    addPage(200, 200, 200, 200);
    createTextAnnotation(1, 10, 10, { text: 'x', fontSizePx: 12, color: '#000000' });
    const reason = 'page 2 of the finished PDF lost its boxes, so nothing was written';
    const calls = fakeHost({ repaired: await pagesPdf(2), checks: ['first', reason] });
    await saveFlattenedPdf();
    expect(showStatus).toHaveBeenLastCalledWith(`Could not save: ${reason}`, 'error');
    expect(calls.map(({ command }) => command)).toEqual(['check_pdf', 'repair_pdf', 'check_pdf']);
    expect(calls[2].args).toMatchObject({ pageCount: 2, boxedPages: [1] });
  });
});
