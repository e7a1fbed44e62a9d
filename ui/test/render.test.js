import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createImageAnnotation, createTextAnnotation, selectAnnotation } from '../src/annotations.js';
import { loadProject } from '../src/project.js';
import { openFile, RenderSupersededError, renderDocument } from '../src/render.js';
import { PDF_MEMORY_OPTIONS } from '../src/memory-budget.js';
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

// A document for the stand-in, with pages of the given sizes in points. It records
// every page asked for and every render task by page number; the test may hold
// the opening or the drawing back, finish a drawing or have some pages fail.
function preparePdf(pageSizes, { holdOpening = false, holdDrawing = false, failWith = null, failDrawing = [] } = {}) {
  const pdf = {
    renders: [],
    pagesRequested: [],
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
    // The render tasks of page `number`, oldest first.
    rendersOf: (number) => pdf.renders.filter((task) => task.number === number),
    drawnPages: () => [...new Set(pdf.renders.filter((task) => task.done).map((task) => task.number))],
  };
  async function getPage(number) {
    pdf.pagesRequested.push(number);
    const [width, height] = pageSizes[number - 1];
    return {
      getViewport: ({ scale }) => ({ width: width * scale, height: height * scale }),
      cleanup: vi.fn(),
      render(params) {
        const drawing = deferred();
        const task = {
          number,
          params,
          pagesKnownAtStart: pdf.pagesRequested.length,
          promise: drawing.promise.then(() => {
            task.done = true;
          }),
          finish: drawing.resolve,
          fail: drawing.reject,
          cancel: vi.fn(() => drawing.reject(new Error(`Rendering cancelled, page ${number}`))),
        };
        pdf.renders.push(task);
        if (failDrawing.includes(number)) drawing.reject(new Error(`Bad page ${number}`));
        else if (!holdDrawing) drawing.resolve();
        return task;
      },
    };
  }
  pdfjs.prepared.push(pdf);
  return pdf;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The test DOM does no layout: pages stand in a column 20 px apart, as the
// style sheet sets them, each as high as its inline height.
const PAGE_GAP = 20;
function layOutColumn() {
  const pageHeight = (element) => parseFloat(element.style.height) || 0;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function offsetHeight() {
    return this.classList.contains('page') ? pageHeight(this) : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function offsetTop() {
    if (!this.classList.contains('page')) return 0;
    let top = 0;
    for (let page = this.previousElementSibling; page; page = page.previousElementSibling) {
      top += pageHeight(page) + PAGE_GAP;
    }
    return top;
  });
}

function scrollViewportTo(top) {
  Object.defineProperty(els.viewport, 'scrollTop', { value: top, writable: true, configurable: true });
  els.viewport.dispatchEvent(new Event('scroll'));
}

let native;

beforeEach(() => {
  setUpShell();
  pdfjs.prepared.length = 0;
  pdfjs.calls.length = 0;
  // 852 px wide pages; a 600 × 800 pt page is 1136 px high, 1156 px with its gap.
  stubLayout(els.viewport, { clientWidth: 900, clientHeight: 800 });
  scrollViewportTo(0);
  layOutColumn();
  native = vi.fn();
  window.__folvaneIpc = { invoke: native };
  // The test DOM draws nothing; a context that records copies between canvases is enough.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function context() {
    const canvas = this;
    return { drawImage: (source) => (canvas.copiedFrom = { width: source.width, height: source.height }) };
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function pageElements() {
  return [...els.pages.children];
}

function canvasSizes() {
  return pageElements().map((page) => {
    const canvas = page.querySelector('canvas');
    return [canvas.width, canvas.height];
  });
}

const PAGE = [600, 800];
const DRAWN_PAGE = [852, 1136];
const BLANK = [0, 0];
const pages = (count, size = PAGE) => Array.from({ length: count }, () => size);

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

  test('hands PDF.js a copy of the bytes, so they stay whole for saving, and the memory budgets', async () => {
    preparePdf([[100, 100]]);
    const bytes = new Uint8Array([7, 8, 9]);
    await renderDocument(bytes);
    const [params] = pdfjs.calls;
    expect(Object.keys(params)).toEqual(['data', ...Object.keys(PDF_MEMORY_OPTIONS)]);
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

  test('lays out every page but draws only those within a screen of the view', async () => {
    const pdf = preparePdf(pages(40));
    await renderDocument(new Uint8Array(1));
    expect(pageElements()).toHaveLength(40);
    expect(state.pageViews).toHaveLength(40);
    expect(pdf.drawnPages()).toEqual([1, 2]);
    expect(canvasSizes().slice(0, 3)).toEqual([DRAWN_PAGE, DRAWN_PAGE, BLANK]);
  });

  test('draws the first page before the other sizes are read', async () => {
    const pdf = preparePdf(pages(200));
    await renderDocument(new Uint8Array(1));
    expect(pdf.renders[0]).toMatchObject({ number: 1, pagesKnownAtStart: 1 });
    expect(pdf.pagesRequested).toHaveLength(200);
  });

  test('draws the pages filling the view, then reads the other sizes, then resolves', async () => {
    // 852 × 426 px pages: the view shows pages 1 and 2, its margin pages 3 and 4.
    const pdf = preparePdf(pages(10, [600, 300]), { holdDrawing: true });
    let resolved = false;
    const rendering = renderDocument(new Uint8Array(1)).then(() => (resolved = true));
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(1));
    pdf.renders[0].finish();
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(2));
    expect(pdf.renders.map((task) => task.number)).toEqual([1, 2]);
    expect(pdf.pagesRequested).toEqual([1, 2]);
    pdf.renders[1].finish();
    await vi.waitFor(() => expect(resolved).toBe(true));
    expect(state.pageViews).toHaveLength(10);
    await rendering;

    await vi.waitFor(() => expect(pdf.renders).toHaveLength(3));
    pdf.renders[2].finish();
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(4));
    pdf.renders[3].finish();
    await settle();
    expect(pdf.drawnPages()).toEqual([1, 2, 3, 4]);
  });

  test('on a high-density screen, pages in view show a quick drawing until the sharp one replaces it', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    // 852 × 426 px pages: the view shows pages 1 and 2, its margin pages 3 and 4.
    const pdf = preparePdf(pages(10, [600, 300]), { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    const visibleCanvas = () => pageElements()[0].querySelector('canvas');
    const drawNext = async (count) => {
      await vi.waitFor(() => expect(pdf.renders).toHaveLength(count));
      const task = pdf.renders[count - 1];
      task.finish();
      return { number: task.number, width: task.params.canvas.width, offScreen: !task.params.canvas.isConnected };
    };

    expect(await drawNext(1)).toEqual({ number: 1, width: 852, offScreen: false });
    expect(await drawNext(2)).toEqual({ number: 2, width: 852, offScreen: false });
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(3));
    // While page 1's sharp drawing runs, its quick one stays in place, enlarged without smoothing.
    expect([visibleCanvas().width, pdf.renders[2].params.canvas.isConnected]).toEqual([852, false]);
    expect(visibleCanvas().style.imageRendering).toBe('pixelated');
    expect(await drawNext(3)).toEqual({ number: 1, width: 1704, offScreen: true });
    await vi.waitFor(() => expect(visibleCanvas().width).toBe(1704));
    expect(visibleCanvas().copiedFrom).toEqual({ width: 1704, height: 852 });
    expect(visibleCanvas().style.imageRendering).toBe('');
    expect(pdf.renders[2].params.canvas.width).toBe(0);
    expect(await drawNext(4)).toEqual({ number: 2, width: 1704, offScreen: true });
    await rendering;
    // Pages in the margin are out of sight: they get only the sharp drawing.
    expect(await drawNext(5)).toEqual({ number: 3, width: 1704, offScreen: false });
    expect(await drawNext(6)).toEqual({ number: 4, width: 1704, offScreen: false });
    await settle();
    expect(pdf.renders).toHaveLength(6);
  });

  test('draws the pages nearest the centre of the view first', async () => {
    const pdf = preparePdf(pages(40, [600, 300]));
    await renderDocument(new Uint8Array(1));
    pdf.renders.length = 0;
    // Page 20 (8474 to 8900 px) holds the centre, near its end.
    scrollViewportTo(19 * 446);
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(6));
    expect(pdf.renders.map((task) => task.number)).toEqual([20, 21, 19, 22, 18, 23]);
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

describe('drawing while scrolling', () => {
  const pageTop = (number) => (number - 1) * 1156;

  test('pages far from the view lose their pixels and are drawn again when they come back', async () => {
    const pdf = preparePdf(pages(40));
    await renderDocument(new Uint8Array(1));
    scrollViewportTo(pageTop(20));
    await vi.waitFor(() => expect(canvasSizes()[19]).toEqual(DRAWN_PAGE));
    expect(canvasSizes().slice(0, 2)).toEqual([BLANK, BLANK]);
    expect(pdf.rendersOf(1)).toHaveLength(1);

    scrollViewportTo(0);
    await vi.waitFor(() => expect(canvasSizes()[0]).toEqual(DRAWN_PAGE));
    expect(pdf.rendersOf(1)).toHaveLength(2);
    expect(canvasSizes()[19]).toEqual(BLANK);
  });

  test('a short scroll back and forth keeps the pages near the view drawn', async () => {
    const pdf = preparePdf(pages(40));
    await renderDocument(new Uint8Array(1));
    scrollViewportTo(pageTop(3));
    await settle();
    scrollViewportTo(0);
    await settle();
    expect(pdf.rendersOf(1)).toHaveLength(1);
    expect(canvasSizes()[0]).toEqual(DRAWN_PAGE);
  });

  test('the drawing of a page that leaves the margin is cancelled', async () => {
    const pdf = preparePdf(pages(40), { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(1));
    pdf.renders[0].finish();
    await rendering;
    const [pageTwo] = pdf.rendersOf(2);

    scrollViewportTo(pageTop(30));
    expect(pageTwo.cancel).toHaveBeenCalled();
    expect(canvasSizes()[1]).toEqual(BLANK);
    await vi.waitFor(() => expect(pdf.rendersOf(30)).toHaveLength(1));
    expect(console.error).not.toHaveBeenCalled();
  });

  test('no more canvases hold pixels than the cap, however many pages are in view', async () => {
    // 300 pages 852 × 14 px: about 60 of them in view and 120 more in the margins.
    const pdf = preparePdf(pages(300, [600, 10]));
    await renderDocument(new Uint8Array(1));
    await settle();
    const painted = () => canvasSizes().filter(([width]) => width > 0).length;
    expect(painted()).toBe(12);
    scrollViewportTo(2000);
    await settle();
    expect(painted()).toBe(12);
    expect(pdf.renders.length).toBeGreaterThan(12);
  });

  test('a page that fails to draw stays blank, is reported, and the others are drawn', async () => {
    const pdf = preparePdf(pages(10, [600, 300]), { failDrawing: [2] });
    await renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdf.drawnPages()).toEqual([1, 3, 4]));
    expect(console.error).toHaveBeenCalledWith(new Error('Bad page 2'));
    expect(canvasSizes()[1]).toEqual(BLANK);
    scrollViewportTo(1000);
    await settle();
    expect(pdf.rendersOf(2)).toHaveLength(1);
  });
});

describe('a later render takes over', () => {
  test('the earlier one stops drawing, appends nothing more and its document is destroyed', async () => {
    const first = preparePdf(pages(100), { holdDrawing: true });
    const firstRender = renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(first.renders).toHaveLength(1));
    const laidOut = first.pagesRequested.length;

    preparePdf([[300, 300]]);
    const secondRender = renderDocument(new Uint8Array(2));
    await expect(firstRender).rejects.toBeInstanceOf(RenderSupersededError);
    await secondRender;
    expect(first.renders[0].cancel).toHaveBeenCalled();
    expect(first.destroy).toHaveBeenCalled();
    expect(first.pagesRequested.length).toBeLessThanOrEqual(laidOut + 32);
    expect(pageElements()).toHaveLength(1);
    expect(state.pageViews).toHaveLength(1);
    expect(state.pageViews[0].pw).toBe(300);

    scrollViewportTo(5000);
    await settle();
    expect(first.renders).toHaveLength(1);
    expect(console.error).not.toHaveBeenCalled();
  });

  test('an earlier document still opening never shows a page', async () => {
    const first = preparePdf([[600, 800]], { holdOpening: true });
    const firstRender = renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdfjs.calls).toHaveLength(1));
    preparePdf([[300, 300], [300, 300]]);
    await renderDocument(new Uint8Array(2));
    await expect(firstRender).rejects.toBeInstanceOf(RenderSupersededError);
    expect(first.pagesRequested).toEqual([]);
    expect(state.pageViews.map((view) => view.pw)).toEqual([300, 300]);
  });

  test('the later document is opened only once the earlier one is torn down', async () => {
    const first = preparePdf([[600, 800]]);
    await renderDocument(new Uint8Array(1));
    const teardown = deferred();
    first.destroy.mockReturnValue(teardown.promise);

    preparePdf([[300, 300]]);
    const secondRender = renderDocument(new Uint8Array(2));
    await settle();
    expect(pdfjs.calls).toHaveLength(1);
    teardown.resolve();
    await secondRender;
    expect(pdfjs.calls).toHaveLength(2);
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
