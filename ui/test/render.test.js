import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createImageAnnotation, createTextAnnotation, selectAnnotation } from '../src/annotations.js';
import { loadProject } from '../src/project.js';
import { openFile, RenderSupersededError, renderDocument } from '../src/render.js';
import { els, state } from '../src/state.js';
import { setUpShell, stubLayout } from './shell.js';

// A stand-in for PDF.js: each getDocument takes the next prepared document, whose
// opening and page drawing the test may hold back and release.
const pdfjs = vi.hoisted(() => ({ prepared: [], calls: [] }));

vi.mock('pdfjs-dist/build/pdf.mjs', () => ({
  GlobalWorkerOptions: {},
  getDocument: (params) => {
    pdfjs.calls.push(params);
    return pdfjs.prepared.shift().open(params);
  },
}));
vi.mock('../src/project.js', () => ({ loadProject: vi.fn() }));

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function preparePdf(pageSizes, { holdOpening = false, holdDrawing = false, failWith = null } = {}) {
  const pdf = {
    renders: [],
    pagesRequested: 0,
    destroy: vi.fn(),
    opening: deferred(),
    open() {
      if (failWith) pdf.opening.reject(failWith);
      else if (!holdOpening) pdf.opening.resolve();
      pdf.destroy.mockImplementation(() => {
        pdf.opening.reject(new Error('Worker was destroyed'));
        return Promise.resolve();
      });
      return {
        promise: pdf.opening.promise.then(() => ({ numPages: pageSizes.length, getPage })),
        destroy: pdf.destroy,
      };
    },
  };
  async function getPage(number) {
    pdf.pagesRequested = number;
    const [width, height] = pageSizes[number - 1];
    return {
      getViewport: ({ scale }) => ({ width: width * scale, height: height * scale }),
      render(params) {
        const drawing = deferred();
        const task = {
          params,
          promise: drawing.promise,
          finish: drawing.resolve,
          cancel: vi.fn(() => drawing.reject(new Error('Rendering cancelled, page 1'))),
        };
        pdf.renders.push(task);
        if (!holdDrawing) drawing.resolve();
        return task;
      },
    };
  }
  pdfjs.prepared.push(pdf);
  return pdf;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let native;

beforeEach(() => {
  setUpShell();
  pdfjs.prepared.length = 0;
  pdfjs.calls.length = 0;
  stubLayout(els.viewport, { clientWidth: 900 });
  native = vi.fn();
  window.__folvaneIpc = { invoke: native };
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function pageElements() {
  return [...els.pages.children];
}

describe('renderDocument', () => {
  test('lays every page out at the fitted width with a canvas at device resolution', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    preparePdf([
      [612, 792],
      [792, 612],
    ]);
    const bytes = new Uint8Array([1, 2, 3]);
    await renderDocument(bytes);

    const [portrait, landscape] = pageElements();
    expect(portrait.style.width).toBe('852px');
    expect(parseFloat(portrait.style.height)).toBeCloseTo((852 * 792) / 612, 5);
    expect(parseFloat(landscape.style.height)).toBeCloseTo((852 * 612) / 792, 5);
    const canvas = portrait.querySelector('canvas');
    expect([canvas.width, canvas.height]).toEqual([1704, Math.floor((2 * 852 * 792) / 612)]);
    expect([canvas.style.width, canvas.style.height]).toEqual([portrait.style.width, portrait.style.height]);
    expect([...portrait.children].map((child) => child.className)).toEqual(['', 'layer']);
    expect(state.pageViews.map(({ pw, ph }) => [pw, ph])).toEqual([
      [612, 792],
      [792, 612],
    ]);
    expect(state.pageViews[1].layer).toBe(landscape.lastChild);
  });

  test('hands PDF.js only a copy of the bytes, so they stay whole for saving', async () => {
    preparePdf([[100, 100]]);
    const bytes = new Uint8Array([7, 8, 9]);
    await renderDocument(bytes);
    const [params] = pdfjs.calls;
    expect(Object.keys(params)).toEqual(['data']);
    expect(params.data).toEqual(bytes);
    expect(params.data.buffer).not.toBe(bytes.buffer);
  });

  test.each([
    [1400, '1000px'],
    [900, '852px'],
    [20, '1px'],
  ])('a viewport %d px wide gives pages of %s', async (clientWidth, width) => {
    stubLayout(els.viewport, { clientWidth });
    preparePdf([[600, 800]]);
    await renderDocument(new Uint8Array(1));
    expect(pageElements()[0].style.width).toBe(width);
  });

  test('shows each page before drawing it and asks for the next only once it is drawn', async () => {
    const pdf = preparePdf([[600, 800], [600, 800]], { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    await settle();
    expect(pageElements()).toHaveLength(1);
    expect(state.pageViews).toHaveLength(1);
    expect(pdf.pagesRequested).toBe(1);

    pdf.renders[0].finish();
    await settle();
    expect(pdf.pagesRequested).toBe(2);
    pdf.renders[1].finish();
    await rendering;
    expect(state.pageViews).toHaveLength(2);
  });

  test('clears the previous document but keeps the id counter', async () => {
    preparePdf([[600, 800]]);
    await renderDocument(new Uint8Array(1));
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const image = createImageAnnotation(new Uint8Array([1]), true, 0, 0, 0);
    selectAnnotation(createTextAnnotation(0, 0, 0));

    preparePdf([[600, 800]]);
    await renderDocument(new Uint8Array(1));
    expect(state.annotations).toEqual([]);
    expect(state.selection).toBeNull();
    expect(pageElements()).toHaveLength(1);
    expect(document.querySelectorAll('.annotation')).toHaveLength(0);
    expect(revoke).toHaveBeenCalledWith(image.el.querySelector('img').src);
    expect(state.nextId).toBe(3);
  });

  test('a document without pages renders nothing and does not fail', async () => {
    preparePdf([]);
    await renderDocument(new Uint8Array(1));
    expect(pageElements()).toHaveLength(0);
  });
});

describe('a later render takes over', () => {
  test('the earlier one stops drawing, appends nothing more and its document is destroyed', async () => {
    const first = preparePdf([[600, 800], [600, 800], [600, 800]], { holdDrawing: true });
    const firstRender = renderDocument(new Uint8Array(1));
    await settle();
    expect(pageElements()).toHaveLength(1);

    preparePdf([[300, 300]]);
    const secondRender = renderDocument(new Uint8Array(2));
    await expect(firstRender).rejects.toBeInstanceOf(RenderSupersededError);
    await secondRender;
    expect(first.renders[0].cancel).toHaveBeenCalled();
    expect(first.destroy).toHaveBeenCalled();
    expect(first.pagesRequested).toBe(1);
    expect(pageElements()).toHaveLength(1);
    expect(state.pageViews).toHaveLength(1);
    expect(state.pageViews[0].pw).toBe(300);
  });

  test('an earlier document still opening never shows a page', async () => {
    const first = preparePdf([[600, 800]], { holdOpening: true });
    const firstRender = renderDocument(new Uint8Array(1));
    preparePdf([[300, 300], [300, 300]]);
    await renderDocument(new Uint8Array(2));
    await expect(firstRender).rejects.toBeInstanceOf(RenderSupersededError);
    expect(first.pagesRequested).toBe(0);
    expect(state.pageViews.map((view) => view.pw)).toEqual([300, 300]);
  });

  test('the superseded open ends without a notice while the later one completes', async () => {
    native.mockImplementation(async (command) => {
      if (command === 'plugin:dialog|open') return native.nextPath;
      return new Uint8Array([1]).buffer;
    });
    preparePdf([[600, 800], [600, 800]], { holdDrawing: true });
    native.nextPath = '/docs/first.pdf';
    const firstOpen = openFile();
    await settle();
    preparePdf([[300, 300]]);
    native.nextPath = '/docs/second.pdf';
    await openFile();
    await firstOpen;
    expect(els.docName.textContent).toBe('second.pdf');
    expect(els.status.textContent).toBe('PDF loaded — add text or images, then Save As.');
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('openFile', () => {
  function answer({ path, file = new Uint8Array([37, 80, 68, 70]).buffer, readError } = {}) {
    native.mockImplementation(async (command) => {
      if (command === 'plugin:dialog|open') return path;
      if (command === 'read_file') {
        if (readError) throw readError;
        return file;
      }
      throw `Command ${command} not found`;
    });
  }

  test('asks for one PDF or project file with read-only options', async () => {
    answer({ path: null });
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
    answer({ path });
    await openFile();
    expect(native).toHaveBeenCalledTimes(1);
    expect(els.status.className).toBe('status');
    expect(loadProject).not.toHaveBeenCalled();
  });

  test('loads a PDF, shows its name and enables the controls', async () => {
    answer({ path: 'C:\\docs\\scan.pdf.bak' });
    preparePdf([[600, 800]]);
    await openFile();
    expect(native).toHaveBeenCalledWith('read_file', { path: 'C:\\docs\\scan.pdf.bak' });
    expect(state.pdfBytes).toEqual(new Uint8Array([37, 80, 68, 70]));
    expect(state.pdfPath).toBe('C:\\docs\\scan.pdf.bak');
    expect(els.docName.textContent).toBe('scan.pdf.bak');
    expect(els.saveBtn.disabled).toBe(false);
    expect(els.emptyState.style.display).toBe('none');
    expect(els.status.textContent).toBe('PDF loaded — add text or images, then Save As.');
    expect(els.status.className).toBe('status show info');
  });

  test('hands a path ending in .FOLVANE to the project loader', async () => {
    answer({ path: '/docs/A.FOLVANE' });
    await openFile();
    expect(loadProject).toHaveBeenCalledWith('/docs/A.FOLVANE');
    expect(native).toHaveBeenCalledTimes(1);
  });

  const passwordError = Object.assign(new Error('No password given'), { name: 'PasswordException' });
  const invalidError = Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' });

  test.each([
    ['an unreadable file', { readError: 'No such file or directory (os error 2)' }, null, 'No such file or directory (os error 2)'],
    ['a file that is not a PDF', {}, invalidError, 'InvalidPDFException: Invalid PDF structure.'],
    ['a PDF that needs a password', {}, passwordError, 'PasswordException: No password given'],
  ])('reports %s', async (_, nativeAnswer, pdfError, expected) => {
    answer({ path: '/docs/x.pdf', ...nativeAnswer });
    if (pdfError) preparePdf([], { failWith: pdfError });
    await openFile();
    expect(els.status.textContent).toBe(`Could not open: ${expected}`);
    expect(els.status.className).toBe('status show error');
    expect(els.docName.textContent).toBe('');
    expect(els.saveBtn.disabled).toBe(true);
    expect(console.error).toHaveBeenCalled();
  });

  test('reports a dialog failure and a project loader failure', async () => {
    native.mockRejectedValueOnce('Command plugin:dialog|open not allowed by ACL');
    await openFile();
    expect(els.status.textContent).toBe('Could not open: Command plugin:dialog|open not allowed by ACL');

    answer({ path: '/docs/p.folvane' });
    loadProject.mockRejectedValueOnce(new Error('not a valid Folvane project file'));
    await openFile();
    expect(els.status.textContent).toBe('Could not open: Error: not a valid Folvane project file');
  });
});
