// PDF.js build and worker come from the same folder; switch both lines together
// (for instance to pdfjs-dist/legacy/build/) when the web view lacks a feature.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/build/pdf.mjs';
import pdfWorkerUrl from './pdf-worker.js?worker&url';
import { els, state } from '../shell/state.js';
import { dispatch } from '../shell/event-bus.js';
import { hurryWaitingTurns, turnsBeforeNextFrame } from './drawing-turns.js';
import { canvasScaleWithinBudget, PDF_MEMORY_OPTIONS } from '../shell/memory-budget.js';
import {
  columnHeight,
  createPageLayout,
  pageHeight,
  pagesBetween,
  pageSizePt,
  pageTop,
  setPageSize,
  squeezedOffset,
} from './page-layout.js';
import { decodeForWorker, forgetPageImages } from './page-images.js';
import { makePageReachable } from '../annotations/keyboard.js';
import { isMostlyJpeg } from './picture-share.js';
import { cutInflateBombs } from './stream-budget.js';
import { startWarmUp } from './warmup.js';

const VIEWPORT_SIDE_PADDING = 48;
const MAX_PAGE_WIDTH = 1000;
// A viewport narrower than its padding leaves no width to fit; pages are still
// laid out, 1 px wide, instead of failing the open.
const MIN_PAGE_WIDTH = 1;
// Space between pages in the column.
const PAGE_GAP = 20;
// The engine lays nothing out past 2^25 px: a column of pages taller than this
// (some 23,000 Letter pages) is squeezed into this height (see followScroll).
const MAX_COLUMN_PX = 30_000_000;
// In a squeezed column, a scroll farther than this many screens at once (the
// scroll bar dragged, a jump) moves the view in proportion to the column.
const JUMP_SCREENS = 2;
// Pages are drawn once they come within this many screens of the visible area,
// and keep their pixels until they are farther than KEEP_MARGIN_SCREENS, so
// that small scrolls back and forth do not redraw them. Two screens ahead keep
// the drawing busy while the user scrolls: with one, it ran out of pages to draw
// at about every other screen and waited a frame for the next scroll.
const DRAW_MARGIN_SCREENS = 2;
const KEEP_MARGIN_SCREENS = 3;
// Canvases holding pixels at once, whatever the page count, counting those
// kept for reuse: at a ratio of 2 a 1000 px wide Letter page takes about 20 MB.
const MAX_DRAWN_PAGES = 12;
// A page in view whose sharp drawing is expected to take longer than this gets
// a quick drawing first; one expected sooner is left blank until it is sharp,
// since drawing it twice would make it, and every page after it, later.
const LATE_DRAWING_MS = 300;
// How much the latest sharp drawing time counts in the document's running
// estimate.
const ESTIMATE_WEIGHT = 0.5;
// Spare canvases kept while nothing is being drawn, for the next scroll.
const SPARE_CANVASES_KEPT = 2;
// The longest a quick drawing waits to be painted before the next drawing starts.
const FRAME_WAIT_LIMIT_MS = 100;
// A page in view that shows nothing yet, and whose drawing is expected to take
// no longer than this, is drawn without letting the engine paint between its
// turns (for up to this long): the frames it would paint would show the page
// blank. A page expected to take longer is drawn in turns that let the window
// answer meanwhile.
const UNBROKEN_DRAWING_MS = 100;

export function initPdfWorker() {
  GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
  // Started now rather than at the first open, which then shows its first page
  // sooner; every document shares it.
  const worker = new Worker(pdfWorkerUrl, { type: 'module' });
  decodeForWorker(worker);
  GlobalWorkerOptions.workerPort = worker;
  warmUp = startWarmUp(fittedPageWidth());
}

// Raised in an open that a later open has taken over; that open ends without
// a notice.
export class RenderSupersededError extends Error {
  name = 'RenderSupersededError';
}

let activeDocument = null;
// A document parsed but not yet shown: a later parse abandons it.
let pendingLoad = null;
// PDF.js refuses to open a document on the shared worker while an earlier one
// is still being torn down there.
let workerTeardown = Promise.resolve();
let warmUp = null;

// Each page slot is in one of these states; a slot with a drawing running also
// holds its render task. A slot's canvas is a placeholder without pixels while
// it is blank; a finished drawing takes its place in one step.
const BLANK = 'blank';
const PREVIEWING = 'previewing';
const PREVIEWED = 'previewed';
const DRAWING = 'drawing';
const DRAWN = 'drawn';
const FAILED = 'failed';

function tearDown(loadingTask) {
  // Tearing down a document that never finished opening can fail; nothing is left to undo.
  workerTeardown = workerTeardown.then(() => loadingTask?.destroy()).catch((error) => console.warn(error));
}

// Opens `bytes` with PDF.js and reads its first page, touching nothing on
// screen. PDF.js's worker takes the bytes themselves: `bytes` is left empty,
// and the load's `cuts` say what the stream budget cut out of them (see
// document-source.js). The result goes to showPdf or to discardPdf. Throws
// PDF.js's error, or RenderSupersededError when a later parse has abandoned
// this one.
export async function parsePdf(bytes) {
  if (pendingLoad) discardPdf(pendingLoad);
  const load = { loadingTask: null, pdf: null, firstPage: null, discarded: false, mostlyJpeg: false, cuts: [] };
  pendingLoad = load;
  stopWarmUp();
  try {
    await workerTeardown;
    if (load.discarded) throw new RenderSupersededError();
    load.cuts = await cutInflateBombs(bytes);
    if (load.discarded) throw new RenderSupersededError();
    load.mostlyJpeg = isMostlyJpeg(bytes);
    load.loadingTask = getDocument({ data: bytes, ...PDF_MEMORY_OPTIONS });
    load.pdf = await load.loadingTask.promise;
    // A document whose first page cannot be read has nothing to show.
    if (load.pdf.numPages > 0) load.firstPage = await load.pdf.getPage(1);
  } catch (error) {
    if (load.discarded) throw new RenderSupersededError();
    discardPdf(load);
    throw error;
  }
  if (load.discarded) throw new RenderSupersededError();
  return load;
}

// Lets go of a parsed document that will not be shown.
export function discardPdf(load) {
  if (load.discarded) return;
  load.discarded = true;
  if (pendingLoad === load) pendingLoad = null;
  tearDown(load.loadingTask);
}

// Replaces the pages on screen with those of a parsed document. Every page has
// its place in the column from the start, at the first page's size until its
// own is read; only the pages near the view are laid out, read and drawn, and
// those that leave it go again, unless annotations stand on them. Resolves once the
// pages in view are drawn; rejects with RenderSupersededError when a later
// document has replaced this one meanwhile.
export async function showPdf(load) {
  if (load.discarded) throw new RenderSupersededError();
  if (pendingLoad === load) pendingLoad = null;
  closeActiveDocument();
  els.pages.replaceChildren();
  const fitWidth = fittedPageWidth();
  const firstPage = load.firstPage?.getViewport({ scale: 1 });
  const doc = {
    loadingTask: load.loadingTask,
    pdf: load.pdf,
    layout: createPageLayout(load.pdf.numPages, { fitWidth, gap: PAGE_GAP, firstPage }),
    // Laid-out pages by index.
    slots: new Map(),
    // Pages being read, by index.
    reading: new Map(),
    // Pages PDF.js could not read: they keep the first page's size and stay blank.
    unreadable: new Set(),
    painted: new Set(),
    // The render task drawing now, if any; other drawings under way are
    // paused (see drawNext).
    active: null,
    // Set while a quick drawing waits to be painted before the next starts.
    waitingForFrame: false,
    // The way the view last moved: pages ahead of it are drawn before those
    // behind.
    scrollingDown: true,
    closed: false,
    viewWaiters: [],
    listeners: new AbortController(),
    pixelRatio: window.devicePixelRatio || 1,
    fitWidth,
    // Canvases taken off pages that lost their drawing, kept detached with
    // their pixels so that the next drawing reuses that memory instead of
    // having a fresh buffer allocated and cleared.
    spareCanvases: [],
    // Canvases holding pixels: on pages, being drawn and spare.
    canvasesWithPixels: 0,
    // Running estimate of a sharp drawing's time in this document; null until
    // one is done.
    sharpDrawingMs: null,
    // Whether most of the document's bytes are JPEG pictures, as in a scan.
    mostlyJpeg: load.mostlyJpeg,
    // Whether the column is taller than the engine can lay out, and then how
    // far the view's place in the column is from its place in the viewport.
    squeezed: false,
    offset: 0,
    lastScrollTop: 0,
    // Where the column of pages starts in the viewport's content: read once,
    // as reading it after pages were added would lay the view out again.
    origin: els.pages.offsetTop,
    // Until the pages in view show their first drawing, only they are laid
    // out and read: the worker and the page's frames go to them alone.
    opening: true,
  };
  activeDocument = doc;
  state.pageViews = Array.from({ length: load.pdf.numPages }, (_, index) => new PageView(doc, index));
  fitColumn(doc);
  els.viewport.scrollTop = 0;
  if (load.firstPage) attachPage(doc, slotFor(doc, 0), load.firstPage);
  const update = () => updateView(doc);
  const scrolled = () => {
    followScroll(doc);
    updateView(doc);
  };
  els.viewport.addEventListener('scroll', scrolled, { passive: true, signal: doc.listeners.signal });
  window.addEventListener('resize', update, { signal: doc.listeners.signal });
  updateView(doc);
  await viewShown(doc, [PREVIEWED, DRAWN]);
  doc.opening = false;
  updateView(doc);
  await viewShown(doc);
  throwIfClosed(doc);
}

// A page as the editor sees it: its size in points (the first page's until
// read) and its layer, null while the page is not laid out.
class PageView {
  #doc;
  #index;

  constructor(doc, index) {
    this.#doc = doc;
    this.#index = index;
  }

  get pw() {
    return pageSizePt(this.#doc.layout, this.#index).width;
  }

  get ph() {
    return pageSizePt(this.#doc.layout, this.#index).height;
  }

  get layer() {
    return this.#doc.slots.get(this.#index)?.layer ?? null;
  }

  // Lays the page out, wherever the view is, and hands back its layer. The
  // page stays laid out while annotations stand on it.
  layOut() {
    return slotFor(this.#doc, this.#index).layer;
  }
}

// Reads the sizes of the current document's pages at `indexes`, so that annotations
// given in points can be put on them where they belong. Rejects with
// RenderSupersededError when a later document has replaced it meanwhile.
export async function readPageSizes(indexes) {
  const doc = activeDocument;
  if (!doc) return;
  await Promise.all([...new Set(indexes)].map((index) => readPage(doc, index)));
  throwIfClosed(doc);
}

// Lays out the current document's pages at `indexes` (see PageView.layOut).
export function layOutPages(indexes) {
  for (const index of indexes) state.pageViews[index]?.layOut();
}

function throwIfClosed(doc) {
  if (doc.closed) throw new RenderSupersededError();
}

function fittedPageWidth() {
  return Math.max(MIN_PAGE_WIDTH, Math.min(els.viewport.clientWidth - VIEWPORT_SIDE_PADDING, MAX_PAGE_WIDTH));
}

// The first open needs the worker to itself.
function stopWarmUp() {
  if (!warmUp) return;
  const { stop } = warmUp;
  warmUp = null;
  workerTeardown = workerTeardown.then(stop);
}

// Asks PDF.js for page `index` once; resolves when it is read or refused.
function readPage(doc, index) {
  if (doc.unreadable.has(index)) return Promise.resolve();
  let reading = doc.reading.get(index);
  if (!reading) {
    reading = doc.pdf.getPage(index + 1).then(
      (page) => pageRead(doc, index, page),
      (error) => pageUnreadable(doc, index, error),
    );
    doc.reading.set(index, reading);
  }
  return reading;
}

function pageRead(doc, index, page) {
  doc.reading.delete(index);
  if (doc.closed) return;
  const { width, height } = page.getViewport({ scale: 1 });
  correctPageSize(doc, index, { width, height });
  const slot = doc.slots.get(index);
  if (slot && slot.page === null) attachPage(doc, slot, page);
  updateView(doc);
}

// A page PDF.js cannot read keeps its estimated size and stays blank: the
// document is on screen already, and the pages that can be read stay usable.
function pageUnreadable(doc, index, error) {
  doc.reading.delete(index);
  if (doc.closed) return;
  console.error(error);
  doc.unreadable.add(index);
  correctPageSize(doc, index, pageSizePt(doc.layout, index));
  const slot = doc.slots.get(index);
  if (slot) slot.status = FAILED;
  updateView(doc);
}

// Records a page's size as read. Where it differs from the estimate, the pages
// after it move, and the view follows them when they are above it, so that
// what the user is looking at stays in place.
function correctPageSize(doc, index, size) {
  const { layout } = doc;
  const before = pageSizePt(layout, index);
  const viewTop = viewTopInColumn(doc);
  const anchored = setPageSize(layout, index, size, viewTop);
  if (before.width === size.width && before.height === size.height) return;
  fitColumn(doc);
  if (doc.squeezed) {
    doc.offset += anchored - viewTop;
  } else if (anchored !== viewTop) {
    els.viewport.scrollTop = anchored + doc.origin;
    doc.lastScrollTop = els.viewport.scrollTop;
  }
  placeSlots(doc);
  dispatch('pageresized', { pageIndex: index });
}

// Sets the column's height: that of every page, or at most MAX_COLUMN_PX.
function fitColumn(doc) {
  const height = columnHeight(doc.layout);
  doc.squeezed = height > MAX_COLUMN_PX;
  if (!doc.squeezed) doc.offset = 0;
  els.pages.style.height = `${Math.min(height, MAX_COLUMN_PX)}px`;
}

// In a squeezed column the viewport scrolls over MAX_COLUMN_PX and the pages
// are placed around the view: a short scroll moves the view through the
// column by as much, as in any column; a jump, or a scroll to either end,
// takes the view to the same fraction of the column as of the scroll range.
function followScroll(doc) {
  const { scrollTop, scrollHeight, clientHeight } = els.viewport;
  const moved = scrollTop - doc.lastScrollTop;
  doc.lastScrollTop = scrollTop;
  if (moved !== 0) doc.scrollingDown = moved > 0;
  if (!doc.squeezed) return;
  const scrollEnd = scrollHeight - clientHeight;
  const jumped = Math.abs(moved) > JUMP_SCREENS * clientHeight || scrollTop <= 0 || scrollTop >= scrollEnd - 1;
  if (!jumped) return;
  const origin = doc.origin;
  doc.offset = squeezedOffset(columnHeight(doc.layout), { scrollTop, scrollEnd, clientHeight, origin });
  placeSlots(doc);
}

// The column's top edge of the view, in the column's coordinates.
function viewTopInColumn(doc) {
  return els.viewport.scrollTop - doc.origin + doc.offset;
}

function placeSlots(doc) {
  for (const slot of doc.slots.values()) placeSlot(doc, slot);
}

// Page `index`'s slot, laid out now if it was not.
function slotFor(doc, index) {
  let slot = doc.slots.get(index);
  if (slot) return slot;
  slot = layOutPage(doc, index);
  doc.slots.set(index, slot);
  insertInOrder(doc, slot);
  if (doc.unreadable.has(index)) slot.status = FAILED;
  else readPage(doc, index);
  return slot;
}

// Pages stand in the document in page order, so that later pages paint over
// earlier ones as they do in a column.
function insertInOrder(doc, slot) {
  let next = null;
  for (const other of doc.slots.values()) {
    if (other.index > slot.index && (next === null || other.index < next.index)) next = other;
  }
  els.pages.insertBefore(slot.pageEl, next?.pageEl ?? null);
}

// Builds page `index`'s element, canvas and layer at its place in the column.
// The canvas holds no pixels until the page is drawn.
function layOutPage(doc, index) {
  const pageEl = document.createElement('div');
  pageEl.className = 'page';
  pageEl.dataset.pageNumber = String(index + 1);
  const canvas = blankCanvas();
  pageEl.append(canvas);
  const layer = document.createElement('div');
  layer.className = 'layer';
  makePageReachable(layer, index + 1);
  pageEl.append(layer);
  const slot = {
    index,
    // PDF.js's page, once read.
    page: null,
    pageEl,
    canvas,
    layer,
    renderScale: 0,
    previewScale: null,
    atScreenResolution: false,
    status: BLANK,
    // Whether the page shows its quick drawing (while its sharp one is made).
    quickShown: false,
    task: null,
    // Continues the page's drawing when it was paused for a page before it
    // in the drawing order.
    resume: null,
    // This page's own last sharp drawing time, once it has been drawn.
    sharpDrawingMs: null,
  };
  placeSlot(doc, slot);
  return slot;
}

// Puts a page at its place in the viewport. In a squeezed column a page
// beyond the column's ends (one far from the view that holds annotations) waits
// above the viewport's content, where it takes no room.
function placeSlot(doc, slot) {
  const { layout } = doc;
  const { pageEl, canvas } = slot;
  const height = pageHeight(layout, slot.index);
  const cssWidth = `${layout.fitWidth}px`;
  const cssHeight = `${height}px`;
  const origin = doc.origin;
  let top = origin + pageTop(layout, slot.index) - doc.offset;
  if (doc.squeezed && (top + height < 0 || top > origin + MAX_COLUMN_PX)) top = -height - origin;
  pageEl.style.top = `${top}px`;
  pageEl.style.width = cssWidth;
  pageEl.style.height = cssHeight;
  canvas.style.width = cssWidth;
  canvas.style.height = cssHeight;
}

// Gives a laid-out page PDF.js's page, which lets it be drawn.
function attachPage(doc, slot, page) {
  const base = pageSizePt(doc.layout, slot.index);
  const scale = doc.fitWidth / base.width;
  slot.page = page;
  slot.renderScale = canvasScaleWithinBudget(base, scale * doc.pixelRatio, slot.index + 1);
  slot.previewScale = slot.renderScale > scale ? scale : null;
  // Reduced for the memory budget, the sharp drawing is enlarged on screen;
  // otherwise its pixels are the screen's own.
  slot.atScreenResolution = slot.renderScale === scale * doc.pixelRatio;
  if (slot.renderScale === 0) slot.status = FAILED;
}

function blankCanvas(cssWidth = '', cssHeight = '') {
  const canvas = document.createElement('canvas');
  canvas.width = 0;
  canvas.height = 0;
  canvas.style.width = cssWidth;
  canvas.style.height = cssHeight;
  return canvas;
}

// Lays out the pages within KEEP_MARGIN_SCREENS of the view and lets go of
// those beyond, save those holding annotations: an annotation lives in its page's layer.
function layOutNearView(doc, band) {
  const range = pagesBetween(doc.layout, band.top, band.bottom);
  const near = (index) => range !== null && index >= range[0] && index <= range[1];
  for (const slot of doc.slots.values()) {
    if (!near(slot.index) && slot.layer.childElementCount === 0) removeSlot(doc, slot);
  }
  if (range === null) return;
  // Nearest the centre first: PDF.js answers in the order asked, and a page is
  // drawn once read.
  const indexes = Array.from({ length: range[1] - range[0] + 1 }, (_, i) => range[0] + i);
  indexes.sort((a, b) => pageDistance(doc, a, band.centre) - pageDistance(doc, b, band.centre));
  for (const index of indexes) slotFor(doc, index);
}

function removeSlot(doc, slot) {
  if (doc.painted.has(slot)) releaseSlot(doc, slot);
  slot.pageEl.remove();
  doc.slots.delete(slot.index);
}

// The visible area of the viewport widened by `screens` screen heights above
// and below, in the column's coordinates.
function viewBand(doc, screens) {
  const { clientHeight } = els.viewport;
  const top = viewTopInColumn(doc);
  return {
    top: top - screens * clientHeight,
    bottom: top + (screens + 1) * clientHeight,
    centre: top + clientHeight / 2,
  };
}

// The laid-out pages overlapping the band, in page order.
function slotsInBand(doc, band) {
  const range = pagesBetween(doc.layout, band.top, band.bottom);
  if (range === null) return [];
  const found = [];
  for (let index = range[0]; index <= range[1]; index++) {
    const slot = doc.slots.get(index);
    if (slot) found.push(slot);
  }
  return found;
}

function pageDistance(doc, index, centre) {
  const { layout } = doc;
  return Math.abs(pageTop(layout, index) + pageHeight(layout, index) / 2 - centre);
}

// The pages that should hold pixels now: those near the view, nearest the
// centre first, no more than the cap.
function wantedSlots(doc) {
  const band = viewBand(doc, DRAW_MARGIN_SCREENS);
  return slotsInBand(doc, band)
    .map((slot) => ({ slot, distance: pageDistance(doc, slot.index, band.centre) }))
    .sort((a, b) => a.distance - b.distance)
    .slice(0, MAX_DRAWN_PAGES)
    .map(({ slot }) => slot);
}

function updateView(doc) {
  if (doc.closed) return;
  const keepBand = viewBand(doc, doc.opening ? 0 : KEEP_MARGIN_SCREENS);
  layOutNearView(doc, keepBand);
  const kept = new Set(slotsInBand(doc, keepBand));
  const wanted = new Set(wantedSlots(doc));
  for (const slot of doc.painted) {
    const leftMargin = slot.task !== null && !wanted.has(slot);
    if (leftMargin || !kept.has(slot)) releaseSlot(doc, slot);
  }
  drawNext(doc);
  hurryBlankPageInView(doc);
  settleViewWaiters(doc);
}

// When the view has moved onto a page whose drawing is running, its next turn
// comes before the engine paints the view with the page blank.
function hurryBlankPageInView(doc) {
  if (doc.active === null) return;
  const first = firstToDraw(doc, wantedSlots(doc));
  if (first?.rank === IN_VIEW_BLANK && first.slot.task === doc.active && drawsQuickly(doc, first.slot)) {
    hurryWaitingTurns();
  }
}

// Whether the page's drawing under way is expected to be done within
// UNBROKEN_DRAWING_MS: a quick drawing costs about a ratio squared less than
// a sharp one. A document's first drawing is expected to be.
function drawsQuickly(doc, slot) {
  const sharpMs = slot.sharpDrawingMs ?? doc.sharpDrawingMs ?? 0;
  const share = slot.status === PREVIEWING ? 1 / doc.pixelRatio ** 2 : 1;
  return sharpMs * share <= UNBROKEN_DRAWING_MS;
}

// Starts or resumes the drawing of the page first in the drawing order (see
// firstToDraw), unless one is running: one drawing runs at a time, and one
// under way pauses at its next turn when a page comes before it (see
// drawSlot). Once nothing is left to draw, spare canvases beyond a few are
// let go: a scroll releases about as many pages as it brings near the view.
function drawNext(doc) {
  if (doc.closed || doc.active !== null || doc.waitingForFrame) return;
  const wanted = wantedSlots(doc);
  const first = firstToDraw(doc, wanted);
  if (first === null) {
    freeSpareCanvases(doc, SPARE_CANVASES_KEPT);
    return;
  }
  const { slot, rank } = first;
  // Nothing starts while the first page is being read: a farther page's
  // drawing would hold it up once read, for longer than the read takes.
  if (slot.page === null) return;
  if (slot.resume !== null) {
    const { resume } = slot;
    slot.resume = null;
    doc.active = slot.task;
    if (rank === IN_VIEW_BLANK && drawsQuickly(doc, slot)) turnsBeforeNextFrame(resume);
    else resume();
    return;
  }
  makeRoomFor(doc, new Set(wanted));
  drawThenGoOn(doc, slot, rank <= IN_VIEW_QUICK && wantsPreview(doc, slot));
}

async function drawThenGoOn(doc, slot, preview) {
  const shown = await drawSlot(doc, slot, preview);
  settleViewWaiters(doc);
  // A sharp drawing keeps the thread for its whole draw, so the quick
  // picture would only reach the screen once it was done.
  if (shown && preview) {
    doc.waitingForFrame = true;
    await afterNextFrame();
    doc.waitingForFrame = false;
  }
  drawNext(doc);
}

// The drawing order: the pages in view that show nothing yet, then those in
// view showing only their quick drawing, then the pages ahead of the view in
// the way it last moved, then those behind it; nearest the view's centre
// first within each.
const IN_VIEW_BLANK = 0;
const IN_VIEW_QUICK = 1;
const AHEAD = 2;
const BEHIND = 3;

// The first wanted page in the drawing order with drawing left to do, and its
// rank, or null.
function firstToDraw(doc, wanted) {
  const band = viewBand(doc, 0);
  const inView = new Set(slotsInBand(doc, band));
  const rank = (slot) => {
    if (inView.has(slot)) return slot.quickShown ? IN_VIEW_QUICK : IN_VIEW_BLANK;
    const below = pageTop(doc.layout, slot.index) > band.centre;
    return below === doc.scrollingDown ? AHEAD : BEHIND;
  };
  // `wanted` is nearest the centre first, and the sort keeps that order
  // within a rank.
  const [first] = wanted
    .filter(needsDrawing)
    .map((slot) => ({ slot, rank: rank(slot) }))
    .sort((a, b) => a.rank - b.rank);
  return first ?? null;
}

// Whether the page lacks its sharp drawing, or has one under way.
function needsDrawing(slot) {
  return slot.status !== DRAWN && slot.status !== FAILED;
}

// Resolves in the task after the next frame, once what was drawn is painted,
// or after FRAME_WAIT_LIMIT_MS: a hidden window makes no frames.
function afterNextFrame() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, FRAME_WAIT_LIMIT_MS);
  });
}

// Keeps the canvases holding pixels under the cap: when none is spare and the
// cap is reached, the farthest unwanted page gives its canvas up, or else the
// farthest paused drawing out of view is given up.
function makeRoomFor(doc, wanted) {
  if (doc.spareCanvases.length > 0 || doc.canvasesWithPixels < MAX_DRAWN_PAGES) return;
  const centre = viewBand(doc, 0).centre;
  const inView = new Set(slotsInBand(doc, viewBand(doc, 0)));
  const farthest = (slots) =>
    slots.sort((a, b) => pageDistance(doc, b.index, centre) - pageDistance(doc, a.index, centre))[0];
  const painted = [...doc.painted];
  const spare =
    farthest(painted.filter((slot) => !wanted.has(slot) && slot.task === null)) ??
    farthest(painted.filter((slot) => slot.resume !== null && !inView.has(slot)));
  if (spare) releaseSlot(doc, spare);
}

// On high-density screens a page drawn at full resolution takes several times
// longer than at one canvas pixel per CSS pixel, so a page in view that shows
// nothing yet, and whose sharp drawing would come late, gets that quick,
// softer drawing first; the sharp one follows.
function wantsPreview(doc, slot) {
  if (slot.previewScale === null || slot.status !== BLANK) return false;
  // Before any page of the document is drawn its cost is unknown: the first
  // pages get the quick drawing, as a heavy page would need it. Not in a
  // document mostly of JPEG pictures: both drawings wait for the same
  // decoding, which PDF.js then keeps for the sharp one, so the quick drawing
  // would show no sooner and make the sharp one later.
  const unknown = doc.mostlyJpeg ? 0 : Infinity;
  const expected = slot.sharpDrawingMs ?? doc.sharpDrawingMs ?? unknown;
  return expected > LATE_DRAWING_MS;
}

function noteSharpDrawing(doc, slot, ms) {
  slot.sharpDrawingMs = ms;
  doc.sharpDrawingMs = doc.sharpDrawingMs === null ? ms : doc.sharpDrawingMs + ESTIMATE_WEIGHT * (ms - doc.sharpDrawingMs);
}

// A sharp drawing goes into a detached canvas, a spare one of the same size
// when there is one, and takes the page's place once done: the page never
// shows a cleared or half-drawn canvas over its quick drawing. A quick drawing
// of a blank page is made in place instead, on a cleared canvas, so that it
// shows as it is drawn: the page is blank until then anyway. Before each of
// its turns the drawing pauses, keeping what it has drawn, when another page
// comes first in the drawing order and can be drawn; drawNext resumes it in
// its turn. Resolves to whether the drawing took the page's place.
async function drawSlot(doc, slot, preview) {
  const viewport = slot.page.getViewport({ scale: preview ? slot.previewScale : slot.renderScale });
  const inPlace = preview && slot.status === BLANK;
  const target = takeCanvas(doc, Math.floor(viewport.width), Math.floor(viewport.height), inPlace);
  if (inPlace) showDrawing(doc, slot, target, preview);
  doc.painted.add(slot);
  const task = slot.page.render({ canvas: target, canvasContext: drawingContext(target), viewport });
  slot.task = task;
  slot.status = preview ? PREVIEWING : DRAWING;
  doc.active = task;
  // The time spent drawing, paused time left out.
  const clock = { ms: 0, since: performance.now() };
  task.onContinue = (proceed) => {
    if (slot.task !== task) return;
    const first = firstToDraw(doc, wantedSlots(doc));
    if (!first || first.slot === slot || first.slot.page === null) {
      const drawnMs = clock.ms + performance.now() - clock.since;
      const unbroken =
        first?.slot === slot &&
        first.rank === IN_VIEW_BLANK &&
        drawnMs < UNBROKEN_DRAWING_MS &&
        drawsQuickly(doc, slot);
      if (unbroken) turnsBeforeNextFrame(proceed);
      else proceed();
      return;
    }
    clock.ms += performance.now() - clock.since;
    slot.resume = () => {
      clock.since = performance.now();
      proceed();
    };
    doc.active = null;
    drawNext(doc);
  };
  let held = inPlace ? null : target;
  let shown = false;
  try {
    await task.promise;
    if (slot.task === task) {
      if (held) showDrawing(doc, slot, held, preview);
      held = null;
      shown = true;
      slot.status = preview ? PREVIEWED : DRAWN;
      slot.quickShown = preview;
      if (!preview) noteSharpDrawing(doc, slot, clock.ms + performance.now() - clock.since);
    }
  } catch (error) {
    // A task taken away from the slot was cancelled here, on purpose.
    if (slot.task === task) {
      console.error(error);
      releaseSlot(doc, slot);
      slot.status = FAILED;
      // A drawing that failed may have left its context in any state.
      const spare = doc.spareCanvases.indexOf(target);
      if (spare >= 0) doc.spareCanvases.splice(spare, 1);
      freeCanvas(doc, target);
      held = null;
    }
  } finally {
    if (slot.task === task) slot.task = null;
    if (doc.active === task) doc.active = null;
    // A closed document reuses nothing.
    if (held && doc.closed) freeCanvas(doc, held);
    else if (held) doc.spareCanvases.push(held);
  }
  return shown;
}

// An opaque context: the page is white under every drawing, and the engine
// composites an opaque canvas without blending it.
function drawingContext(canvas) {
  return canvas.getContext('2d', { alpha: false });
}

// A detached canvas of `width` × `height` pixels for a drawing. Reusing a spare
// canvas of another size reallocates its pixels, so a new one is made instead
// while the cap leaves room. PDF.js paints the whole canvas white before
// drawing, so a reused one is cleared only when `cleared` asks for it.
function takeCanvas(doc, width, height, cleared) {
  const { spareCanvases } = doc;
  const sameSize = spareCanvases.findIndex((canvas) => canvas.width === width && canvas.height === height);
  if (sameSize >= 0) {
    const [canvas] = spareCanvases.splice(sameSize, 1);
    // Setting a canvas's size clears it, even to the size it has.
    if (cleared) canvas.width = width;
    return canvas;
  }
  let canvas;
  if (spareCanvases.length > 0 && doc.canvasesWithPixels >= MAX_DRAWN_PAGES) {
    canvas = spareCanvases.pop();
  } else {
    canvas = document.createElement('canvas');
    doc.canvasesWithPixels += 1;
  }
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function freeCanvas(doc, canvas) {
  canvas.width = 0;
  canvas.height = 0;
  doc.canvasesWithPixels -= 1;
}

// Frees the spare canvases beyond the `kept` last set aside.
function freeSpareCanvases(doc, kept = 0) {
  const { spareCanvases } = doc;
  for (const canvas of spareCanvases.splice(0, Math.max(0, spareCanvases.length - kept))) freeCanvas(doc, canvas);
}

// Puts `drawing` in the page's place in one step; the picture it replaces, if
// any, becomes spare.
function showDrawing(doc, slot, drawing, preview) {
  drawing.style.width = slot.canvas.style.width;
  drawing.style.height = slot.canvas.style.height;
  // Scaled up without smoothing, the quick drawing costs each frame a plain
  // pixel doubling instead of a filtered enlargement. A sharp drawing at the
  // screen's resolution fills the page pixel for pixel (to within the last
  // row): without smoothing the engine copies it instead of resampling it at
  // every repaint, which at pixel ratio 2 cost more than painting the rest of
  // the view.
  drawing.style.imageRendering = preview || slot.atScreenResolution ? 'pixelated' : '';
  const previous = slot.canvas;
  previous.replaceWith(drawing);
  slot.canvas = drawing;
  if (previous.width > 0) doc.spareCanvases.push(previous);
}

// Stops the page's drawing if any and takes its picture off: the page stays
// laid out, blank, and is drawn again when wanted. Its canvas becomes spare.
function releaseSlot(doc, slot) {
  const { task } = slot;
  slot.task = null;
  slot.resume = null;
  task?.cancel();
  slot.status = BLANK;
  slot.quickShown = false;
  const { canvas } = slot;
  if (canvas.width > 0) {
    slot.canvas = blankCanvas(canvas.style.width, canvas.style.height);
    canvas.replaceWith(slot.canvas);
    doc.spareCanvases.push(canvas);
  }
  doc.painted.delete(slot);
  slot.page?.cleanup();
}

// Resolves once every page in view shows a drawing in one of `shown` states,
// or failed, or the document was closed.
function viewShown(doc, shown = [DRAWN]) {
  return new Promise((resolve) => {
    doc.viewWaiters.push({ shown, resolve });
    settleViewWaiters(doc);
  });
}

function settleViewWaiters(doc) {
  if (doc.viewWaiters.length === 0) return;
  let visible = [];
  if (!doc.closed) {
    const wanted = new Set(wantedSlots(doc));
    visible = slotsInBand(doc, viewBand(doc, 0)).filter((slot) => wanted.has(slot));
  }
  doc.viewWaiters = doc.viewWaiters.filter(({ shown, resolve }) => {
    const settled = visible.every((slot) => slot.status === FAILED || shown.includes(slot.status));
    if (settled) resolve();
    return !settled;
  });
}

// A later open takes over: the earlier document stops drawing, lets go of its
// listeners and its worker-side document.
function closeActiveDocument() {
  const doc = activeDocument;
  if (!doc) return;
  activeDocument = null;
  doc.closed = true;
  doc.listeners.abort();
  for (const slot of doc.painted) {
    const { task } = slot;
    slot.task = null;
    task?.cancel();
  }
  // Canvases still being drawn into are freed when their cancelled drawing ends.
  freeSpareCanvases(doc);
  settleViewWaiters(doc);
  tearDown(doc.loadingTask);
  forgetPageImages();
}
