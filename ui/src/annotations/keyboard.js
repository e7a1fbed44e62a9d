// Reaching the editor by keyboard and screen reader: pages and annotations take the
// focus and carry a role and a name, and the context menu opens on the focused
// page or annotation (Shift+F10, the Menu key) and is walked with the arrow keys.
import { els, state } from '../shell/state.js';

// Pages are numbered from 1, as a reader speaks of them.
export function makePageReachable(layer, pageNumber) {
  layer.tabIndex = 0;
  layer.setAttribute('role', 'group');
  layer.setAttribute('aria-label', `Page ${pageNumber}`);
}

// An annotation's element, of `type` "text" or "image", as a reader names it.
export function makeAnnotationReachable(el, type) {
  if (type === 'text') {
    el.setAttribute('role', 'textbox');
    el.setAttribute('aria-multiline', 'true');
    el.setAttribute('aria-label', 'Text box');
  } else {
    el.tabIndex = 0;
    el.setAttribute('role', 'img');
    el.setAttribute('aria-label', 'Image box');
  }
}

const isMenuKey = (event) => event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);

// Where the menu's insertions go for the focused element: an annotation's top-left
// corner, or the top-left corner of the part of a page in view.
function keyboardPlacement(focused) {
  const layer = focused instanceof Element ? focused.closest('.layer') : null;
  const pageIndex = state.pageViews.findIndex((view) => view.layer === layer);
  if (!layer || pageIndex < 0) return null;
  const layerBox = layer.getBoundingClientRect();
  if (focused !== layer) {
    const box = focused.closest('.annotation').getBoundingClientRect();
    return { pageIndex, left: box.left - layerBox.left, top: box.top - layerBox.top, x: box.left, y: box.top };
  }
  const view = els.viewport.getBoundingClientRect();
  const x = Math.max(layerBox.left, view.left);
  const y = Math.max(layerBox.top, view.top);
  return { pageIndex, left: x - layerBox.left, top: y - layerBox.top, x, y };
}

let returnFocusTo = null;
// A right-click starts with a press; the engine's own Shift+F10 and Menu key
// (WebKitGTK takes them before the page sees any key) send a context-menu
// event at the focused element with no press before it.
let pointerMenuPending = false;

export function notePointerPress(event) {
  pointerMenuPending = event.button === 2;
}

// True when `event` is a context-menu event that the keyboard asked for on the
// focused page or annotation; the menu has then been opened for it.
export function openedFromKeyboard(event, show) {
  const fromPointer = pointerMenuPending;
  pointerMenuPending = false;
  if (fromPointer || event.target !== document.activeElement) return false;
  return openForFocused(show);
}

function openForFocused(show) {
  const focused = document.activeElement;
  const placement = keyboardPlacement(focused);
  if (!placement) return false;
  const { x, y, ...target } = placement;
  state.menuTarget = target;
  returnFocusTo = focused;
  show(x, y);
  menuItems()[0].focus();
  return true;
}

// Where the keys reach the page: `show(x, y)` shows the menu at a window point.
export function onMenuKey(event, show) {
  if (!isMenuKey(event)) return;
  event.preventDefault();
  openForFocused(show);
}

function menuItems() {
  return [...els.contextMenu.querySelectorAll('.context-item')];
}

const STEPS = { ArrowDown: 1, ArrowUp: -1 };

// Keys while the focus is in the menu: arrows walk its items round, Home and
// End go to the ends, Escape and Tab leave it.
export function onMenuItemKey(event, hide) {
  const items = menuItems();
  const at = items.indexOf(document.activeElement);
  if (event.key in STEPS) {
    event.preventDefault();
    items[(at + STEPS[event.key] + items.length) % items.length].focus();
  } else if (event.key === 'Home' || event.key === 'End') {
    event.preventDefault();
    items[event.key === 'Home' ? 0 : items.length - 1].focus();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    if (event.key === 'Escape') event.preventDefault();
    hide();
    if (event.key === 'Escape') returnFocusTo?.focus();
  }
}

// The menu hid while the focus was in it (a choice, a press elsewhere): the
// focus goes back where the menu was opened from, unless the choice moved it.
export function menuClosed() {
  const leftBehind = els.contextMenu.contains(document.activeElement);
  if (leftBehind && returnFocusTo?.isConnected) returnFocusTo.focus();
  returnFocusTo = null;
}

// WebKit leaves colour fields out of the Tab order, though they take the focus:
// Tab from the field before it and Shift+Tab from the control after it go to it.
export function onTabAroundColourField(event) {
  if (event.key !== 'Tab' || els.textColor.disabled) return;
  const from = event.shiftKey ? els.saveProjectBtn : els.fontSize;
  if (document.activeElement !== from) return;
  event.preventDefault();
  els.textColor.focus();
}
