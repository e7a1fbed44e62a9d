// PDF.js build and worker come from the same folder; switch both lines together
// (for instance to pdfjs-dist/legacy/build/) when the web view lacks a feature.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/build/pdf.mjs';
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { releaseAnnotation } from './annotations.js';
import { canvasScaleWithinBudget, pagesToLayOut, PDF_MEMORY_OPTIONS } from './memory-budget.js';
import { invoke } from './bridge.js';
import { showOpenDialog } from './dialogs.js';
import { loadProject } from './project.js';
import { documentOpened } from './recovery.js';
import { baseName, els, isProjectPath, state } from './state.js';
import { enableControls, errorText, showStatus } from './status.js';
import { cutInflateBombs } from './stream-budget.js';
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

// Raised in an open whose rendering a later open has taken over; that open
// ends without a notice.
export class RenderSupersededError extends Error {
  name = 'RenderSupersededError';
}

let renderGeneration = 0;
let activeDocument = null;
// PDF.js refuses to open a document on the shared worker while an earlier one
// is still being torn down there.
let workerTeardown = Promise.resolve();
let warmUp = null;

export async function openFile() {
  try {
    const path = await showOpenDialog({
      multiple: false,
      filters: [{ name: 'PDF or Folvane Project', extensions: ['pdf', 'folvane'] }],
    });
    if (typeof path !== 'string' || path === '') return;
    if (isProjectPath(path)) {
      await loadProject(path);
    } else {
      await loadPdf(path);
    }
  } catch (error) {
    if (error instanceof RenderSupersededError) return;
    console.error(error);
    showStatus(`Could not open: ${errorText(error)}`, 'error');
  }
}

export async function loadPdf(path) {
  const contents = await invoke('read_file', { path });
  state.pdfBytes = new Uint8Array(contents);
  state.pdfPath = path;
  await renderDocument(state.pdfBytes);
  els.docName.textContent = baseName(path);
  enableControls();
  showStatus('PDF loaded — add text or images, then Save As.');
  documentOpened();
}

// Lays every page out and draws the ones in view; the others are drawn as they
// come near the visible area and lose their pixels again when far from it.
export async function renderDocument(bytes) {
  const generation = ++renderGeneration;
  closeActiveDocument();
  clearEditor();
  try {
    await openAndLayOut(bytes, generation);
  } catch (error) {
    if (generation !== renderGeneration) throw new RenderSupersededError();
    throw error;
  }
}

function clearEditor() {
  state.annotations.forEach(releaseAnnotation);
  els.pages.replaceChildren();
  state.pageViews = [];
  state.annotations = [];
  state.selection = null;
}

function throwIfSuperseded(generation) {
  if (generation !== renderGeneration) throw new RenderSupersededError();
}

async function openAndLayOut(bytes, generation) {
  const doc = {
    loadingTask: null,
    slots: [],
    painted: new Set(),
    pumping: false,
    closed: false,
    viewWaiters: [],
    listeners: new AbortController(),
  };
  activeDocument = doc;
  stopWarmUp();
  await workerTeardown;
  throwIfSuperseded(generation);
  // PDF.js hands the buffer it gets to its worker; the copy keeps pdfBytes whole.
  const data = await cutInflateBombs(bytes.slice());
  throwIfSuperseded(generation);
  doc.loadingTask = getDocument({ data, ...PDF_MEMORY_OPTIONS });
  const pdf = await doc.loadingTask.promise;
  throwIfSuperseded(generation);

  doc.pixelRatio = window.devicePixelRatio || 1;
  doc.fitWidth = fittedPageWidth();
  const update = () => updateDrawing(doc);
  els.viewport.addEventListener('scroll', update, { passive: true, signal: doc.listeners.signal });
  window.addEventListener('resize', update, { signal: doc.listeners.signal });
  await layOutPages(doc, pdf, generation);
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
async function layOutPages(doc, pdf, generation) {
  const pageCount = pagesToLayOut(pdf.numPages);
  const appendRange = async (first, last) => {
    const pages = await Promise.all(pageNumbers(first, last).map((number) => pdf.getPage(number)));
    throwIfSuperseded(generation);
    appendPages(doc, pages);
  };
  let next = 1;
  for (; next <= pageCount && !viewFilled(doc); next += 1) await appendRange(next, next);
  await viewDrawn(doc);
  throwIfSuperseded(generation);
  for (; next <= pageCount; next += SIZE_BATCH) {
    await appendRange(next, Math.min(next + SIZE_BATCH - 1, pageCount));
  }
  await viewDrawn(doc);
  throwIfSuperseded(generation);
}

function viewFilled(doc) {
  const last = doc.slots.at(-1);
  return last !== undefined && last.pageEl.offsetTop + last.pageEl.offsetHeight >= viewBand(0).bottom;
}

function pageNumbers(first, last) {
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}

function appendPages(doc, pages) {
  const fragment = document.createDocumentFragment();
  for (const page of pages) {
    const slot = layOutPage(page, doc.fitWidth, doc.pixelRatio);
    fragment.append(slot.pageEl);
    doc.slots.push(slot);
    state.pageViews.push(slot.pageView);
  }
  els.pages.append(fragment);
  updateDrawing(doc);
}

// Builds a page's element, canvas and layer at the fitted width. The canvas
// holds no pixels until the page is drawn.
function layOutPage(page, fitWidth, pixelRatio) {
  const base = page.getViewport({ scale: 1 });
  const scale = fitWidth / base.width;
  const cssWidth = `${base.width * scale}px`;
  const cssHeight = `${base.height * scale}px`;
  const renderScale = canvasScaleWithinBudget(base, scale * pixelRatio, page.pageNumber);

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
    renderScale,
    previewScale: renderScale > scale ? scale : null,
    pageView: { layer, pw: base.width, ph: base.height },
    task: null,
    previewed: false,
    drawn: false,
    failed: renderScale === 0,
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
    const leftMargin = slot.task && !wanted.has(slot);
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
  const slot = wanted.find((candidate) => !candidate.drawn && !candidate.failed);
  return slot && { slot, preview: false };
}

function wantsPreview(slot) {
  return slot.previewScale !== null && !slot.previewed && !slot.drawn && !slot.failed;
}

async function drawSlot(doc, slot, preview) {
  const viewport = slot.page.getViewport({ scale: preview ? slot.previewScale : slot.renderScale });
  // A preview stays on screen until the sharp drawing is ready to replace it.
  const target = slot.previewed && !preview ? document.createElement('canvas') : slot.canvas;
  target.width = Math.floor(viewport.width);
  target.height = Math.floor(viewport.height);
  // Scaled up without smoothing, the quick drawing costs each frame a plain
  // pixel doubling instead of a filtered enlargement.
  if (preview) slot.canvas.style.imageRendering = 'pixelated';
  doc.painted.add(slot);
  const task = slot.page.render({ canvas: target, canvasContext: target.getContext('2d'), viewport });
  slot.task = task;
  try {
    await task.promise;
    if (slot.task === task) {
      if (target !== slot.canvas) showDrawing(target, slot.canvas);
      if (preview) {
        slot.previewed = true;
      } else {
        slot.drawn = true;
        slot.canvas.style.imageRendering = '';
      }
    }
  } catch (error) {
    // A task taken away from the slot was cancelled here, on purpose.
    if (slot.task === task) {
      console.error(error);
      slot.failed = true;
      releaseSlot(doc, slot);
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
  slot.previewed = false;
  slot.drawn = false;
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
    if (!visible.every((slot) => slot.drawn || slot.failed)) return;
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
  const { loadingTask } = doc;
  // Tearing down a document that never finished opening can fail; nothing is left to undo.
  workerTeardown = workerTeardown.then(() => loadingTask?.destroy()).catch((error) => console.warn(error));
}
