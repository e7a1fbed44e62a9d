// PDF.js build and worker come from the same folder; switch both lines together
// (for instance to pdfjs-dist/legacy/build/) when the web view lacks a feature.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/build/pdf.mjs';
import pdfWorkerUrl from './pdf-worker.js?worker&url';
import { els, state } from './state.js';
import './drawing-turns.js';
import { canvasScaleWithinBudget, pagesToLayOut, PDF_MEMORY_OPTIONS } from './memory-budget.js';
import { decodeForWorker, forgetPageImages } from './page-images.js';
import { makePageReachable } from './keyboard.js';
import { isMostlyJpeg } from './picture-share.js';
import { cutInflateBombs } from './stream-budget.js';
import { startWarmUp } from './warmup.js';

const VIEWPORT_SIDE_PADDING = 48;
const MAX_PAGE_WIDTH = 1000;
// A viewport narrower than its padding leaves no width to fit; pages are still
// laid out, 1 px wide, instead of failing the open.
const MIN_PAGE_WIDTH = 1;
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
// screen. The result goes to showPdf or to discardPdf. Throws PDF.js's error,
// or RenderSupersededError when a later parse has abandoned this one.
export async function parsePdf(bytes) {
  if (pendingLoad) discardPdf(pendingLoad);
  const load = { loadingTask: null, pdf: null, discarded: false, mostlyJpeg: false };
  pendingLoad = load;
  stopWarmUp();
  try {
    await workerTeardown;
    if (load.discarded) throw new RenderSupersededError();
    // PDF.js hands the buffer it gets to its worker; the copy keeps the bytes whole for saving.
    const data = await cutInflateBombs(bytes.slice());
    if (load.discarded) throw new RenderSupersededError();
    load.mostlyJpeg = isMostlyJpeg(data);
    load.loadingTask = getDocument({ data, ...PDF_MEMORY_OPTIONS });
    load.pdf = await load.loadingTask.promise;
    // A document whose first page cannot be read has nothing to show.
    if (load.pdf.numPages > 0) await load.pdf.getPage(1);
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

// Replaces the pages on screen with those of a parsed document: lays every page
// out and draws the ones in view; the others are drawn as they come near the
// visible area and lose their pixels again when far from it. Resolves once
// every page is laid out and those in view are drawn; rejects with
// RenderSupersededError when a later document has replaced this one meanwhile.
export async function showPdf(load) {
  if (load.discarded) throw new RenderSupersededError();
  if (pendingLoad === load) pendingLoad = null;
  closeActiveDocument();
  els.pages.replaceChildren();
  state.pageViews = [];
  const doc = {
    loadingTask: load.loadingTask,
    slots: [],
    painted: new Set(),
    pumping: false,
    closed: false,
    viewWaiters: [],
    listeners: new AbortController(),
    pixelRatio: window.devicePixelRatio || 1,
    fitWidth: fittedPageWidth(),
    // Canvases taken off pages that lost their drawing, kept detached with
    // their pixels so that the next drawing reuses that memory instead of
    // having a fresh buffer allocated and cleared.
    spareCanvases: [],
    // Canvases holding pixels: on pages, being drawn and spare.
    canvasesWithPixels: 0,
    // Running estimate of a sharp drawing's time in this document; null until
    // one is done.
    sharpDrawingMs: null,
    // Set while the sizes after the first pages are read.
    layingOut: null,
    // Whether most of the document's bytes are JPEG pictures, as in a scan.
    mostlyJpeg: load.mostlyJpeg,
  };
  activeDocument = doc;
  const update = () => updateDrawing(doc);
  els.viewport.addEventListener('scroll', update, { passive: true, signal: doc.listeners.signal });
  window.addEventListener('resize', update, { signal: doc.listeners.signal });
  await layOutPages(doc, load.pdf);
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

// First the pages that fill the view, each shown with its first drawing
// before the other sizes are read, so that the first page shows as soon as it
// can; then the rest, asked for at once (the worker then never waits on the
// page between answers) and laid out in one step, which costs the engine one
// repaint of the view instead of one per part. Until every page is laid out no
// other drawing starts: at pixel ratio 2, the first page's sharp drawing
// running alongside made reading the sizes take twice as long.
async function layOutPages(doc, pdf) {
  const pageCount = pagesToLayOut(pdf.numPages);
  const appendPagesOf = async (requests) => {
    const pages = await Promise.allSettled(requests);
    throwIfClosed(doc);
    appendPages(doc, pages);
  };
  let laidOut;
  doc.layingOut = new Promise((resolve) => (laidOut = resolve));
  try {
    let next = 1;
    for (; next <= pageCount && !viewFilled(doc); next += 1) await appendPagesOf([pdf.getPage(next)]);
    await viewShown(doc);
    throwIfClosed(doc);
    await appendPagesOf(pageNumbers(next, pageCount).map((number) => pdf.getPage(number)));
  } finally {
    doc.layingOut = null;
    laidOut();
  }
  await viewShown(doc, [DRAWN]);
  throwIfClosed(doc);
}

function viewFilled(doc) {
  const last = doc.slots.at(-1);
  return last !== undefined && last.pageEl.offsetTop + last.pageEl.offsetHeight >= viewBand(0).bottom;
}

function pageNumbers(first, last) {
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}

// Pages as PDF.js handed them out, or its refusals. A page it cannot read is
// laid out at the size of the page before it and stays blank: the document is
// already on screen, and the pages that can be read stay usable.
function appendPages(doc, outcomes) {
  const fragment = document.createDocumentFragment();
  for (const outcome of outcomes) {
    let slot;
    if (outcome.status === 'fulfilled') {
      const page = outcome.value;
      const { width, height } = page.getViewport({ scale: 1 });
      slot = layOutPage(page, { width, height }, doc.fitWidth, doc.pixelRatio);
      if (slot.renderScale === 0) slot.status = FAILED;
    } else {
      console.error(outcome.reason);
      const { pw: width, ph: height } = doc.slots.at(-1).pageView;
      slot = layOutPage(null, { width, height }, doc.fitWidth, doc.pixelRatio);
      slot.status = FAILED;
    }
    fragment.append(slot.pageEl);
    doc.slots.push(slot);
    state.pageViews.push(slot.pageView);
    makePageReachable(slot.pageView.layer, state.pageViews.length);
  }
  els.pages.append(fragment);
  updateDrawing(doc);
}

// Builds a page's element, canvas and layer at the fitted width for a page of
// `base` points. The canvas holds no pixels until the page is drawn.
function layOutPage(page, base, fitWidth, pixelRatio) {
  const scale = fitWidth / base.width;
  const cssWidth = `${base.width * scale}px`;
  const cssHeight = `${base.height * scale}px`;
  // A page PDF.js could not read is never drawn.
  const renderScale = page ? canvasScaleWithinBudget(base, scale * pixelRatio, page.pageNumber) : 0;

  const pageEl = document.createElement('div');
  pageEl.className = 'page';
  pageEl.style.width = cssWidth;
  pageEl.style.height = cssHeight;

  const canvas = blankCanvas(cssWidth, cssHeight);
  pageEl.append(canvas);

  const layer = document.createElement('div');
  layer.className = 'layer';
  pageEl.append(layer);

  return {
    page,
    pageEl,
    canvas,
    renderScale,
    previewScale: renderScale > scale ? scale : null,
    // Reduced for the memory budget, the sharp drawing is enlarged on screen;
    // otherwise its pixels are the screen's own.
    atScreenResolution: renderScale === scale * pixelRatio,
    pageView: { layer, pw: base.width, ph: base.height },
    status: BLANK,
    task: null,
    // This page's own last sharp drawing time, once it has been drawn.
    sharpDrawingMs: null,
  };
}

function blankCanvas(cssWidth, cssHeight) {
  const canvas = document.createElement('canvas');
  canvas.width = 0;
  canvas.height = 0;
  canvas.style.width = cssWidth;
  canvas.style.height = cssHeight;
  return canvas;
}

// The visible area of the viewport widened by `screens` screen heights above
// and below, in the viewport's content coordinates.
function viewBand(screens) {
  const { scrollTop, clientHeight } = els.viewport;
  return {
    top: scrollTop - screens * clientHeight,
    bottom: scrollTop + (screens + 1) * clientHeight,
    centre: scrollTop + clientHeight / 2,
  };
}

// Pages overlapping the band, found by bisection since pages stand in order.
function slotsInBand(doc, band) {
  const { slots } = doc;
  let low = 0;
  let high = slots.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    const { offsetTop, offsetHeight } = slots[middle].pageEl;
    if (offsetTop + offsetHeight < band.top) low = middle + 1;
    else high = middle;
  }
  const found = [];
  for (let i = low; i < slots.length && slots[i].pageEl.offsetTop <= band.bottom; i++) {
    found.push(slots[i]);
  }
  return found;
}

function distanceFromCentre(slot, centre) {
  const { offsetTop, offsetHeight } = slot.pageEl;
  return Math.abs(offsetTop + offsetHeight / 2 - centre);
}

// The pages that should hold pixels now: those near the view, nearest the
// centre first, no more than the cap.
function wantedSlots(doc) {
  const band = viewBand(DRAW_MARGIN_SCREENS);
  return slotsInBand(doc, band)
    .map((slot) => ({ slot, distance: distanceFromCentre(slot, band.centre) }))
    .sort((a, b) => a.distance - b.distance)
    .slice(0, MAX_DRAWN_PAGES)
    .map(({ slot }) => slot);
}

function updateDrawing(doc) {
  if (doc.closed) return;
  const kept = new Set(slotsInBand(doc, viewBand(KEEP_MARGIN_SCREENS)));
  const wanted = new Set(wantedSlots(doc));
  for (const slot of doc.painted) {
    const leftMargin = slot.task !== null && !wanted.has(slot);
    if (leftMargin || !kept.has(slot)) releaseSlot(doc, slot);
  }
  drawWantedPages(doc);
  settleViewWaiters(doc);
}

// Draws the wanted pages one at a time, re-reading the view after each. Once
// nothing is left to draw, spare canvases beyond a few are let go: a scroll
// releases about as many pages as it brings near the view, so a few suffice.
async function drawWantedPages(doc) {
  if (doc.pumping) return;
  doc.pumping = true;
  try {
    for (;;) {
      if (doc.closed) return;
      const wanted = wantedSlots(doc);
      const next = nextDrawing(doc, wanted);
      if (!next) {
        freeSpareCanvases(doc, SPARE_CANVASES_KEPT);
        return;
      }
      if (doc.layingOut && !isFirstDrawingInView(doc, next.slot)) {
        await doc.layingOut;
        continue;
      }
      makeRoomFor(doc, new Set(wanted));
      await drawSlot(doc, next.slot, next.preview);
      settleViewWaiters(doc);
      // A sharp drawing keeps the thread for its whole draw, so the quick
      // picture would only reach the screen once it was done.
      if (next.preview) await afterNextFrame();
    }
  } finally {
    doc.pumping = false;
  }
}

// Resolves in the task after the next frame, once what was drawn is painted,
// or after FRAME_WAIT_LIMIT_MS: a hidden window makes no frames.
function afterNextFrame() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, FRAME_WAIT_LIMIT_MS);
  });
}

// While the pages are being laid out only the pages in view get drawn, and
// only once each: the quick drawing where they want one, the sharp one where not.
function isFirstDrawingInView(doc, slot) {
  return slot.status === BLANK && slotsInBand(doc, viewBand(0)).includes(slot);
}

// Keeps the canvases holding pixels under the cap: when none is spare and the
// cap is reached, the farthest unwanted page gives its canvas up.
function makeRoomFor(doc, wanted) {
  if (doc.spareCanvases.length > 0 || doc.canvasesWithPixels < MAX_DRAWN_PAGES) return;
  const centre = viewBand(0).centre;
  const spare = [...doc.painted]
    .filter((slot) => !wanted.has(slot) && slot.task === null)
    .sort((a, b) => distanceFromCentre(b, centre) - distanceFromCentre(a, centre));
  if (spare.length > 0) releaseSlot(doc, spare[0]);
}

// On high-density screens a page drawn at full resolution takes several times
// longer than at one canvas pixel per CSS pixel, so pages in view that show
// nothing yet, and whose sharp drawing would come late, get that quick, softer
// drawing first; the sharp one follows.
function nextDrawing(doc, wanted) {
  const inView = new Set(slotsInBand(doc, viewBand(0)));
  const blank = wanted.find((slot) => inView.has(slot) && wantsPreview(doc, slot));
  if (blank) return { slot: blank, preview: true };
  const slot = wanted.find((candidate) => candidate.status === BLANK || candidate.status === PREVIEWED);
  return slot && { slot, preview: false };
}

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
// shows as it is drawn: the page is blank until then anyway.
async function drawSlot(doc, slot, preview) {
  const viewport = slot.page.getViewport({ scale: preview ? slot.previewScale : slot.renderScale });
  const inPlace = preview && slot.status === BLANK;
  const target = takeCanvas(doc, Math.floor(viewport.width), Math.floor(viewport.height), inPlace);
  if (inPlace) showDrawing(doc, slot, target, preview);
  doc.painted.add(slot);
  const task = slot.page.render({ canvas: target, canvasContext: drawingContext(target), viewport });
  slot.task = task;
  slot.status = preview ? PREVIEWING : DRAWING;
  const started = performance.now();
  let held = inPlace ? null : target;
  try {
    await task.promise;
    if (slot.task === task) {
      if (held) showDrawing(doc, slot, held, preview);
      held = null;
      slot.status = preview ? PREVIEWED : DRAWN;
      if (!preview) noteSharpDrawing(doc, slot, performance.now() - started);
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
    // A closed document reuses nothing.
    if (held && doc.closed) freeCanvas(doc, held);
    else if (held) doc.spareCanvases.push(held);
  }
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
  task?.cancel();
  slot.status = BLANK;
  const { canvas } = slot;
  if (canvas.width > 0) {
    slot.canvas = blankCanvas(canvas.style.width, canvas.style.height);
    canvas.replaceWith(slot.canvas);
    doc.spareCanvases.push(canvas);
  }
  doc.painted.delete(slot);
  slot.page.cleanup();
}

// Resolves once every page in view shows a drawing in one of `shown` states,
// or failed, or the document was closed.
function viewShown(doc, shown = [PREVIEWED, DRAWN]) {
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
    visible = slotsInBand(doc, viewBand(0)).filter((slot) => wanted.has(slot));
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
