import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createImageAnnotation, createTextAnnotation, selectAnnotation } from '../../src/annotations/annotations.js';
import { openFile } from '../../src/files/document.js';
import { els, state } from '../../src/shell/state.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { layOutColumn, preparePdf, resetPdfjs, settle } from '../fixtures/pdfjs.js';
import { setUpShell, stubLayout } from '../fixtures/shell.js';
import { commands } from '../fixtures/commands.js';

vi.mock('pdfjs-dist/build/pdf.mjs', async () => (await import('../fixtures/pdfjs.js')).pdfjsModule);

const LOADED = 'PDF loaded — add text or images, then Save As.';
const PDF_BYTES = new Uint8Array([37, 80, 68, 70]);
const CONTROLS = ['addTextBtn', 'addImageBtn', 'saveBtn', 'saveProjectBtn', 'fontSize', 'textColor'];

const utf8 = (text) => new TextEncoder().encode(text);

// The native side: the open dialog answers the queued paths in turn, and
// read_file the bytes (or the error) given for each path.
let native;
let files;
let dialogAnswers;
function answerOpen(path, file) {
  dialogAnswers.push(path);
  if (file !== undefined) files.set(path, file);
}

beforeEach(() => {
  setUpShell();
  resetPdfjs();
  stubLayout(els.viewport, { clientWidth: 900, clientHeight: 800 });
  layOutColumn();
  files = new Map();
  dialogAnswers = [];
  native = vi.fn(async (command, args) => {
    if (command === 'plugin:dialog|open') return dialogAnswers.shift();
    if (command === 'read_file') {
      const file = files.get(args.path);
      if (file === undefined || typeof file === 'string') throw file ?? 'No such file or directory (os error 2)';
      return file.slice().buffer;
    }
    throw `Command ${command} not found`;
  });
  window.__folvaneIpc = { invoke: native, commands };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({ drawImage() {} }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const project = (fields = {}) =>
  JSON.stringify({
    formatVersion: 1,
    appId: 'folvane-project',
    sourceName: 'Form.PDF',
    pdfBase64: 'JVBERg==',
    annotations: [],
    ...fields,
  });

const textRecord = (fields = {}) => ({
  type: 'text', id: 4, pageIndex: 0, text: 'Hello', fontSizePt: 12, color: '#00ff00', xPt: 60, topPt: 80, ...fields,
});

// What the user has open: document, pages, boxes where they stand, selection, name.
function editorAsShown() {
  return {
    pdfSource: state.pdfSource,
    pdfPath: state.pdfPath,
    pages: [...els.pages.children],
    pageViews: [...state.pageViews],
    annotations: [...state.annotations],
    placed: state.annotations.map(annotationElement).map((el) => [el.parentElement, el.style.left, el.style.top]),
    selection: state.selection,
    docName: els.docName.textContent,
  };
}

describe('the Open command', () => {
  test('asks for one PDF or project file with read-only options', async () => {
    answerOpen(null);
    await openFile();
    expect(native).toHaveBeenCalledTimes(1);
    const [command, { options }] = native.mock.calls[0];
    expect(command).toBe('plugin:dialog|open');
    expect(options).toEqual({
      multiple: false,
      filters: [{ name: 'PDF or Folvane Project', extensions: ['pdf', 'folvane'] }],
    });
    expect(Object.isFrozen(options)).toBe(true);
  });

  test.each([
    ['a cancel', null],
    ['empty text', ''],
    ['a list of paths', ['/a.pdf', '/b.pdf']],
  ])('stops without a word on %s', async (_, path) => {
    answerOpen(path);
    await openFile();
    expect(native).toHaveBeenCalledTimes(1);
    expect(els.status.className).toBe('status');
  });

  test('loads a PDF, shows its name and enables the controls', async () => {
    answerOpen('C:\\docs\\scan.pdf.bak', PDF_BYTES);
    preparePdf([[600, 800]]);
    await openFile();
    expect(await state.pdfSource.bytes()).toEqual(PDF_BYTES);
    expect(state.pdfPath).toBe('C:\\docs\\scan.pdf.bak');
    expect(state.pageViews).toHaveLength(1);
    expect(els.docName.textContent).toBe('scan.pdf.bak');
    expect(CONTROLS.filter((key) => els[key].disabled)).toEqual([]);
    expect(els.emptyState.style.display).toBe('none');
    expect(els.status.textContent).toBe(LOADED);
    expect(els.status.className).toBe('status show info');
  });

  test('opens a path ending in .FOLVANE as a project, its records on their pages', async () => {
    const records = [textRecord(), textRecord({ id: 9, pageIndex: 1, text: 'Second' })];
    answerOpen('/docs/A.FOLVANE', utf8(project({ annotations: records })));
    const pdf = preparePdf([[600, 800], [600, 800]]);
    await openFile();
    expect(pdf.pagesRequested).toEqual([1, 2]);
    expect(await state.pdfSource.bytes()).toEqual(PDF_BYTES);
    expect(state.pdfPath).toBe('/docs/A.FOLVANE');
    expect(els.docName.textContent).toBe('Form.PDF');
    expect(state.annotations.map(({ id, pageIndex }) => [id, pageIndex])).toEqual([[4, 0], [9, 1]]);
    expect(annotationElement(state.annotations[1]).parentElement).toBe(state.pageViews[1].layer);
    expect(els.status.textContent).toBe('Project loaded — 2 annotation(s) restored.');
  });

  test('a new document discards the annotations and selection, releases their images, keeps the id counter', async () => {
    answerOpen('/docs/a.pdf', PDF_BYTES);
    preparePdf([[600, 800]]);
    await openFile();
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const image = createImageAnnotation(new Uint8Array([1]), true, 0, 0, 0);
    selectAnnotation(createTextAnnotation(0, 0, 0));

    answerOpen('/docs/b.pdf', PDF_BYTES);
    preparePdf([[600, 800]]);
    await openFile();
    expect(state.annotations).toEqual([]);
    expect(state.selection).toBeNull();
    expect(document.querySelectorAll('.annotation')).toHaveLength(0);
    expect(revoke).toHaveBeenCalledWith(annotationElement(image).querySelector('img').src);
    expect(state.nextId).toBe(3);
  });
});

describe('a failed open changes nothing', () => {
  const invalidPdf = Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' });
  const needsPassword = Object.assign(new Error('No password given'), { name: 'PasswordException' });
  const jsonError = (() => {
    try {
      JSON.parse('not json');
    } catch (error) {
      return `${error.name}: ${error.message}`;
    }
  })();

  // Each case: the file read, how PDF.js takes its bytes (none: never asked),
  // and the text after "Could not open: ".
  const cases = [
    ['an unreadable file', '/docs/gone.pdf', 'No such file or directory (os error 2)', null, 'No such file or directory (os error 2)'],
    ['bytes that are not a PDF', '/docs/x.pdf', PDF_BYTES, { failWith: invalidPdf }, 'InvalidPDFException: Invalid PDF structure.'],
    ['a PDF that needs a password', '/docs/x.pdf', PDF_BYTES, { failWith: needsPassword }, 'PasswordException: No password given'],
    ['a PDF whose first page cannot be read', '/docs/x.pdf', PDF_BYTES, { failPages: [1] }, 'Error: Page 1 is unreadable'],
    ['a project that is not JSON', '/docs/p.folvane', utf8('not json'), null, jsonError],
    ['a project of another version', '/docs/p.folvane', utf8(project({ formatVersion: 2 })), null, 'Error: not a valid Folvane project file'],
    [
      'a project whose PDF is not Base64',
      '/docs/p.folvane',
      utf8(project({ pdfBase64: 'JVB*' })),
      null,
      "Error: the project's PDF (pdfBase64) is not valid Base64 text",
    ],
    ['a project whose PDF is not a PDF', '/docs/p.folvane', utf8(project()), { failWith: invalidPdf }, 'InvalidPDFException: Invalid PDF structure.'],
    [
      'a project with a record on a page the document lacks',
      '/docs/p.folvane',
      utf8(project({ annotations: [textRecord(), textRecord({ pageIndex: 99 })] })),
      {},
      'Error: annotation 2: pageIndex 99 does not exist; the document has 1 page (pageIndex 0)',
    ],
  ];

  test.each(cases)('%s', async (_, path, file, pdfjsTakes, message) => {
    answerOpen('/docs/before.pdf', PDF_BYTES);
    const before = preparePdf([[600, 800], [600, 800]]);
    await openFile();
    const text = createTextAnnotation(1, 10, 20);
    createImageAnnotation(new Uint8Array([1]), true, 0, 30, 40);
    selectAnnotation(text);
    const shown = editorAsShown();

    answerOpen(path, file);
    const refused = pdfjsTakes && preparePdf([[300, 300]], pdfjsTakes);
    await openFile();

    expect(els.status.textContent).toBe(`Could not open: ${message}`);
    expect(els.status.className).toBe('status show error');
    expect(editorAsShown()).toEqual(shown);
    expect(annotationElement(text).classList.contains('selected')).toBe(true);
    expect(CONTROLS.filter((key) => els[key].disabled)).toEqual([]);
    expect(before.destroy).not.toHaveBeenCalled();
    if (refused) await vi.waitFor(() => expect(refused.destroy).toHaveBeenCalled());
  });

  test('a failed first open leaves the empty editor, its controls disabled', async () => {
    answerOpen('/docs/x.pdf', PDF_BYTES);
    preparePdf([], { failWith: invalidPdf });
    await openFile();
    expect(els.status.textContent).toBe('Could not open: InvalidPDFException: Invalid PDF structure.');
    expect([state.pdfSource, state.pdfPath, els.docName.textContent]).toEqual([null, '', '']);
    expect(CONTROLS.filter((key) => !els[key].disabled)).toEqual([]);
    expect(els.emptyState.style.display).toBe('');
  });
});

describe('a later open takes over', () => {
  test('an earlier open still drawing ends without a notice while the later one completes', async () => {
    answerOpen('/docs/first.pdf', PDF_BYTES);
    answerOpen('/docs/second.pdf', PDF_BYTES);
    preparePdf([[600, 800], [600, 800]], { holdDrawing: true });
    const firstOpen = openFile();
    await settle();
    preparePdf([[300, 300]]);
    await openFile();
    await firstOpen;
    expect(els.docName.textContent).toBe('second.pdf');
    expect(state.pageViews.map((view) => view.pw)).toEqual([300]);
    expect(els.status.textContent).toBe(LOADED);
    expect(console.error).not.toHaveBeenCalled();
  });

  test('an earlier open still reading gives way and never shows its document', async () => {
    let finishRead;
    files.set('/docs/slow.pdf', PDF_BYTES);
    const read = native.getMockImplementation();
    native.mockImplementation(async (command, args) => {
      if (args?.path === '/docs/slow.pdf') await new Promise((resolve) => (finishRead = resolve));
      return read(command, args);
    });
    answerOpen('/docs/slow.pdf');
    answerOpen('/docs/fast.pdf', PDF_BYTES);
    preparePdf([[300, 300]]);
    const slowOpen = openFile();
    await vi.waitFor(() => expect(finishRead).toBeDefined());
    await openFile();
    finishRead();
    await slowOpen;
    expect(els.docName.textContent).toBe('fast.pdf');
    expect(state.pdfPath).toBe('/docs/fast.pdf');
    expect(state.pageViews.map((view) => view.pw)).toEqual([300]);
  });

  test('a later open that fails leaves the earlier one to finish', async () => {
    answerOpen('/docs/first.pdf', PDF_BYTES);
    answerOpen('/docs/broken.pdf', PDF_BYTES);
    const first = preparePdf([[600, 800]], { holdDrawing: true });
    const firstOpen = openFile();
    await vi.waitFor(() => expect(first.renders).toHaveLength(1));
    preparePdf([], { failWith: new Error('Invalid PDF structure.') });
    await openFile();
    expect(els.status.textContent).toBe('Could not open: Error: Invalid PDF structure.');
    first.renders[0].finish();
    await firstOpen;
    expect(els.docName.textContent).toBe('first.pdf');
    expect(state.pageViews).toHaveLength(1);
    expect(els.status.textContent).toBe(LOADED);
  });
});
