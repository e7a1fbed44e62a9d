// PDF.js build and worker come from the same folder; switch both lines together
// (for instance to pdfjs-dist/legacy/build/) when the web view lacks a feature.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/build/pdf.mjs';
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { releaseAnnotation } from './annotations.js';
import { invoke } from './bridge.js';
import { showOpenDialog } from './dialogs.js';
import { loadProject } from './project.js';
import { baseName, els, isProjectPath, state } from './state.js';
import { enableControls, errorText, showStatus } from './status.js';

const VIEWPORT_SIDE_PADDING = 48;
const MAX_PAGE_WIDTH = 1000;
// A viewport narrower than its padding leaves no width to fit; pages are still
// laid out, 1 px wide, instead of failing the open.
const MIN_PAGE_WIDTH = 1;

export function initPdfWorker() {
  GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
}

// Raised in an open whose rendering a later open has taken over; that open
// ends without a notice.
export class RenderSupersededError extends Error {
  name = 'RenderSupersededError';
}

let renderGeneration = 0;
let activeLoadingTask = null;
let activeRenderTask = null;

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
}

export async function renderDocument(bytes) {
  const generation = ++renderGeneration;
  stopActiveDocument();
  clearEditor();
  try {
    await renderPages(bytes, generation);
  } catch (error) {
    if (generation !== renderGeneration) throw new RenderSupersededError();
    throw error;
  }
}

function stopActiveDocument() {
  activeRenderTask?.cancel();
  activeRenderTask = null;
  // Tearing down a document that never finished opening can fail; nothing is left to undo.
  activeLoadingTask?.destroy().catch((error) => console.warn(error));
  activeLoadingTask = null;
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

async function renderPages(bytes, generation) {
  // PDF.js hands the buffer it gets to its worker; the copy keeps pdfBytes whole.
  const loadingTask = getDocument({ data: bytes.slice() });
  activeLoadingTask = loadingTask;
  const pdf = await loadingTask.promise;
  throwIfSuperseded(generation);

  const pixelRatio = window.devicePixelRatio || 1;
  const fitWidth = Math.max(
    MIN_PAGE_WIDTH,
    Math.min(els.viewport.clientWidth - VIEWPORT_SIDE_PADDING, MAX_PAGE_WIDTH),
  );
  for (let pageNumber = 1; pageNumber <= pdf.numPages; pageNumber++) {
    const page = await pdf.getPage(pageNumber);
    throwIfSuperseded(generation);
    const layout = layOutPage(page, fitWidth, pixelRatio);
    els.pages.append(layout.pageEl);
    state.pageViews.push(layout.pageView);
    await drawPage(page, layout);
    throwIfSuperseded(generation);
  }
}

// Builds a page's element, canvas and layer at the fitted width; drawing is separate.
function layOutPage(page, fitWidth, pixelRatio) {
  const base = page.getViewport({ scale: 1 });
  const scale = fitWidth / base.width;
  const viewport = page.getViewport({ scale: scale * pixelRatio });
  const cssWidth = `${base.width * scale}px`;
  const cssHeight = `${base.height * scale}px`;

  const pageEl = document.createElement('div');
  pageEl.className = 'page';
  pageEl.style.width = cssWidth;
  pageEl.style.height = cssHeight;

  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  canvas.style.width = cssWidth;
  canvas.style.height = cssHeight;
  pageEl.append(canvas);

  const layer = document.createElement('div');
  layer.className = 'layer';
  pageEl.append(layer);

  return { pageEl, canvas, viewport, pageView: { layer, pw: base.width, ph: base.height } };
}

async function drawPage(page, { canvas, viewport }) {
  const task = page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport });
  activeRenderTask = task;
  try {
    await task.promise;
  } finally {
    if (activeRenderTask === task) activeRenderTask = null;
  }
}
