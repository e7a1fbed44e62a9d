// Text line height and first-baseline depth, as multiples of the font size.
// The style sheet and the PDF export lay text out with the same two numbers.
export const LINE_HEIGHT = 1.25;
export const BASELINE_RATIO = 0.9;

// The editor as it is before any document has opened.
function initialState() {
  return {
    pdfSource: null,
    pdfPath: '',
    // Pages PDF.js found in the document, laid out or not.
    pageCount: 0,
    pageViews: [],
    annotations: [],
    selection: null,
    nextId: 1,
    pendingImagePlacement: null,
    menuTarget: null,
    statusTimer: null,
  };
}

export const state = initialState();

// Puts every field back to its value at start-up; the object itself stays, since
// every module holds it.
export function resetState() {
  clearTimeout(state.statusTimer);
  Object.assign(state, initialState());
}

const ELEMENT_IDS = {
  openBtn: 'open-btn',
  openBtn2: 'open-btn-2',
  addTextBtn: 'add-text-btn',
  addImageBtn: 'add-image-btn',
  fontSize: 'font-size',
  textColor: 'text-color',
  docName: 'doc-name',
  saveProjectBtn: 'save-project-btn',
  saveBtn: 'save-btn',
  viewport: 'viewport',
  emptyState: 'empty-state',
  pages: 'pages',
  status: 'status',
  contextMenu: 'context-menu',
  imageInput: 'image-file-input',
};

// The shell's elements, filled once by lookupElements at start-up.
export const els = {};

export function lookupElements(root = document) {
  for (const [key, id] of Object.entries(ELEMENT_IDS)) {
    els[key] = root.getElementById(id);
  }
}

// Hands out the next id, or keeps a given (restored) one and moves nextId past it,
// so ids only grow while the program runs.
export function assignId(requestedId) {
  if (requestedId === undefined || requestedId === null) {
    return state.nextId++;
  }
  if (requestedId >= state.nextId) {
    state.nextId = requestedId + 1;
  }
  return requestedId;
}

// A page's size in points and its layer's in pixels. Read from the layer once and kept
// while the page keeps its size in points: reading layout after each
// annotation put on a page would lay the pages out again every time.
const scales = new WeakMap();

function pageScale(pageIndex) {
  const { layer, pw, ph } = state.pageViews[pageIndex];
  const kept = scales.get(layer);
  if (kept && kept.pw === pw && kept.ph === ph) return kept;
  const scale = { pw, ph, width: layer.clientWidth, height: layer.clientHeight };
  scales.set(layer, scale);
  return scale;
}

// Layer pixels to page points; each axis has its own factor.
export function pxToPt(pageIndex, x, y) {
  const { pw, ph, width, height } = pageScale(pageIndex);
  return { x: (x * pw) / width, y: (y * ph) / height };
}

export function ptToPx(pageIndex, x, y) {
  const { pw, ph, width, height } = pageScale(pageIndex);
  return { x: (x * width) / pw, y: (y * height) / ph };
}

// The laid-out page whose vertical centre is nearest the middle of the
// visible area; ties go to the lower index.
export function nearestPageIndex() {
  const viewport = els.viewport;
  const centre = viewport.scrollTop + viewport.clientHeight / 2;
  let best = 0;
  let bestDistance = Infinity;
  state.pageViews.forEach(({ layer }, index) => {
    if (!layer) return;
    const page = layer.parentElement;
    const distance = Math.abs(page.offsetTop + page.offsetHeight / 2 - centre);
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

export function baseName(path) {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function isProjectPath(path) {
  return path.toLowerCase().endsWith('.folvane');
}
