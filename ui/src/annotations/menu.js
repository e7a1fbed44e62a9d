import { insertText, pickImage, removeAnnotation, selectAnnotation } from './annotations.js';
import { annotationElement } from './annotation-view.js';
import { menuClosed, notePointerPress, onMenuItemKey, onMenuKey, openedFromKeyboard } from './keyboard.js';
import { els, state } from '../shell/state.js';

const MENU_EDGE_MARGIN = 8;

export function showContextMenu(x, y) {
  const menu = els.contextMenu;
  // Shown first: a hidden menu has no size to measure.
  menu.hidden = false;
  const left = Math.min(x, window.innerWidth - menu.offsetWidth - MENU_EDGE_MARGIN);
  const top = Math.min(y, window.innerHeight - menu.offsetHeight - MENU_EDGE_MARGIN);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

export function hideContextMenu() {
  if (els.contextMenu.hidden) return;
  els.contextMenu.hidden = true;
  menuClosed();
}

// Shift+F10 or the Menu key on a focused page or annotation.
export function onContextMenuKey(event) {
  onMenuKey(event, showContextMenu);
}

export function onContextMenuItemKey(event) {
  onMenuItemKey(event, hideContextMenu);
}

// No native context menu anywhere in the window; ours opens only over a page.
export function onContextMenu(event) {
  event.preventDefault();
  if (openedFromKeyboard(event, showContextMenu)) return;
  const layer = event.target instanceof Element ? event.target.closest('.layer') : null;
  const pageIndex = state.pageViews.findIndex((view) => view.layer === layer);
  if (!layer || pageIndex < 0) {
    hideContextMenu();
    return;
  }
  const box = layer.getBoundingClientRect();
  state.menuTarget = {
    pageIndex,
    left: event.clientX - box.left,
    top: event.clientY - box.top,
  };
  showContextMenu(event.clientX, event.clientY);
}

export function onMenuClick(event) {
  const item = event.target instanceof Element ? event.target.closest('.context-item') : null;
  const target = state.menuTarget;
  if (!item || !target) return;
  if (item.dataset.action === 'insert-text') {
    insertText(target.pageIndex, target.left, target.top);
  } else if (item.dataset.action === 'insert-image') {
    state.pendingImagePlacement = {
      pageIndex: target.pageIndex,
      left: target.left,
      top: target.top,
    };
    pickImage();
  }
  hideContextMenu();
}

// Heard in the capture phase, so a press on an annotation (which stops its
// presses from bubbling) closes the menu too.
export function onWindowPointerDown(event) {
  notePointerPress(event);
  const menu = els.contextMenu;
  if (!menu.hidden && !menu.contains(event.target)) hideContextMenu();
}

export function onEscapeKey(event) {
  if (event.key === 'Escape') hideContextMenu();
}

function isTextEntry(target) {
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    (target instanceof HTMLElement && target.isContentEditable)
  );
}

export function onDeleteKey(event) {
  if (event.key !== 'Delete' && event.key !== 'Backspace') return;
  const selected = state.selection;
  if (!selected) return;
  // A text that has the focus takes the keys; an image annotation has no text to edit.
  const el = annotationElement(selected);
  const keysGoToText = selected.type === 'text' && document.activeElement === el;
  if (el.classList.contains('editing') || keysGoToText) return;
  // Keys typed into a field (the toolbar's size and colour) edit that field.
  if (isTextEntry(event.target)) return;
  event.preventDefault();
  removeAnnotation(selected);
}

export function onViewportPointerDown(event) {
  const target = event.target;
  if (
    target === els.viewport ||
    target === els.pages ||
    target.classList.contains('page') ||
    target.classList.contains('layer')
  ) {
    selectAnnotation(null);
  }
}
