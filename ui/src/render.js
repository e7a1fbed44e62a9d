// PDF.js build and worker come from the same folder; switch both lines together
// (for instance to pdfjs-dist/legacy/build/) when the web view lacks a feature.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/build/pdf.mjs';
import pdfWorkerUrl from './pdf-worker.js?worker&url';
import { els, state } from './state.js';
import { startWarmUp } from './warmup.js';

const VIEWPORT_SIDE_PADDING = 48;
const MAX_PAGE_WIDTH = 1000;
// A viewport narrower than its padding leaves no width to fit; pages are still
// laid out, 1 px wide, instead of failing the open.
const MIN_PAGE_WIDTH = 1;
// Pages are drawn once they come within this many screens of the visible area,
// and keep their pixels until they are farther than KEEP_MARGIN_SCREENS, so
// that small scrolls back and forth do not redraw them.
const DRAW_MARGIN_SCREENS = 1;
const KEEP_MARGIN_SCREENS = 2;
// Canvases holding pixels at once, whatever the page count: at a ratio of 2 a
// 1000 px wide Letter page takes about 20 MB.
const MAX_DRAWN_PAGES = 12;
// Page sizes after the first are read this many at a time, so the worker can
// still serve the first pages' drawing in between.
const SIZE_BATCH = 32;

export function initPdfWorker() {
  GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
  // Started now rather than at the first open, which then shows its first page
  // sooner; every document shares it.
  GlobalWorkerOptions.workerPort = new Worker(pdfWorkerUrl, { type: 'module' });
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
// holds its render task.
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
  const load = { loadingTask: null, pdf: null, discarded: false };
  pendingLoad = load;
  stopWarmUp();
  try {
    await workerTeardown;
    if (load.discarded) throw new RenderSupersededError();
    // PDF.js hands the buffer it gets to its worker; the copy keeps the bytes whole for saving.
    load.loadingTask = getDocument({ data: bytes.slice() });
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

// First the pages that fill the view, drawn before the other sizes are read so
// that the first page shows as soon as it can; then the rest, a batch at a time.
async function layOutPages(doc, pdf) {
  const appendRange = async (first, last) => {
    const pages = await Promise.allSettled(pageNumbers(first, last).map((number) => pdf.getPage(number)));
    throwIfClosed(doc);
    appendPages(doc, pages);
  };
  let next = 1;
  for (; next <= pdf.numPages && !viewFilled(doc); next += 1) await appendRange(next, next);
  await viewDrawn(doc);
  throwIfClosed(doc);
  for (; next <= pdf.numPages; next += SIZE_BATCH) {
    await appendRange(next, Math.min(next + SIZE_BATCH - 1, pdf.numPages));
  }
  await viewDrawn(doc);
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
    } else {
      console.error(outcome.reason);
      const { pw: width, ph: height } = doc.slots.at(-1).pageView;
      slot = layOutPage(null, { width, height }, doc.fitWidth, doc.pixelRatio);
      slot.status = FAILED;
    }
    fragment.append(slot.pageEl);
    doc.slots.push(slot);
    state.pageViews.push(slot.pageView);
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

  const pageEl = document.createElement('div');
  pageEl.className = 'page';
  pageEl.style.width = cssWidth;
  pageEl.style.height = cssHeight;

  const canvas = document.createElement('canvas');
  canvas.width = 0;
  canvas.height = 0;
  canvas.style.width = cssWidth;
  canvas.style.height = cssHeight;
  pageEl.append(canvas);

  const layer = document.createElement('div');
  layer.className = 'layer';
  pageEl.append(layer);

  return {
    page,
    pageEl,
    canvas,
    renderScale: scale * pixelRatio,
    previewScale: pixelRatio > 1 ? scale : null,
    pageView: { layer, pw: base.width, ph: base.height },
    status: BLANK,
    task: null,
  };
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

// Draws the wanted pages one at a time, re-reading the view after each.
async function drawWantedPages(doc) {
  if (doc.pumping) return;
  doc.pumping = true;
  try {
    for (;;) {
      if (doc.closed) return;
      const wanted = wantedSlots(doc);
      const next = nextDrawing(doc, wanted);
      if (!next) return;
      if (!doc.painted.has(next.slot)) makeRoomFor(doc, new Set(wanted));
      await drawSlot(doc, next.slot, next.preview);
      settleViewWaiters(doc);
    }
  } finally {
    doc.pumping = false;
  }
}

// Keeps the painted canvases under the cap by releasing the farthest unwanted ones.
function makeRoomFor(doc, wanted) {
  const centre = viewBand(0).centre;
  const spare = [...doc.painted]
    .filter((slot) => !wanted.has(slot))
    .sort((a, b) => distanceFromCentre(b, centre) - distanceFromCentre(a, centre));
  while (doc.painted.size >= MAX_DRAWN_PAGES && spare.length > 0) releaseSlot(doc, spare.shift());
}

// On high-density screens a page drawn at full resolution takes several times
// longer than at one canvas pixel per CSS pixel, so pages in view that show
// nothing yet get that quick, softer drawing first; the sharp one follows.
function nextDrawing(doc, wanted) {
  const inView = new Set(slotsInBand(doc, viewBand(0)));
  const blank = wanted.find((slot) => inView.has(slot) && wantsPreview(slot));
  if (blank) return { slot: blank, preview: true };
  const slot = wanted.find((candidate) => candidate.status === BLANK || candidate.status === PREVIEWED);
  return slot && { slot, preview: false };
}

function wantsPreview(slot) {
  return slot.previewScale !== null && slot.status === BLANK;
}

async function drawSlot(doc, slot, preview) {
  const viewport = slot.page.getViewport({ scale: preview ? slot.previewScale : slot.renderScale });
  // A preview stays on screen until the sharp drawing is ready to replace it.
  const target = slot.status === PREVIEWED && !preview ? document.createElement('canvas') : slot.canvas;
  target.width = Math.floor(viewport.width);
  target.height = Math.floor(viewport.height);
  // Scaled up without smoothing, the quick drawing costs each frame a plain
  // pixel doubling instead of a filtered enlargement.
  if (preview) slot.canvas.style.imageRendering = 'pixelated';
  doc.painted.add(slot);
  const task = slot.page.render({ canvas: target, canvasContext: target.getContext('2d'), viewport });
  slot.task = task;
  slot.status = preview ? PREVIEWING : DRAWING;
  try {
    await task.promise;
    if (slot.task === task) {
      if (target !== slot.canvas) showDrawing(target, slot.canvas);
      slot.status = preview ? PREVIEWED : DRAWN;
      if (!preview) slot.canvas.style.imageRendering = '';
    }
  } catch (error) {
    // A task taken away from the slot was cancelled here, on purpose.
    if (slot.task === task) {
      console.error(error);
      releaseSlot(doc, slot);
      slot.status = FAILED;
    }
  } finally {
    if (slot.task === task) slot.task = null;
    if (target !== slot.canvas) {
      target.width = 0;
      target.height = 0;
    }
  }
}

// Resizing clears the canvas; copying in the same task leaves no blank frame.
function showDrawing(drawing, canvas) {
  canvas.width = drawing.width;
  canvas.height = drawing.height;
  canvas.getContext('2d').drawImage(drawing, 0, 0);
}

// Stops the page's drawing if any and frees its canvas's pixels; the page
// stays laid out, blank, and is drawn again when wanted.
function releaseSlot(doc, slot) {
  const { task } = slot;
  slot.task = null;
  task?.cancel();
  slot.status = BLANK;
  slot.canvas.style.imageRendering = '';
  slot.canvas.width = 0;
  slot.canvas.height = 0;
  doc.painted.delete(slot);
  slot.page.cleanup();
}

function viewDrawn(doc) {
  return new Promise((resolve) => {
    doc.viewWaiters.push(resolve);
    settleViewWaiters(doc);
  });
}

function settleViewWaiters(doc) {
  if (doc.viewWaiters.length === 0) return;
  if (!doc.closed) {
    const wanted = new Set(wantedSlots(doc));
    const visible = slotsInBand(doc, viewBand(0)).filter((slot) => wanted.has(slot));
    if (!visible.every((slot) => slot.status === DRAWN || slot.status === FAILED)) return;
  }
  doc.viewWaiters.splice(0).forEach((resolve) => resolve());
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
  settleViewWaiters(doc);
  tearDown(doc.loadingTask);
}
