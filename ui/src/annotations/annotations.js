import { els, nearestPageIndex, pxToPt, ptToPx, state } from '../shell/state.js';
import { pickedImageWithinBudget, textOverBudget } from '../shell/memory-budget.js';
import { showStatus } from '../shell/status.js';
import { makeAnnotationReachable } from './keyboard.js';
import { addAnnotation, discardAnnotation, moveAnnotationToPage, updateAnnotation } from './annotation-model.js';
import { annotationElement, layerOf, onPictureSize } from './annotation-view.js';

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

// A font size in layer pixels as page points, and back.
const fontSizePt = (pageIndex, px) => pxToPt(pageIndex, 0, px).y;
const fontSizePx = (pageIndex, pt) => ptToPx(pageIndex, 0, pt).y;

// A text annotation in points; what is not given comes from the toolbar's
// fields, and the text is the placeholder.
export function addTextAnnotation({ pageIndex, x, y, fontSize, text, color, id }) {
  layerOf(pageIndex);
  const annotation = addAnnotation({
    type: 'text',
    id,
    pageIndex,
    x,
    y,
    fontSize: fontSize ?? fontSizePt(pageIndex, fontSizeFromField()),
    text: text ?? PLACEHOLDER_TEXT,
    color: color ?? els.textColor.value,
  });
  const el = annotationElement(annotation);
  makeAnnotationReachable(el, annotation.type);
  wireAnnotation(annotation, el);
  addDeleteHandle(annotation, el);
  el.addEventListener('dblclick', () => {
    el.classList.add('editing');
    el.focus();
  });
  el.addEventListener('blur', () => el.classList.remove('editing'));
  el.addEventListener('beforeinput', (event) => keepWithinBudget(event, annotation));
  el.addEventListener('input', () => updateAnnotation(annotation, { text: extractText(el) }));
  return annotation;
}

// A text annotation placed at (x, y) px on page `pageIndex`'s layer, as the
// pointer and the menu place them; `fontSizePx` is in the same pixels.
export function createTextAnnotation(pageIndex, x, y, options = {}) {
  layerOf(pageIndex);
  const place = pxToPt(pageIndex, x, y);
  const { fontSizePx: size, ...rest } = options;
  return addTextAnnotation({
    ...rest,
    pageIndex,
    ...place,
    fontSize: size === undefined ? undefined : fontSizePt(pageIndex, size),
  });
}

// What an edit would add to a text: typed or pasted text, or one line feed.
function insertedText(event) {
  const { inputType } = event;
  if (inputType === 'insertParagraph' || inputType === 'insertLineBreak') return '\n';
  if (!inputType.startsWith('insert')) return '';
  return event.data || event.dataTransfer?.getData('text/plain') || '';
}

// An edit that would make a text longer than an annotation holds is refused with a
// notice, as a project holding such a text would be.
function keepWithinBudget(event, annotation) {
  const added = insertedText(event).length;
  if (added === 0) return;
  const selection = window.getSelection();
  const inText = selection && annotationElement(annotation).contains(selection.anchorNode);
  const replaced = inText ? selection.toString().length : 0;
  const refusal = textOverBudget(annotation.text.length - replaced + added);
  if (!refusal) return;
  event.preventDefault();
  showStatus(refusal, 'error');
}

export function defaultImageSize(layerWidth, aspect) {
  const width = Math.min(MAX_DEFAULT_IMAGE_WIDTH, 0.5 * layerWidth);
  return { width, height: width / aspect };
}

// The size of an image annotation given in part, in layer pixels: a missing
// side follows the picture's proportions, and with neither given it takes the
// default size.
function completedImageSize({ width, height }, layerWidth, aspect) {
  if (width === null && height === null) return defaultImageSize(layerWidth, aspect);
  return { width: width ?? height * aspect, height: height ?? width / aspect };
}

// An image annotation in points; a size not given, or given in part, is
// completed once the picture's proportions are known.
export function addImageAnnotation({ bytes, isPng, pageIndex, x, y, width = null, height = null, id }) {
  layerOf(pageIndex);
  const annotation = addAnnotation({ type: 'image', id, pageIndex, x, y, width, height, bytes, isPng, aspect: 1 });
  const el = annotationElement(annotation);
  makeAnnotationReachable(el, annotation.type);
  wireAnnotation(annotation, el);
  addDeleteHandle(annotation, el);
  addResizeHandle(annotation, el);
  return annotation;
}

// The picture has been decoded: its proportions are known, and a size given
// in part or not at all is completed in the layer's pixels.
function pictureDecoded(annotation, natural) {
  const aspect = natural.width / natural.height;
  if (annotation.width !== null && annotation.height !== null) {
    updateAnnotation(annotation, { aspect });
    return;
  }
  const { pageIndex } = annotation;
  const given = ptToPx(pageIndex, annotation.width ?? 0, annotation.height ?? 0);
  const partial = {
    width: annotation.width === null ? null : given.x,
    height: annotation.height === null ? null : given.y,
  };
  const size = completedImageSize(partial, layerOf(pageIndex).clientWidth, aspect);
  const inPoints = pxToPt(pageIndex, size.width, size.height);
  updateAnnotation(annotation, { aspect, width: inPoints.x, height: inPoints.y });
}

onPictureSize(pictureDecoded);

// An image annotation placed at (x, y) px on page `pageIndex`'s layer, with
// `widthPx` and `heightPx` in the same pixels.
export function createImageAnnotation(bytes, isPng, pageIndex, x, y, options = {}) {
  layerOf(pageIndex);
  const place = pxToPt(pageIndex, x, y);
  const { widthPx, heightPx, id } = options;
  const size = pxToPt(pageIndex, widthPx ?? 0, heightPx ?? 0);
  return addImageAnnotation({
    bytes,
    isPng,
    pageIndex,
    ...place,
    width: widthPx === undefined ? null : size.x,
    height: heightPx === undefined ? null : size.y,
    id,
  });
}

export function insertText(
  pageIndex = nearestPageIndex(),
  x = DEFAULT_INSERT_LEFT,
  y = DEFAULT_INSERT_TOP,
) {
  if (!state.pageViews[pageIndex]) return;
  const annotation = createTextAnnotation(pageIndex, x, y);
  const el = annotationElement(annotation);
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
    annotationElement(state.selection)?.classList.remove('selected');
  }
  state.selection = annotation ?? null;
  if (!annotation) return;
  annotationElement(annotation).classList.add('selected');
  if (annotation.type === 'text') {
    const shownSize = Math.round(fontSizePx(annotation.pageIndex, annotation.fontSize));
    els.fontSize.value = String(shownSize);
    els.textColor.value = annotation.color;
    if (Number.isFinite(shownSize)) lastValidFontSize = shownSize;
  }
}

export function removeAnnotation(annotation) {
  discardAnnotation(annotation);
  if (state.selection === annotation) state.selection = null;
}

export function onFontSizeInput() {
  const size = parseFontSize(els.fontSize.value);
  if (size === null) return;
  lastValidFontSize = size;
  const selected = state.selection;
  if (selected?.type === 'text') {
    updateAnnotation(selected, { fontSize: fontSizePt(selected.pageIndex, size) });
  }
}

export function onTextColorInput() {
  const color = els.textColor.value;
  if (state.selection?.type === 'text') updateAnnotation(state.selection, { color });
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

function addDeleteHandle(annotation, el) {
  const handle = document.createElement('div');
  handle.className = 'handle delete';
  handle.contentEditable = 'false';
  handle.textContent = '×';
  handle.title = 'Delete';
  // The pointer's way; the keyboard's is the Delete key on the focused annotation.
  handle.setAttribute('aria-hidden', 'true');
  handle.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    event.preventDefault();
    removeAnnotation(annotation);
  });
  el.append(handle);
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

function addResizeHandle(annotation, el) {
  const handle = document.createElement('div');
  handle.className = 'handle resize';
  handle.setAttribute('aria-hidden', 'true');
  handle.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    event.preventDefault();
    dropFocusOutside(el);
    selectAnnotation(annotation);
    const { pageIndex } = annotation;
    const startX = event.clientX;
    const startWidth = ptToPx(pageIndex, annotation.width ?? 0, 0).x;
    trackPointer(handle, event, (move) => {
      const width = Math.max(MIN_IMAGE_WIDTH, startWidth + (move.clientX - startX));
      const size = pxToPt(pageIndex, width, width / annotation.aspect);
      updateAnnotation(annotation, { width: size.x, height: size.y });
    });
  });
  el.append(handle);
}

// Distance from a point to a rectangle, 0 inside it.
function distanceToRect({ x, y }, rect) {
  const dx = Math.max(rect.left - x, 0, x - rect.right);
  const dy = Math.max(rect.top - y, 0, y - rect.bottom);
  return Math.hypot(dx, dy);
}

// Where a dropped annotation belongs, given its centre and the pages' rectangles (window
// coordinates, in page order): the page under the centre, else the nearest
// page (the lower on a tie). `point` is the centre pulled onto that page, so
// that at least part of the annotation stays on it.
export function dropTarget(centre, pageRects) {
  let pageIndex = 0;
  let best = Infinity;
  pageRects.forEach((rect, index) => {
    const distance = distanceToRect(centre, rect);
    if (distance < best) {
      pageIndex = index;
      best = distance;
    }
  });
  const rect = pageRects[pageIndex];
  const point = {
    x: Math.min(Math.max(centre.x, rect.left), rect.right),
    y: Math.min(Math.max(centre.y, rect.top), rect.bottom),
  };
  return { pageIndex, point };
}

// An annotation belongs to the page it stands on: dropped with its centre over
// another page it moves to that page at the same place on screen; dropped off
// every page it is moved back onto the nearest one. Only pages laid out now
// are near enough to take it.
function settleDrop(annotation, el) {
  const rect = el.getBoundingClientRect();
  const centre = { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  const laidOut = state.pageViews.flatMap(({ layer }, index) => (layer ? [index] : []));
  const layerRects = laidOut.map((index) => state.pageViews[index].layer.getBoundingClientRect());
  const target = dropTarget(centre, layerRects);
  const pageIndex = laidOut[target.pageIndex];
  const { point } = target;
  const shift = { x: point.x - centre.x, y: point.y - centre.y };
  if (pageIndex === annotation.pageIndex) {
    if (shift.x === 0 && shift.y === 0) return;
    const place = ptToPx(pageIndex, annotation.x, annotation.y);
    updateAnnotation(annotation, pxToPt(pageIndex, place.x + shift.x, place.y + shift.y));
    return;
  }
  const targetRect = layerRects[target.pageIndex];
  const place = pxToPt(pageIndex, rect.left + shift.x - targetRect.left, rect.top + shift.y - targetRect.top);
  moveAnnotationToPage(annotation, pageIndex, place);
}

// Presses on an annotation stay off the page behind it; a press drags it, and
// the focus selects it, so that Delete and the size and colour fields reach it.
function wireAnnotation(annotation, el) {
  el.addEventListener('pointerdown', (event) => event.stopPropagation());
  el.addEventListener('focus', () => selectAnnotation(annotation));
  makeDraggable(annotation, el);
}

function makeDraggable(annotation, el) {
  el.addEventListener('pointerdown', (event) => {
    if (event.target.closest('.handle') || el.classList.contains('editing')) return;
    event.preventDefault();
    dropFocusOutside(el);
    selectAnnotation(annotation);
    const { pageIndex } = annotation;
    const startX = event.clientX;
    const startY = event.clientY;
    const start = ptToPx(pageIndex, annotation.x, annotation.y);
    // Later pages paint over earlier ones: while dragged, the annotation's page
    // comes to the front so the annotation stays in sight over every page.
    const page = el.closest('.page');
    if (page) page.style.zIndex = '1';
    trackPointer(
      el,
      event,
      (move) => {
        const left = start.x + (move.clientX - startX);
        const top = start.y + (move.clientY - startY);
        updateAnnotation(annotation, pxToPt(pageIndex, left, top));
      },
      () => {
        if (page) page.style.zIndex = '';
        settleDrop(annotation, el);
      },
    );
  });
}
