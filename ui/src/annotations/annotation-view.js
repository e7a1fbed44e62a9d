// Each annotation's element on its page, drawn from the model in pixels of
// its page's layer and redrawn whenever the annotation changes. A text's
// characters are the one thing the element leads: they are written once, and
// typing changes them there first (the model follows on each edit), since
// rewriting them would lose the caret.
import { on } from '../shell/event-bus.js';
import { needsPreview, reducedPicture } from './picture-preview.js';
import { ptToPx, state } from '../shell/state.js';

const elements = new WeakMap();
// An image's own size once decoded, reported to `onPictureSize(annotation, size)`.
const pictureSizeListeners = [];

export function annotationElement(annotation) {
  return elements.get(annotation);
}

export function onPictureSize(listener) {
  pictureSizeListeners.push(listener);
}

// The page's layer, laid out now if it was not.
export function layerOf(pageIndex) {
  const view = state.pageViews[pageIndex];
  if (!view) {
    throw new Error(`There is no page ${pageIndex + 1}.`);
  }
  return view.layer ?? view.layOut();
}

// A length in pixels as a style value; converting to points and back leaves
// noise in the last digits, which says nothing.
function cssPx(px) {
  return `${Number(px.toPrecision(12))}px`;
}

function render(annotation) {
  const el = elements.get(annotation);
  if (!el) return;
  const { pageIndex } = annotation;
  const place = ptToPx(pageIndex, annotation.x, annotation.y);
  el.style.left = cssPx(place.x);
  el.style.top = cssPx(place.y);
  if (annotation.type === 'text') {
    el.style.fontSize = cssPx(ptToPx(pageIndex, 0, annotation.fontSize).y);
    el.style.color = annotation.color;
    return;
  }
  // A side not known until the picture is decoded is left to the picture.
  const size = ptToPx(pageIndex, annotation.width ?? 0, annotation.height ?? 0);
  if (annotation.width !== null) el.style.width = cssPx(size.x);
  if (annotation.height !== null) el.style.height = cssPx(size.y);
}

function textElement(annotation) {
  const el = document.createElement('div');
  el.className = 'annotation text';
  el.contentEditable = 'true';
  el.spellcheck = false;
  el.textContent = annotation.text;
  return el;
}

function imageElement(annotation) {
  const { bytes, isPng } = annotation;
  const el = document.createElement('div');
  el.className = 'annotation image';
  const img = document.createElement('img');
  img.draggable = false;
  // The picture's own size when a reduced copy is shown.
  let natural = null;
  img.addEventListener('load', () => {
    const size = natural ?? { width: img.naturalWidth, height: img.naturalHeight };
    for (const listener of pictureSizeListeners) listener(annotation, size);
  });
  if (needsPreview(bytes)) {
    reducedPicture(bytes, isPng).then(
      ({ url, width, height }) => {
        natural = { width, height };
        img.src = url;
        if (!el.isConnected) releaseImage(el);
      },
      (error) => console.error(error),
    );
  } else {
    const blob = new Blob([bytes.slice()], { type: isPng ? 'image/png' : 'image/jpeg' });
    img.src = URL.createObjectURL(blob);
  }
  el.append(img);
  return el;
}

// Gives back the object URL an image element holds; the element is going away.
function releaseImage(el) {
  const img = el.querySelector('img');
  if (img?.src) URL.revokeObjectURL(img.src);
}

function added({ annotation }) {
  const layer = layerOf(annotation.pageIndex);
  const el = annotation.type === 'text' ? textElement(annotation) : imageElement(annotation);
  elements.set(annotation, el);
  render(annotation);
  layer.append(el);
}

function changed({ annotation, changes }) {
  // Moved to another page it goes on top there, last in that page's layer.
  if ('pageIndex' in changes) layerOf(annotation.pageIndex).append(elements.get(annotation));
  render(annotation);
}

function removed({ annotation }) {
  const el = elements.get(annotation);
  if (!el) return;
  el.remove();
  if (annotation.type === 'image') releaseImage(el);
}

// A page read at another size than estimated: its annotations keep their
// place in points, and so on the page as it is drawn.
function pageResized({ pageIndex }) {
  for (const annotation of state.annotations) {
    if (annotation.pageIndex === pageIndex) render(annotation);
  }
}

on('annotationadded', added);
on('annotationchanged', changed);
on('annotationremoved', removed);
on('pageresized', pageResized);
