import indexHtml from '../index.html?raw';
import { els, lookupElements, resetState, state } from '../src/state.js';

const shellMarkup = indexHtml.match(/<body>([\s\S]*)<\/body>/)[1];

// The window's markup from index.html, its elements looked up, and a fresh state.
export function setUpShell() {
  document.body.innerHTML = shellMarkup;
  lookupElements();
  resetState();
}

// The test DOM does no layout, so the sizes layout would report are set by hand.
export function stubLayout(element, values) {
  for (const [key, value] of Object.entries(values)) {
    Object.defineProperty(element, key, { value, configurable: true });
  }
}

// A rendered page without PDF.js: a page element with its layer, and its PageView.
export function addPage({ width, height, pw = width, ph = height, top = 0 }) {
  const page = document.createElement('div');
  page.className = 'page';
  const layer = document.createElement('div');
  layer.className = 'layer';
  page.append(layer);
  els.pages.append(page);
  stubLayout(layer, { clientWidth: width, clientHeight: height });
  stubLayout(page, { offsetTop: top, offsetHeight: height });
  state.pageViews.push({ layer, pw, ph });
  return layer;
}
