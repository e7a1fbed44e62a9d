import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { discardPdf, parsePdf, RenderSupersededError, showPdf } from '../../src/viewer/render.js';
import { PDF_MEMORY_OPTIONS } from '../../src/shell/memory-budget.js';
import { els, state } from '../../src/shell/state.js';
import { deferred, layOutColumn, pdfjs, preparePdf, resetPdfjs, settle } from '../fixtures/pdfjs.js';
import { setUpShell, stubLayout } from '../fixtures/shell.js';

vi.mock('pdfjs-dist/build/pdf.mjs', async () => (await import('../fixtures/pdfjs.js')).pdfjsModule);

// Parses and shows a document, as an open does once nothing can fail any more.
const renderDocument = async (bytes) => showPdf(await parsePdf(bytes));

function scrollViewportTo(top) {
  Object.defineProperty(els.viewport, 'scrollTop', { value: top, writable: true, configurable: true });
  els.viewport.dispatchEvent(new Event('scroll'));
}

beforeEach(() => {
  setUpShell();
  resetPdfjs();
  // 852 px wide pages; a 600 × 800 pt page is 1136 px high, 1156 px with its gap.
  stubLayout(els.viewport, { clientWidth: 900, clientHeight: 800 });
  scrollViewportTo(0);
  layOutColumn();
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

// The pages laid out now, in page order.
function pageElements() {
  return [...els.pages.children];
}

function pageElement(number) {
  return els.pages.querySelector(`[data-page-number="${number}"]`);
}

// Every page's canvas size, by page index; a page not laid out holds no pixels.
function canvasSizes() {
  return state.pageViews.map((_, index) => {
    const canvas = pageElement(index + 1)?.querySelector('canvas');
    return canvas ? [canvas.width, canvas.height] : [0, 0];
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

  test('hands PDF.js the bytes themselves, not a copy, and the memory budgets', async () => {
    preparePdf([[100, 100]]);
    const bytes = new Uint8Array([7, 8, 9]);
    await renderDocument(bytes);
    const [params] = pdfjs.calls;
    expect(Object.keys(params)).toEqual(['data', ...Object.keys(PDF_MEMORY_OPTIONS)]);
    expect(params.data).toBe(bytes);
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

  test('places every page but lays out, reads and draws only those near the view', async () => {
    const pdf = preparePdf(pages(40));
    await renderDocument(new Uint8Array(1));
    await settle();
    expect(state.pageViews).toHaveLength(40);
    // The column is as high as 40 pages and their gaps.
    expect(els.pages.style.height).toBe(`${40 * 1156 - 20}px`);
    // Laid out within three screens (to 3200 px), drawn within two (to 2400 px):
    // page 3 starts at 2312 px, page 4 at 3468 px.
    expect(pageElements().map((page) => page.dataset.pageNumber)).toEqual(['1', '2', '3']);
    expect(pdf.pagesRequested).toEqual([1, 2, 3]);
    expect(pdf.drawnPages()).toEqual([1, 2, 3]);
    expect(pageElement(3).style.top).toBe('2312px');
  });

  test('a document of 100,000 pages opens with only the pages near the view laid out, and its last page can be reached', async () => {
    const pdf = preparePdf(pages(100_000));
    await renderDocument(new Uint8Array(1));
    expect(state.pageViews).toHaveLength(100_000);
    expect(pdf.pagesRequested).toEqual([1, 2, 3]);
    // 115,600,000 px of pages, squeezed into what the engine lays out.
    expect(els.pages.style.height).toBe('30000000px');
    stubLayout(els.viewport, { scrollHeight: 30_000_000 });
    const end = 30_000_000 - 800;
    scrollViewportTo(end);
    await vi.waitFor(() => expect(pdf.drawnPages()).toContain(100_000));
    const lastTop = `${30_000_000 - 1136}px`;
    expect(pageElement(100_000).style.top).toBe(lastTop);
    expect(pageElements().map((page) => page.dataset.pageNumber)).toEqual(['99998', '99999', '100000']);
    expect(state.pageViews[99_999].layer).toBe(pageElement(100_000).lastChild);
    expect(state.pageViews[0].layer).toBeNull();

    // A short scroll moves through the column as far as it scrolls.
    scrollViewportTo(end - 1500);
    await vi.waitFor(() => expect(pdf.drawnPages()).toContain(99_997));
    expect(pageElement(100_000).style.top).toBe(lastTop);
    expect(pageElement(99_997).style.top).toBe(`${30_000_000 - 1136 - 3 * 1156}px`);
    // A jump to the middle of the scroll range shows the middle of the document.
    scrollViewportTo(end / 2);
    await vi.waitFor(() => expect(pdf.drawnPages()).toContain(50_000));
  });

  test('reads and lays out no page beyond the view until the view shows its first drawing', async () => {
    const pdf = preparePdf(pages(40), { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(1));
    await settle();
    // Page 1 fills the view.
    expect(pdf.pagesRequested).toEqual([1]);
    expect(pageElements()).toHaveLength(1);
    pdf.renders[0].finish();
    await rendering;
    expect(pdf.pagesRequested).toEqual([1, 2, 3]);
  });

  test('resolves once the pages in view are drawn, and draws those near it after', async () => {
    // 852 × 426 px pages: the view shows pages 1 and 2, its margin pages 3 to 6.
    const pdf = preparePdf(pages(10, [600, 300]), { holdDrawing: true });
    let resolved = false;
    const rendering = renderDocument(new Uint8Array(1)).then(() => (resolved = true));
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(1));
    pdf.renders[0].finish();
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(2));
    expect(pdf.renders.map((task) => task.number)).toEqual([1, 2]);
    expect(resolved).toBe(false);
    pdf.renders[1].finish();
    await vi.waitFor(() => expect(resolved).toBe(true));
    await rendering;

    for (const count of [3, 4, 5, 6]) {
      await vi.waitFor(() => expect(pdf.renders).toHaveLength(count));
      pdf.renders[count - 1].finish();
    }
    await settle();
    expect(pdf.drawnPages()).toEqual([1, 2, 3, 4, 5, 6]);
  });

  test('on a high-density screen, pages in view show a quick drawing while the cost of a sharp one is unknown', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    // 852 × 426 px pages: the view shows pages 1 and 2, its margin pages 3 and 4.
    const pdf = preparePdf(pages(10, [600, 300]), { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    const visibleCanvas = () => pageElements()[0].querySelector('canvas');
    const drawNext = async (count) => {
      await vi.waitFor(() => expect(pdf.renders).toHaveLength(count));
      const task = pdf.renders[count - 1];
      const offScreen = !task.params.canvas.isConnected;
      task.finish();
      return { number: task.number, width: task.params.canvas.width, offScreen };
    };

    // A blank page's quick drawing is made in place, and shows as it is drawn.
    expect(await drawNext(1)).toEqual({ number: 1, width: 852, offScreen: false });
    expect(await drawNext(2)).toEqual({ number: 2, width: 852, offScreen: false });
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(3));
    // While page 1's sharp drawing runs, its quick one stays in place, enlarged without smoothing.
    const quick = visibleCanvas();
    expect([quick.width, quick.style.imageRendering]).toEqual([852, 'pixelated']);
    // The sharp drawing is made off screen and takes the quick one's place whole, in one step.
    expect(await drawNext(3)).toEqual({ number: 1, width: 1704, offScreen: true });
    await vi.waitFor(() => expect(visibleCanvas()).toBe(pdf.renders[2].params.canvas));
    expect(quick.isConnected).toBe(false);
    // At the screen's resolution it is copied pixel for pixel, not resampled.
    expect([visibleCanvas().style.width, visibleCanvas().style.imageRendering]).toEqual(['852px', 'pixelated']);
    expect(await drawNext(4)).toEqual({ number: 2, width: 1704, offScreen: true });
    await rendering;
    // Pages in the margin are out of sight: they get only the sharp drawing.
    for (const [count, number] of [[5, 3], [6, 4], [7, 5], [8, 6]]) {
      expect(await drawNext(count)).toEqual({ number, width: 1704, offScreen: true });
    }
    await settle();
    expect(pdf.renders).toHaveLength(8);
  });

  test('on a high-density screen, a document mostly of JPEG pictures gets only the sharp drawing', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const jpeg = new Uint8Array(100 * 1024).fill(0x55);
    jpeg.set([0xff, 0xd8, 0xff]);
    const encode = (text) => new TextEncoder().encode(text);
    const scan = new Uint8Array([
      ...encode(`1 0 obj\n<< /Length ${jpeg.length} >>\nstream\n`),
      ...jpeg,
      ...encode('\nendstream\nendobj\n'),
    ]);
    const pdf = preparePdf(pages(10, [600, 300]));
    await renderDocument(scan);
    await settle();
    expect(pdf.drawnPages()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(pdf.renders.map((task) => [task.number, task.params.viewport.width])).toEqual(
      [1, 2, 3, 4, 5, 6].map((number) => [number, 1704]),
    );
  });

  test('a page drawn at reduced resolution for the memory budget is enlarged with smoothing', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // 852 × 4260 px: at full resolution its canvas would take 58 MB.
    const pdf = preparePdf([[600, 3000]]);
    await renderDocument(new Uint8Array(1));
    await settle();
    const canvas = pageElements()[0].querySelector('canvas');
    expect(pdf.renders.at(-1).params.canvas).toBe(canvas);
    expect(canvas.width).toBeLessThan(1704);
    expect(canvas.style.imageRendering).toBe('');
  });

  test('a quick drawing reaches the screen before the next drawing takes the thread', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
    const pdf = preparePdf(pages(10, [600, 300]), { holdDrawing: true });
    const rendering = renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(1));
    pdf.renders[0].finish();
    await settle();
    expect(pdf.renders).toHaveLength(1);
    for (const frame of frames.splice(0)) frame(performance.now());
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(2));

    // The rest of the open, frames coming on their own.
    vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0));
    let open = true;
    rendering.then(() => (open = false));
    for (let finished = 1; open; await settle()) {
      if (pdf.renders.length > finished) pdf.renders[finished++].finish();
    }
  });

  test.each([
    [100, [1704]],
    [1000, [852, 1704]],
  ])('once sharp drawings take %d ms, a page scrolled into view is drawn at widths %j', async (ms, widths) => {
    vi.stubGlobal('devicePixelRatio', 2);
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    const pdf = preparePdf(pages(40, [600, 300]), { holdDrawing: true });
    // Finishes every drawing asked for, each taking `ms`, until no more come;
    // a quick drawing is painted before the next drawing starts.
    const finishAll = async () => {
      let finished = 0;
      for (;;) {
        await settle();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        if (pdf.renders.length === finished) return;
        clock += ms;
        pdf.renders[finished++].finish();
      }
    };
    const rendering = renderDocument(new Uint8Array(1));
    await finishAll();
    await rendering;

    scrollViewportTo(19 * 446);
    await finishAll();
    expect(pdf.rendersOf(20).map((task) => task.params.viewport.width)).toEqual(widths);
  });

  test.each([
    ['down', 0, [20, 21, 22, 23, 24, 25, 19, 18, 17, 16]],
    ['up', 39 * 446, [20, 21, 19, 18, 17, 16, 22, 23, 24, 25]],
  ])(
    'scrolled %s, draws the pages in view first, nearest the centre, then those ahead, then those behind',
    async (_, from, order) => {
      const pdf = preparePdf(pages(40, [600, 300]));
      await renderDocument(new Uint8Array(1));
      scrollViewportTo(from);
      await settle();
      pdf.renders.length = 0;
      // Pages 20 (8474 to 8900 px) and 21 are in view; page 20 holds the centre, near its end.
      scrollViewportTo(19 * 446);
      await vi.waitFor(() => expect(pdf.renders).toHaveLength(10));
      expect(pdf.renders.map((task) => task.number)).toEqual(order);
    },
  );

  test('a farther page is not drawn while the page nearest the centre is being read', async () => {
    const pdf = preparePdf(pages(40, [600, 300]), { holdReading: [20] });
    await renderDocument(new Uint8Array(1));
    pdf.renders.length = 0;
    // Page 20 holds the centre.
    scrollViewportTo(19 * 446);
    await settle();
    expect(pdf.renders).toEqual([]);
    pdf.readings.get(20).resolve();
    await vi.waitFor(() => expect(pdf.renders).toHaveLength(10));
    expect(pdf.renders.map((task) => task.number)).toEqual([20, 21, 22, 23, 24, 25, 19, 18, 17, 16]);
  });

  test('a document without pages renders nothing and does not fail', async () => {
    preparePdf([]);
    await renderDocument(new Uint8Array(1));
    expect(pageElements()).toHaveLength(0);
  });

  test('a page PDF.js cannot read keeps the first page\'s size and stays blank', async () => {
    const pdf = preparePdf([[600, 800], [600, 300], [600, 300], [600, 800]], { failPages: [3] });
    await renderDocument(new Uint8Array(1));
    expect(state.pageViews.map(({ pw, ph }) => [pw, ph])).toEqual([
      [600, 800],
      [600, 300],
      [600, 800],
      [600, 800],
    ]);
    expect(pageElement(3).style.height).toBe('1136px');
    expect(console.error).toHaveBeenCalledWith(new Error('Page 3 is unreadable'));
    scrollViewportTo(1156 + 446);
    await settle();
    expect(pdf.pagesRequested.filter((number) => number === 3)).toHaveLength(1);
    expect(pdf.rendersOf(3)).toEqual([]);
    expect(canvasSizes()[2]).toEqual(BLANK);
  });
});

describe('pages laid out as the view needs them', () => {
  const pageTop = (number) => (number - 1) * 1156;

  test('a page holding a box stays laid out far from the view, and the box is there when the view comes back', async () => {
    preparePdf(pages(40));
    await renderDocument(new Uint8Array(1));
    const box = document.createElement('div');
    state.pageViews[1].layer.append(box);
    scrollViewportTo(pageTop(30));
    await settle();
    expect(pageElements().map((page) => page.dataset.pageNumber)).toEqual(['2', '27', '28', '29', '30', '31', '32']);
    expect(box.isConnected).toBe(true);
    expect(state.pageViews[0].layer).toBeNull();

    scrollViewportTo(0);
    await vi.waitFor(() => expect(canvasSizes()[1]).toEqual(DRAWN_PAGE));
    expect(state.pageViews[1].layer.firstChild).toBe(box);
    // Emptied, the page goes once the view leaves it.
    box.remove();
    scrollViewportTo(pageTop(30));
    await settle();
    expect(pageElement(2)).toBeNull();
  });

  test('a page far from the view is laid out on demand at its size as read', async () => {
    const pdf = preparePdf([[600, 800], ...pages(99, [800, 600])]);
    await renderDocument(new Uint8Array(1));
    const { readPageSizes, layOutPages } = await import('../../src/viewer/render.js');
    await readPageSizes([79]);
    layOutPages([79]);
    expect(state.pageViews[79]).toMatchObject({ pw: 800, ph: 600 });
    expect(pageElement(80).style.height).toBe(`${(852 * 600) / 800}px`);
    expect(state.pageViews[79].layer).toBe(pageElement(80).lastChild);
    expect(pdf.pagesRequested).toContain(80);
  });

  test('sizes read above the view move the view with them, so what it shows stays in place', async () => {
    // Page 1 is 1136 px high and sets the estimate; the others are 426 px.
    preparePdf([[600, 800], ...pages(59, [600, 300])]);
    await renderDocument(new Uint8Array(1));
    scrollViewportTo(pageTop(40) + 100);
    await settle();
    // The page at the top of the view, and where it shows, once the pages
    // near the view are read.
    const scrollTop = els.viewport.scrollTop;
    const anchor = pageElements().find((page) => {
      const top = parseFloat(page.style.top);
      return top <= scrollTop && scrollTop < top + parseFloat(page.style.height);
    });
    const shownAt = () => parseFloat(anchor.style.top) - els.viewport.scrollTop;
    const shown = shownAt();
    const { readPageSizes } = await import('../../src/viewer/render.js');
    await readPageSizes([10, 11, 12]);
    expect(els.viewport.scrollTop).toBe(scrollTop - 3 * (1136 - 426));
    expect(shownAt()).toBe(shown);
    // Pages below the view move, the view does not.
    await readPageSizes([59]);
    expect(els.viewport.scrollTop).toBe(scrollTop - 3 * (1136 - 426));
    expect(shownAt()).toBe(shown);
  });
});

describe('parsing before anything is shown', () => {
  test('touches nothing on screen, and a discarded document is torn down', async () => {
    preparePdf([[600, 800]]);
    await renderDocument(new Uint8Array(1));
    const shown = pageElements();
    const second = preparePdf([[300, 300]]);
    const load = await parsePdf(new Uint8Array(2));
    expect(second.pagesRequested).toEqual([1]);
    expect(pageElements()).toEqual(shown);
    expect(state.pageViews[0].pw).toBe(600);
    discardPdf(load);
    await vi.waitFor(() => expect(second.destroy).toHaveBeenCalled());
  });

  test.each([
    ['PDF.js refuses the bytes', { failWith: Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }) }],
    ['the first page cannot be read', { failPages: [1] }],
  ])('fails and tears the document down when %s', async (_, failure) => {
    const pdf = preparePdf(pages(2), failure);
    const parsing = parsePdf(new Uint8Array(1));
    await expect(parsing).rejects.toThrow();
    await expect(parsing).rejects.not.toBeInstanceOf(RenderSupersededError);
    await vi.waitFor(() => expect(pdf.destroy).toHaveBeenCalled());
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

  test('drawings reuse the canvases of pages that lost theirs, and few spare ones are kept once all is drawn', async () => {
    const pdf = preparePdf(pages(60));
    await renderDocument(new Uint8Array(1));
    for (let top = 0; top <= pageTop(60); top += 800) {
      scrollViewportTo(top);
      await settle();
    }
    await settle();
    expect(pdf.drawnPages()).toHaveLength(60);
    const used = new Set(pdf.renders.map((task) => task.params.canvas));
    expect(used.size).toBeLessThanOrEqual(12);
    const onPages = new Set(pageElements().map((page) => page.querySelector('canvas')));
    expect([...used].filter((canvas) => !onPages.has(canvas) && canvas.width > 0).length).toBeLessThanOrEqual(2);
  });

  test('a page that fails to draw stays blank, is reported, and the others are drawn', async () => {
    const pdf = preparePdf(pages(10, [600, 300]), { failDrawing: [2] });
    await renderDocument(new Uint8Array(1));
    await vi.waitFor(() => expect(pdf.drawnPages()).toEqual([1, 3, 4, 5, 6]));
    expect(console.error).toHaveBeenCalledWith(new Error('Bad page 2'));
    expect(canvasSizes()[1]).toEqual(BLANK);
    scrollViewportTo(1000);
    await settle();
    expect(pdf.rendersOf(2)).toHaveLength(1);
  });
});

describe('the drawing order, with drawings made in turns as PDF.js makes them', () => {
  // 852 × 426 px pages, 446 px apart: the view (800 px) shows two pages at a time.
  const pageTop = (number) => (number - 1) * 446;
  // Runs the turns scheduled, one at a time, until none is.
  const runScheduledTurns = async (pdf) => {
    for (;;) {
      await settle();
      const task = pdf.renders.find((render) => render.scheduled);
      if (!task) return;
      task.runTurn();
    }
  };
  const startedPages = (pdf) => pdf.renders.map((task) => task.number);

  test('a drawing out of view pauses when a page comes into view, and goes on later where it stopped', async () => {
    const pdf = preparePdf(pages(40, [600, 300]), { turnsPerDrawing: 3 });
    const rendering = renderDocument(new Uint8Array(1));
    for (let turn = 0; turn < 6; turn++) {
      await vi.waitFor(() => expect(pdf.renders.some((task) => task.scheduled)).toBe(true));
      pdf.renders.find((task) => task.scheduled).runTurn();
    }
    await rendering;
    // Page 3, out of view below it, is under way.
    await vi.waitFor(() => expect(pdf.rendersOf(3)[0]?.scheduled).toBe(true));
    const [pageThree] = pdf.rendersOf(3);
    pageThree.runTurn();

    // Pages 5 and 6 come into view: page 3 takes the turn it had been given, then gives way.
    scrollViewportTo(pageTop(5));
    await settle();
    pageThree.runTurn();
    await settle();
    expect(pageThree.scheduled).toBe(false);
    expect(startedPages(pdf)).toEqual([1, 2, 3, 5]);
    pdf.rendersOf(5)[0].runTurn();
    await settle();
    expect(pageThree.scheduled).toBe(false);

    // Page 3 goes on once the view and the pages ahead of it are drawn, and is drawn once.
    await runScheduledTurns(pdf);
    expect(startedPages(pdf)).toEqual([1, 2, 3, 5, 6, 7, 8, 9, 10, 4]);
    expect(pageThree.cancel).not.toHaveBeenCalled();
    expect(pageThree.done).toBe(true);
    expect(pdf.drawnPages().sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  });

  test('a page whose sharp drawing is under way when it comes into view gets no quick drawing', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const pdf = preparePdf(pages(40, [600, 300]), { turnsPerDrawing: 3 });
    const rendering = renderDocument(new Uint8Array(1));
    // Quick, then sharp drawings of pages 1 and 2.
    while (pdf.rendersOf(3).length === 0) {
      await settle();
      pdf.renders.find((task) => task.scheduled)?.runTurn();
    }
    await rendering;
    const [pageThree] = pdf.rendersOf(3);
    await vi.waitFor(() => expect(pageThree.scheduled).toBe(true));
    pageThree.runTurn();

    scrollViewportTo(pageTop(3));
    await runScheduledTurns(pdf);
    expect(pdf.rendersOf(3).map((task) => task.params.viewport.width)).toEqual([1704]);
    expect(pageThree.done).toBe(true);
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

  test('a later parse abandons one still opening and opens only once it is torn down', async () => {
    const first = preparePdf([[600, 800]], { holdOpening: true });
    const firstParse = parsePdf(new Uint8Array(1));
    await vi.waitFor(() => expect(pdfjs.calls).toHaveLength(1));
    const teardown = deferred();
    first.destroy.mockImplementation(() => {
      first.opening.reject(new Error('Worker was destroyed'));
      return teardown.promise;
    });

    preparePdf([[300, 300]]);
    const secondRender = renderDocument(new Uint8Array(2));
    await expect(firstParse).rejects.toBeInstanceOf(RenderSupersededError);
    await settle();
    expect(pdfjs.calls).toHaveLength(1);
    teardown.resolve();
    await secondRender;
    expect(pdfjs.calls).toHaveLength(2);
    expect(state.pageViews.map((view) => view.pw)).toEqual([300]);
  });
});
