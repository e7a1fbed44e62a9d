import { assignId, els, nearestPageIndex, state } from './state.js';
import { pickedImageWithinBudget, textOverBudget } from './memory-budget.js';
import { needsPreview, reducedPicture } from './picture-preview.js';
import { showStatus } from './status.js';
import { makeBoxReachable } from './keyboard.js';

const PLACEHOLDER_TEXT = 'Type here';
const DEFAULT_INSERT_LEFT = 40;
const DEFAULT_INSERT_TOP = 40;
const MIN_IMAGE_WIDTH = 24;
const MAX_DEFAULT_IMAGE_WIDTH = 220;
// Larger sizes are no text a page can hold, and would no longer reopen from a
// project file, whose reader refuses lengths that are no real page's.
const MAX_FONT_SIZE_PX = 1000;
const BLOCK_TAGS = new Set(['DIV', 'P', 'LI', 'PRE', 'BLOCKQUOTE']);
const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

// The size a new text gets while the size field holds no usable number.
let lastValidFontSize = 16;

function layerOf(pageIndex) {
  const view = state.pageViews[pageIndex];
  if (!view) {
    throw new Error(`There is no page ${pageIndex + 1}.`);
  }
  return view.layer ?? view.layOut();
}

// A size the element accepts: a number of pixels from 0 to MAX_FONT_SIZE_PX.
function parseFontSize(text) {
  if (String(text).trim() === '') return null;
  const size = Number(text);
  return Number.isFinite(size) && size >= 0 && size <= MAX_FONT_SIZE_PX ? size : null;
}

function fontSizeFromField() {
  const size = parseFontSize(els.fontSize.value);
  if (size !== null) lastValidFontSize = size;
  return lastValidFontSize;
}

export function createTextAnnotation(pageIndex, x, y, options = {}) {
  const layer = layerOf(pageIndex);
  const color = options.color ?? els.textColor.value;
  const fontSizePx = options.fontSizePx ?? fontSizeFromField();
  const el = document.createElement('div');
  el.className = 'annotation text';
  el.contentEditable = 'true';
  el.spellcheck = false;
  el.textContent = options.text ?? PLACEHOLDER_TEXT;
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  el.style.fontSize = `${fontSizePx}px`;
  el.style.color = color;
  layer.append(el);

  const annotation = { id: assignId(options.id), pageIndex, el, type: 'text', color };
  state.annotations.push(annotation);
  addDeleteHandle(annotation);
  makeDraggable(annotation);
  makeBoxReachable(annotation);

  el.addEventListener('dblclick', () => {
    el.classList.add('editing');
    el.focus();
  });
  el.addEventListener('blur', () => el.classList.remove('editing'));
  el.addEventListener('pointerdown', (event) => event.stopPropagation());
  el.addEventListener('beforeinput', (event) => keepWithinBudget(event, el));
  return annotation;
}

// What an edit would add to a text: typed or pasted text, or one line feed.
function insertedText(event) {
  const { inputType } = event;
  if (inputType === 'insertParagraph' || inputType === 'insertLineBreak') return '\n';
  if (!inputType.startsWith('insert')) return '';
  return event.data || event.dataTransfer?.getData('text/plain') || '';
}

// An edit that would make a text longer than a box holds is refused with a
// notice, as a project holding such a text would be.
function keepWithinBudget(event, el) {
  const added = insertedText(event).length;
  if (added === 0) return;
  const selection = window.getSelection();
  const replaced = selection && el.contains(selection.anchorNode) ? selection.toString().length : 0;
  const refusal = textOverBudget(extractText(el).length - replaced + added);
  if (!refusal) return;
  event.preventDefault();
  showStatus(refusal, 'error');
}

export function defaultImageSize(layerWidth, aspect) {
  const width = Math.min(MAX_DEFAULT_IMAGE_WIDTH, 0.5 * layerWidth);
  return { width, height: width / aspect };
}

// The size of a box given in part: a missing side follows the picture's
// proportions, and with neither given it takes the default size.
function completedImageSize({ widthPx, heightPx }, layerWidth, aspect) {
  if (widthPx === undefined && heightPx === undefined) return defaultImageSize(layerWidth, aspect);
  return { width: widthPx ?? heightPx * aspect, height: heightPx ?? widthPx / aspect };
}

export function createImageAnnotation(bytes, isPng, pageIndex, x, y, options = {}) {
  const layer = layerOf(pageIndex);
  const el = document.createElement('div');
  el.className = 'annotation image';
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  if (options.widthPx !== undefined) el.style.width = `${options.widthPx}px`;
  if (options.heightPx !== undefined) el.style.height = `${options.heightPx}px`;

  const annotation = {
    id: assignId(options.id),
    pageIndex,
    el,
    type: 'image',
    bytes,
    isPng,
    aspect: 1,
  };

  const img = document.createElement('img');
  img.draggable = false;
  // The picture's own size when a reduced copy is shown.
  let natural = null;
  img.addEventListener('load', () => {
    const { width: naturalWidth, height: naturalHeight } = natural ?? {
      width: img.naturalWidth,
      height: img.naturalHeight,
    };
    annotation.aspect = naturalWidth / naturalHeight;
    if (options.widthPx !== undefined && options.heightPx !== undefined) return;
    const { width, height } = completedImageSize(options, layer.clientWidth, annotation.aspect);
    el.style.width = `${width}px`;
    el.style.height = `${height}px`;
  });
  if (needsPreview(bytes)) {
    reducedPicture(bytes, isPng).then(
      ({ url, width, height }) => {
        natural = { width, height };
        img.src = url;
        if (!el.isConnected) releaseAnnotation(annotation);
      },
      (error) => console.error(error),
    );
  } else {
    const blob = new Blob([bytes.slice()], { type: isPng ? 'image/png' : 'image/jpeg' });
    img.src = URL.createObjectURL(blob);
  }
  el.append(img);

  layer.append(el);
  state.annotations.push(annotation);
  addDeleteHandle(annotation);
  addResizeHandle(annotation);
  makeDraggable(annotation);
  makeBoxReachable(annotation);
  el.addEventListener('pointerdown', (event) => event.stopPropagation());
  return annotation;
}

// Gives back the object URL an image annotation holds; its element is going away.
export function releaseAnnotation(annotation) {
  if (annotation.type !== 'image') return;
  const img = annotation.el.querySelector('img');
  if (img?.src) URL.revokeObjectURL(img.src);
}

export function insertText(
  pageIndex = nearestPageIndex(),
  x = DEFAULT_INSERT_LEFT,
  y = DEFAULT_INSERT_TOP,
) {
  if (!state.pageViews[pageIndex]) return;
  const annotation = createTextAnnotation(pageIndex, x, y);
  const el = annotation.el;
  el.classList.add('editing');
  selectAnnotation(annotation);
  el.focus();

  const range = document.createRange();
  const first = el.firstChild;
  if (first?.nodeType === Node.TEXT_NODE) {
    range.selectNodeContents(first);
  } else {
    range.selectNodeContents(el);
  }
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

export function insertImage(
  bytes,
  isPng,
  pageIndex = nearestPageIndex(),
  x = DEFAULT_INSERT_LEFT,
  y = DEFAULT_INSERT_TOP,
) {
  if (!state.pageViews[pageIndex]) return;
  selectAnnotation(createImageAnnotation(bytes, isPng, pageIndex, x, y));
}

export function pickImage() {
  // Cleared first so that choosing the same file again still reports a change.
  els.imageInput.value = '';
  els.imageInput.click();
}

export function onAddImageClick() {
  state.pendingImagePlacement = null;
  pickImage();
}

export async function onImageChosen() {
  const file = els.imageInput.files?.[0];
  const placement = state.pendingImagePlacement;
  state.pendingImagePlacement = null;
  if (!file) return;
  if (file.type !== 'image/png' && file.type !== 'image/jpeg') {
    showStatus('Only PNG and JPEG images are supported.', 'error');
    return;
  }
  const isPng = file.type === 'image/png';
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    console.error(error);
    return;
  }
  if (!pickedImageWithinBudget(bytes, isPng)) return;
  if (placement) {
    insertImage(bytes, isPng, placement.pageIndex, placement.left, placement.top);
  } else {
    insertImage(bytes, isPng);
  }
}

export function selectAnnotation(annotation) {
  if (state.selection && state.selection !== annotation) {
    state.selection.el.classList.remove('selected');
  }
  state.selection = annotation ?? null;
  if (!annotation) return;
  annotation.el.classList.add('selected');
  if (annotation.type === 'text') {
    const shownSize = Math.round(parseFloat(annotation.el.style.fontSize));
    els.fontSize.value = String(shownSize);
    els.textColor.value = annotation.color;
    if (Number.isFinite(shownSize)) lastValidFontSize = shownSize;
  }
}

export function removeAnnotation(annotation) {
  annotation.el.remove();
  releaseAnnotation(annotation);
  const index = state.annotations.indexOf(annotation);
  if (index >= 0) state.annotations.splice(index, 1);
  if (state.selection === annotation) state.selection = null;
}

export function onFontSizeInput() {
  const size = parseFontSize(els.fontSize.value);
  if (size === null) return;
  lastValidFontSize = size;
  if (state.selection?.type === 'text') {
    state.selection.el.style.fontSize = `${size}px`;
  }
}

export function onTextColorInput() {
  const color = els.textColor.value;
  if (state.selection?.type === 'text') {
    state.selection.el.style.color = color;
    state.selection.color = color;
  }
}

// The plain text of a text annotation, lines joined by "\n": the web view's
// editing wraps new lines in blocks or breaks them with BR elements.
export function extractText(el) {
  let text = '';
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        text += child.data;
      } else if (child.nodeType === Node.ELEMENT_NODE && child.namespaceURI === HTML_NAMESPACE) {
        if (child.classList.contains('handle')) continue;
        if (child.tagName === 'BR') {
          text += '\n';
          continue;
        }
        if (BLOCK_TAGS.has(child.tagName) && text !== '' && !text.endsWith('\n')) {
          text += '\n';
        }
        walk(child);
      }
    }
  };
  walk(el);
  return text;
}

export function addDeleteHandle(annotation) {
  const handle = document.createElement('div');
  handle.className = 'handle delete';
  handle.contentEditable = 'false';
  handle.textContent = '×';
  handle.title = 'Delete';
  // The pointer's way; the keyboard's is the Delete key on the focused box.
  handle.setAttribute('aria-hidden', 'true');
  handle.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    event.preventDefault();
    removeAnnotation(annotation);
  });
  annotation.el.append(handle);
}

// A cancelled press also leaves the focus where it was; move it off as the press
// would have, so that a text being edited elsewhere stops editing and keys no
// longer go to it.
function dropFocusOutside(el) {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== document.body && !el.contains(focused)) focused.blur();
}

// Follows one captured pointer on `target` until it is released, then calls `onEnd`.
function trackPointer(target, pressEvent, onMove, onEnd = () => {}) {
  target.setPointerCapture(pressEvent.pointerId);
  const stop = () => {
    target.removeEventListener('pointermove', onMove);
    target.removeEventListener('pointerup', stop);
    target.removeEventListener('pointercancel', stop);
    onEnd();
  };
  target.addEventListener('pointermove', onMove);
  target.addEventListener('pointerup', stop);
  target.addEventListener('pointercancel', stop);
}

export function addResizeHandle(annotation) {
  const handle = document.createElement('div');
  handle.className = 'handle resize';
  handle.setAttribute('aria-hidden', 'true');
  handle.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    event.preventDefault();
    dropFocusOutside(annotation.el);
    selectAnnotation(annotation);
    const startX = event.clientX;
    const startWidth = annotation.el.offsetWidth;
    trackPointer(handle, event, (move) => {
      const width = Math.max(MIN_IMAGE_WIDTH, startWidth + (move.clientX - startX));
      annotation.el.style.width = `${width}px`;
      annotation.el.style.height = `${width / annotation.aspect}px`;
    });
  });
  annotation.el.append(handle);
}

// Distance from a point to a box, 0 inside it.
function distanceToBox({ x, y }, box) {
  const dx = Math.max(box.left - x, 0, x - box.right);
  const dy = Math.max(box.top - y, 0, y - box.bottom);
  return Math.hypot(dx, dy);
}

// Where a dropped box belongs, given its centre and the pages' boxes (window
// coordinates, in page order): the page under the centre, else the nearest
// page (the lower on a tie). `point` is the centre pulled onto that page, so
// that at least part of the box stays on it.
export function dropTarget(centre, pageBoxes) {
  let pageIndex = 0;
  let best = Infinity;
  pageBoxes.forEach((box, index) => {
    const distance = distanceToBox(centre, box);
    if (distance < best) {
      pageIndex = index;
      best = distance;
    }
  });
  const box = pageBoxes[pageIndex];
  const point = {
    x: Math.min(Math.max(centre.x, box.left), box.right),
    y: Math.min(Math.max(centre.y, box.top), box.bottom),
  };
  return { pageIndex, point };
}

// A box belongs to the page it stands on: dropped with its centre over another
// page it moves to that page's layer at the same place on screen; dropped off
// every page it is moved back onto the nearest one. Only pages laid out now
// are near enough to take it.
function settleDrop(annotation) {
  const { el } = annotation;
  const box = el.getBoundingClientRect();
  const centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  const laidOut = state.pageViews.flatMap(({ layer }, index) => (layer ? [index] : []));
  const layerBoxes = laidOut.map((index) => state.pageViews[index].layer.getBoundingClientRect());
  const target = dropTarget(centre, layerBoxes);
  const pageIndex = laidOut[target.pageIndex];
  const { point } = target;
  const shift = { x: point.x - centre.x, y: point.y - centre.y };
  if (pageIndex === annotation.pageIndex) {
    if (shift.x === 0 && shift.y === 0) return;
    el.style.left = `${parseFloat(el.style.left) + shift.x}px`;
    el.style.top = `${parseFloat(el.style.top) + shift.y}px`;
    return;
  }
  const targetBox = layerBoxes[target.pageIndex];
  el.style.left = `${box.left + shift.x - targetBox.left}px`;
  el.style.top = `${box.top + shift.y - targetBox.top}px`;
  moveToPage(annotation, pageIndex);
}

// A box moved to another page goes on top of that page: last in its layer and
// last in the document's order, which the export and the project file follow,
// so that it stacks the same on screen, in the PDF and once reopened.
function moveToPage(annotation, pageIndex) {
  state.pageViews[pageIndex].layer.append(annotation.el);
  annotation.pageIndex = pageIndex;
  const index = state.annotations.indexOf(annotation);
  if (index >= 0) state.annotations.splice(index, 1);
  state.annotations.push(annotation);
}

export function makeDraggable(annotation) {
  const el = annotation.el;
  el.addEventListener('pointerdown', (event) => {
    if (event.target.closest('.handle') || el.classList.contains('editing')) return;
    event.preventDefault();
    dropFocusOutside(el);
    selectAnnotation(annotation);
    const startX = event.clientX;
    const startY = event.clientY;
    const startLeft = el.offsetLeft;
    const startTop = el.offsetTop;
    // Later pages paint over earlier ones: while dragged, the box's page comes
    // to the front so the box stays in sight over every page.
    const page = el.closest('.page');
    if (page) page.style.zIndex = '1';
    trackPointer(
      el,
      event,
      (move) => {
        el.style.left = `${startLeft + (move.clientX - startX)}px`;
        el.style.top = `${startTop + (move.clientY - startY)}px`;
      },
      () => {
        if (page) page.style.zIndex = '';
        settleDrop(annotation);
      },
    );
  });
}
