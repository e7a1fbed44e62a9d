import { beforeEach, describe, expect, test, vi } from 'vitest';
import { createImageAnnotation, createTextAnnotation, selectAnnotation } from '../../src/annotations/annotations.js';
import {
  hideContextMenu,
  onContextMenu,
  onContextMenuItemKey,
  onContextMenuKey,
  onDeleteKey,
  onEscapeKey,
  onMenuClick,
  onViewportPointerDown,
  onWindowPointerDown,
  showContextMenu,
} from '../../src/annotations/menu.js';
import { els, state } from '../../src/shell/state.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { addPage, setUpShell, stubLayout } from '../fixtures/shell.js';

const MENU_WIDTH = 170;
const MENU_HEIGHT = 80;

let layers;

beforeEach(() => {
  setUpShell();
  document.addEventListener('contextmenu', onContextMenu);
  els.contextMenu.addEventListener('click', onMenuClick);
  window.addEventListener('pointerdown', onWindowPointerDown, true);
  window.addEventListener('keydown', onEscapeKey);
  window.addEventListener('keydown', onDeleteKey);
  window.addEventListener('keydown', onContextMenuKey);
  els.contextMenu.addEventListener('keydown', onContextMenuItemKey);
  els.viewport.addEventListener('scroll', hideContextMenu);
  els.viewport.addEventListener('pointerdown', onViewportPointerDown);
  stubLayout(els.contextMenu, { offsetWidth: MENU_WIDTH, offsetHeight: MENU_HEIGHT });
  layers = [0, 1, 2].map((i) => addPage({ width: 800, height: 1000, top: i * 1020 }));
  return () => {
    document.removeEventListener('contextmenu', onContextMenu);
    window.removeEventListener('pointerdown', onWindowPointerDown, true);
    window.removeEventListener('keydown', onEscapeKey);
    window.removeEventListener('keydown', onDeleteKey);
    window.removeEventListener('keydown', onContextMenuKey);
  };
});

function placeLayer(layer, left, top) {
  layer.getBoundingClientRect = () => ({ left, top, right: left + 800, bottom: top + 1000, width: 800, height: 1000 });
}

function rightClick(target, clientX, clientY) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX, clientY });
  target.dispatchEvent(event);
  return event;
}

function menuIsShown() {
  return !els.contextMenu.hidden;
}

function item(action) {
  return els.contextMenu.querySelector(`[data-action="${action}"]`);
}

describe('placing the menu', () => {
  test.each([
    ['at the pointer when it fits', 100, 50, [100, 50]],
    ['pulled back 8 px inside the bottom-right corner', innerWidth - 2, innerHeight - 2, [innerWidth - MENU_WIDTH - 8, innerHeight - MENU_HEIGHT - 8]],
    ['moved left only when only the right edge is near', innerWidth - 50, 10, [innerWidth - MENU_WIDTH - 8, 10]],
  ])('%s', (_, x, y, [left, top]) => {
    showContextMenu(x, y);
    expect(menuIsShown()).toBe(true);
    expect([els.contextMenu.style.left, els.contextMenu.style.top]).toEqual([`${left}px`, `${top}px`]);
  });
});

describe('right-click', () => {
  test('on page 3 opens the menu at the pointer and targets the point on that page', () => {
    placeLayer(layers[2], 200, -300);
    const event = rightClick(layers[2], 300, -250);
    expect(event.defaultPrevented).toBe(true);
    expect(menuIsShown()).toBe(true);
    expect(state.menuTarget).toEqual({ pageIndex: 2, left: 100, top: 50 });
    expect(els.contextMenu.style.left).toBe('300px');
  });

  test('on an annotation targets its page at the pointer', () => {
    placeLayer(layers[1], 10, 20);
    const image = createImageAnnotation(new Uint8Array([1]), true, 1, 5, 5);
    rightClick(annotationElement(image).querySelector('img'), 40, 60);
    expect(state.menuTarget).toEqual({ pageIndex: 1, left: 30, top: 40 });
  });

  test.each([
    ['the toolbar', () => document.querySelector('.toolbar')],
    ['the empty-state card', () => els.emptyState],
    ['the space between pages', () => els.pages],
    ['the menu itself', () => item('insert-text')],
    ['a layer of a page that is gone', () => {
      state.pageViews = state.pageViews.slice(1);
      return layers[0];
    }],
  ])('on %s hides an open menu and shows no menu of any kind', (_, target) => {
    showContextMenu(10, 10);
    state.menuTarget = { pageIndex: 0, left: 1, top: 2 };
    const event = rightClick(target(), 10, 10);
    expect(event.defaultPrevented).toBe(true);
    expect(menuIsShown()).toBe(false);
    expect(state.menuTarget).toEqual({ pageIndex: 0, left: 1, top: 2 });
  });
});

describe('choosing an item', () => {
  beforeEach(() => {
    placeLayer(layers[2], 0, 0);
    rightClick(layers[2], 100, 50);
  });

  test('"Insert text here" puts a text in editing at the right-clicked point', () => {
    item('insert-text').click();
    const [text] = state.annotations;
    expect(text).toMatchObject({ pageIndex: 2, type: 'text' });
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['100px', '50px']);
    expect(annotationElement(text).classList.contains('editing')).toBe(true);
    expect(state.selection).toBe(text);
    expect(menuIsShown()).toBe(false);
  });

  test('"Insert image here…" remembers the point and opens the file chooser', () => {
    const openChooser = vi.spyOn(els.imageInput, 'click');
    item('insert-image').click();
    expect(state.pendingImagePlacement).toEqual({ pageIndex: 2, left: 100, top: 50 });
    expect(openChooser).toHaveBeenCalledOnce();
    expect(menuIsShown()).toBe(false);
  });

  test('a click on the menu outside its items leaves it open', () => {
    els.contextMenu.click();
    expect(menuIsShown()).toBe(true);
    expect(state.annotations).toHaveLength(0);
  });
});

describe('closing the menu', () => {
  beforeEach(() => showContextMenu(10, 10));

  test('a press outside it closes it, a press inside does not', () => {
    item('insert-text').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(menuIsShown()).toBe(true);
    els.pages.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(menuIsShown()).toBe(false);
  });

  test('a press on an annotation closes it although the press stops there', () => {
    const text = createTextAnnotation(0, 0, 0);
    annotationElement(text).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(menuIsShown()).toBe(false);
  });

  test('Escape closes it and leaves editing and selection alone', () => {
    const text = createTextAnnotation(0, 0, 0);
    annotationElement(text).classList.add('editing');
    selectAnnotation(text);
    annotationElement(text).focus();
    annotationElement(text).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(menuIsShown()).toBe(false);
    expect(annotationElement(text).classList.contains('editing')).toBe(true);
    expect(state.selection).toBe(text);
  });

  test('a scroll of the page area closes it', () => {
    els.viewport.dispatchEvent(new Event('scroll'));
    expect(menuIsShown()).toBe(false);
  });
});

describe('Delete and Backspace', () => {
  function pressKey(key, target = document.body) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
  }

  test.each([
    ['Delete removes a selected text that is neither editing nor focused', 'text', 'Delete', () => {}, true],
    ['Backspace removes a selected image', 'image', 'Backspace', () => {}, true],
    ['Delete removes an image box that has the focus (reached by Tab)', 'image', 'Delete', (a) => annotationElement(a).focus(), true],
    ['Delete edits a text in editing', 'text', 'Delete', (a) => annotationElement(a).classList.add('editing'), false],
    ['Backspace edits a focused text', 'text', 'Backspace', (a) => annotationElement(a).focus(), false],
    ['Backspace typed into the size field edits the field', 'image', 'Backspace', () => els.fontSize.focus(), false],
    ['Delete typed into the colour field edits the field', 'text', 'Delete', () => els.textColor.focus(), false],
    ['other keys leave the selection', 'image', 'x', () => {}, false],
  ])('%s', (_, kind, key, prepare, removed) => {
    const annotation =
      kind === 'text' ? createTextAnnotation(0, 0, 0) : createImageAnnotation(new Uint8Array([1]), true, 0, 0, 0);
    selectAnnotation(annotation);
    els.fontSize.disabled = false;
    els.textColor.disabled = false;
    prepare(annotation);
    const event = pressKey(key, document.activeElement ?? document.body);
    expect(event.defaultPrevented).toBe(removed);
    expect(state.annotations.includes(annotation)).toBe(!removed);
    expect(state.selection).toBe(removed ? null : annotation);
  });

  test('with nothing selected the keys do nothing of ours', () => {
    createTextAnnotation(0, 0, 0);
    expect(pressKey('Delete').defaultPrevented).toBe(false);
    expect(state.annotations).toHaveLength(1);
  });
});

describe('press on the background', () => {
  test.each([
    ['the page area', () => els.viewport],
    ['the page column', () => els.pages],
    ['a page', () => layers[1].parentElement],
    ['a page layer', () => layers[1]],
  ])('on %s clears the selection', (_, target) => {
    selectAnnotation(createTextAnnotation(1, 0, 0));
    target().dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(state.selection).toBeNull();
    expect(document.querySelectorAll('.selected')).toHaveLength(0);
  });

  test('on the empty-state card keeps the selection', () => {
    const text = createTextAnnotation(1, 0, 0);
    selectAnnotation(text);
    els.emptyState.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(state.selection).toBe(text);
  });
});

describe('the menu by keyboard', () => {
  function press(key, options = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  }
  const focusedAction = () => document.activeElement?.dataset?.action;

  beforeEach(() => {
    layers.forEach((layer, i) => {
      layer.tabIndex = 0;
      placeLayer(layer, 40, 60 + i * 1020);
    });
  });

  test.each([
    ['Shift+F10', 'F10', { shiftKey: true }],
    ['the Menu key', 'ContextMenu', {}],
  ])('%s on a focused image box targets its corner on its page and puts the focus on the first item', (_, key, options) => {
    const image = createImageAnnotation(new Uint8Array([1]), true, 1, 0, 0);
    annotationElement(image).getBoundingClientRect = () => ({ left: 140, top: 1180, right: 240, bottom: 1280, width: 100, height: 100 });
    annotationElement(image).focus();
    expect(press(key, options).defaultPrevented).toBe(true);
    expect(menuIsShown()).toBe(true);
    expect(state.menuTarget).toEqual({ pageIndex: 1, left: 100, top: 100 });
    expect(focusedAction()).toBe('insert-text');
    expect(state.selection).toBe(image);
  });

  test('on a focused page targets the top-left corner of the part in view', () => {
    els.viewport.getBoundingClientRect = () => ({ left: 0, top: 53, right: 1200, bottom: 850, width: 1200, height: 797 });
    placeLayer(layers[2], 40, -200);
    layers[2].focus();
    press('F10', { shiftKey: true });
    expect(state.menuTarget).toEqual({ pageIndex: 2, left: 0, top: 253 });
  });

  test('F10 alone, or Shift+F10 outside every page, opens nothing', () => {
    layers[0].focus();
    expect(press('F10').defaultPrevented).toBe(false);
    els.openBtn.focus();
    press('F10', { shiftKey: true });
    expect(menuIsShown()).toBe(false);
  });

  test('arrows walk the items round, Home and End go to the ends, Escape closes it and gives the focus back', () => {
    layers[0].focus();
    press('ContextMenu');
    const walk = ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home'].map((key) => (press(key), focusedAction()));
    expect(walk).toEqual(['insert-image', 'insert-text', 'insert-image', 'insert-image', 'insert-text']);
    press('Escape');
    expect(menuIsShown()).toBe(false);
    expect(document.activeElement).toBe(layers[0]);
  });

  test('choosing "Insert text here" leaves the focus in the new text', () => {
    layers[0].focus();
    press('ContextMenu');
    document.activeElement.click();
    expect(menuIsShown()).toBe(false);
    const text = state.annotations.at(-1);
    expect(text.type).toBe('text');
    expect(document.activeElement).toBe(annotationElement(text));
  });
});

describe('the engine\'s own context-menu keys', () => {
  beforeEach(() => {
    layers.forEach((layer, i) => {
      layer.tabIndex = 0;
      placeLayer(layer, 40, 60 + i * 1020);
    });
  });

  test('a context-menu event at the focused page with no press before it opens the menu for the keyboard', () => {
    els.viewport.getBoundingClientRect = () => ({ left: 0, top: 53, right: 1200, bottom: 850, width: 1200, height: 797 });
    layers[0].focus();
    rightClick(layers[0], 45, 1050);
    expect(state.menuTarget).toEqual({ pageIndex: 0, left: 0, top: 0 });
    expect(document.activeElement.dataset.action).toBe('insert-text');
  });

  test('a right-click on the focused page is still the pointer\'s, at the pointer', () => {
    layers[0].focus();
    layers[0].dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 2 }));
    rightClick(layers[0], 140, 160);
    expect(state.menuTarget).toEqual({ pageIndex: 0, left: 100, top: 100 });
    expect(document.activeElement).toBe(layers[0]);
  });
});
