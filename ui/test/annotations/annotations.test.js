import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  createImageAnnotation,
  createTextAnnotation,
  defaultImageSize,
  dropTarget,
  extractText,
  insertText,
  onFontSizeInput,
  onImageChosen,
  onTextColorInput,
  removeAnnotation,
  selectAnnotation,
} from '../../src/annotations/annotations.js';
import { els, state } from '../../src/shell/state.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { addPage, setUpShell, stubLayout } from '../fixtures/shell.js';

const PNG_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);

beforeEach(() => {
  setUpShell();
  els.fontSize.addEventListener('input', onFontSizeInput);
  els.textColor.addEventListener('input', onTextColorInput);
});
afterEach(() => vi.restoreAllMocks());

function typeInto(field, value) {
  field.value = value;
  field.dispatchEvent(new Event('input'));
}

function press(target, type, x, y) {
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1 }),
  );
}

// The image as if the web view had decoded it.
function finishImageLoad(annotation, naturalWidth, naturalHeight) {
  const img = annotationElement(annotation).querySelector('img');
  stubLayout(img, { naturalWidth, naturalHeight });
  img.dispatchEvent(new Event('load'));
}

describe('extractText', () => {
  test.each([
    ['plain text', 'Hello', 'Hello'],
    ['text then a block', 'Hello<div>World</div>', 'Hello\nWorld'],
    ['an empty block line between blocks', '<div>A</div><div><br></div><div>B</div>', 'A\n\nB'],
    ['text broken by BR', 'A<br>B', 'A\nB'],
    ['a trailing BR', 'A<br>', 'A\n'],
    ['a block at the very start', '<p>A</p>', 'A'],
    ['no line feed after a block', '<div>A</div>B', 'AB'],
    ['nested blocks', '<div><div>A</div><div>B</div></div>', 'A\nB'],
    ['list, pre and quote blocks', 'A<li>B</li><pre>C</pre><blockquote>D</blockquote>', 'A\nB\nC\nD'],
    ['inline elements', 'A<span>B</span><b>C</b>', 'ABC'],
    ['line feeds inside text', 'Hello\nWorld', 'Hello\nWorld'],
    ['comments', 'A<!-- note -->B', 'AB'],
    ['elements that are not HTML', 'A<svg><text>X</text></svg>B', 'AB'],
    ['the delete handle', 'Type here<div class="handle delete">×</div>', 'Type here'],
  ])('%s', (_, html, expected) => {
    const el = document.createElement('div');
    el.innerHTML = html;
    expect(extractText(el)).toBe(expected);
  });

  test('a restored text with a line feed extracts to the same text', () => {
    addPage({ width: 800, height: 1000 });
    const text = createTextAnnotation(0, 0, 0, { text: 'two\nlines' });
    expect(extractText(annotationElement(text))).toBe('two\nlines');
  });
});

describe('text annotations', () => {
  beforeEach(() => {
    addPage({ width: 800, height: 1000 });
    addPage({ width: 800, height: 1000, top: 1020 });
  });

  test('are built from the toolbar fields by default', () => {
    els.fontSize.value = '18';
    els.textColor.value = '#ff0000';
    const text = createTextAnnotation(1, 12.5, 30);
    const el = annotationElement(text);
    expect(text).toEqual({
      type: 'text', id: 1, pageIndex: 1, x: 12.5, y: 30, fontSize: 18, text: 'Type here', color: '#ff0000', revision: 1,
    });
    expect(el.parentElement).toBe(state.pageViews[1].layer);
    expect(el.className).toBe('annotation text');
    expect(el.contentEditable).toBe('true');
    expect(el.spellcheck).toBe(false);
    expect(el.style.left).toBe('12.5px');
    expect(el.style.top).toBe('30px');
    expect(el.style.fontSize).toBe('18px');
    expect(el.firstChild.data).toBe('Type here');
    expect(el.querySelector('.handle.delete').contentEditable).toBe('false');
    expect(state.annotations).toEqual([text]);
    expect(state.selection).toBeNull();
  });

  test('take given options and keep a given id', () => {
    state.nextId = 3;
    const text = createTextAnnotation(0, 0, 0, { text: 'Hi', fontSizePx: 13.6, color: '#00ff00', id: 8 });
    expect(text.id).toBe(8);
    expect(state.nextId).toBe(9);
    expect(annotationElement(text).style.fontSize).toBe('13.6px');
    expect(annotationElement(text).firstChild.data).toBe('Hi');
  });

  test('fail on a page that does not exist and create nothing', () => {
    expect(() => createTextAnnotation(2, 0, 0)).toThrow(Error);
    expect(state.annotations).toHaveLength(0);
    expect(state.nextId).toBe(1);
  });

  test.each([
    ['an emptied field gives the last valid size typed', ['24', ''], '24px'],
    ['a negative size is not valid', ['30', '-5'], '30px'],
    ['a size above 1000 px is not valid', ['30', '1001'], '30px'],
    ['1000 px is', ['30', '1000'], '1000px'],
    ['a valid size is used as typed', ['12', '9.5'], '9.5px'],
  ])('%s', (_, typed, expected) => {
    for (const value of typed) typeInto(els.fontSize, value);
    expect(annotationElement(createTextAnnotation(0, 0, 0)).style.fontSize).toBe(expected);
  });

  test('an empty field gives 16 before any valid size was seen', async () => {
    vi.resetModules();
    const fresh = await import('../../src/shell/state.js');
    const { createTextAnnotation: createFresh } = await import('../../src/annotations/annotations.js');
    const { annotationElement: freshElement } = await import('../../src/annotations/annotation-view.js');
    fresh.lookupElements();
    fresh.state.pageViews = state.pageViews;
    els.fontSize.value = '';
    expect(freshElement(createFresh(0, 0, 0)).style.fontSize).toBe('16px');
  });

  test('an empty field after selecting a text gives that text size to the next one', () => {
    const first = createTextAnnotation(0, 0, 0, { fontSizePx: 31 });
    selectAnnotation(first);
    typeInto(els.fontSize, '');
    expect(annotationElement(first).style.fontSize).toBe('31px');
    expect(annotationElement(createTextAnnotation(0, 0, 0)).style.fontSize).toBe('31px');
  });

  test('insertText places the placeholder, selected and in editing, on the page nearest the centre', () => {
    stubLayout(els.viewport, { scrollTop: 1100, clientHeight: 800 });
    els.fontSize.value = '20';
    insertText();
    const [text] = state.annotations;
    expect(text.pageIndex).toBe(1);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['40px', '40px']);
    expect(annotationElement(text).classList.contains('selected')).toBe(true);
    expect(annotationElement(text).classList.contains('editing')).toBe(true);
    expect(state.selection).toBe(text);
    expect(document.activeElement).toBe(annotationElement(text));
    expect(window.getSelection().toString()).toBe('Type here');
  });

  test('insertText inserts nothing without a page', () => {
    state.pageViews = [];
    insertText();
    insertText(5, 10, 10);
    expect(state.annotations).toHaveLength(0);
  });

  test('a double-click starts editing and losing focus ends it', () => {
    const text = createTextAnnotation(0, 0, 0);
    annotationElement(text).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(annotationElement(text).classList.contains('editing')).toBe(true);
    expect(document.activeElement).toBe(annotationElement(text));
    annotationElement(text).blur();
    expect(annotationElement(text).classList.contains('editing')).toBe(false);
  });
});

describe('selection and the toolbar fields', () => {
  beforeEach(() => addPage({ width: 800, height: 1000 }));

  test('selecting a text shows its size rounded and its colour; the text keeps its size', () => {
    const text = createTextAnnotation(0, 0, 0, { fontSizePx: 13.6, color: '#123456' });
    const onInput = vi.fn();
    els.fontSize.addEventListener('input', onInput);
    selectAnnotation(text);
    expect(els.fontSize.value).toBe('14');
    expect(els.textColor.value).toBe('#123456');
    expect(annotationElement(text).style.fontSize).toBe('13.6px');
    expect(onInput).not.toHaveBeenCalled();
  });

  test.each([
    [12.5, '13'],
    [12.49, '12'],
  ])('a size of %d px shows as %s', (size, shown) => {
    selectAnnotation(createTextAnnotation(0, 0, 0, { fontSizePx: size }));
    expect(els.fontSize.value).toBe(shown);
  });

  test('selecting an image leaves both fields and moves the selected class', () => {
    const text = createTextAnnotation(0, 0, 0, { fontSizePx: 30, color: '#00ff00' });
    const image = createImageAnnotation(PNG_BYTES, true, 0, 0, 0);
    els.fontSize.value = '22';
    els.textColor.value = '#0000ff';
    selectAnnotation(text);
    selectAnnotation(image);
    expect(els.fontSize.value).toBe('30');
    expect(els.textColor.value).toBe('#00ff00');
    expect(annotationElement(text).classList.contains('selected')).toBe(false);
    expect(annotationElement(image).classList.contains('selected')).toBe(true);
    selectAnnotation(null);
    expect(state.selection).toBeNull();
    expect(document.querySelectorAll('.selected')).toHaveLength(0);
  });

  test('typing a size or picking a colour changes the selected text live', () => {
    const text = createTextAnnotation(0, 0, 0, { fontSizePx: 16, color: '#111111' });
    selectAnnotation(text);
    typeInto(els.fontSize, '500');
    expect(annotationElement(text).style.fontSize).toBe('500px');
    typeInto(els.fontSize, '');
    expect(annotationElement(text).style.fontSize).toBe('500px');
    typeInto(els.textColor, '#ff8800');
    expect(text.color).toBe('#ff8800');
    expect(annotationElement(text).style.color).toBe('#ff8800');
  });

  test('with an image selected the fields only change the defaults for new texts', () => {
    const image = createImageAnnotation(PNG_BYTES, true, 0, 0, 0);
    selectAnnotation(image);
    typeInto(els.fontSize, '40');
    typeInto(els.textColor, '#abcdef');
    expect(annotationElement(image).style.fontSize).toBe('');
    expect(annotationElement(image).style.color).toBe('');
    const text = createTextAnnotation(0, 0, 0);
    expect(annotationElement(text).style.fontSize).toBe('40px');
    expect(text.color).toBe('#abcdef');
  });
});

describe('image annotations', () => {
  test.each([
    [852, 2, { width: 220, height: 110 }],
    [300, 2, { width: 150, height: 75 }],
    [440, 0.5, { width: 220, height: 440 }],
  ])('default size on a %d px layer with aspect %d', (layerWidth, aspect, expected) => {
    expect(defaultImageSize(layerWidth, aspect)).toEqual(expected);
  });

  test('take the default size once the image has loaded', () => {
    addPage({ width: 852, height: 1100 });
    const image = createImageAnnotation(PNG_BYTES, true, 0, 5, 6);
    expect(image).toMatchObject({ id: 1, pageIndex: 0, type: 'image', bytes: PNG_BYTES, isPng: true, aspect: 1 });
    expect(annotationElement(image).style.width).toBe('');
    finishImageLoad(image, 400, 200);
    expect(image.aspect).toBe(2);
    expect([annotationElement(image).style.width, annotationElement(image).style.height]).toEqual(['220px', '110px']);
  });

  test('keep a restored size that does not match the image', () => {
    addPage({ width: 852, height: 1100 });
    const image = createImageAnnotation(PNG_BYTES, false, 0, 0, 0, { widthPx: 100, heightPx: 100, id: 4 });
    finishImageLoad(image, 400, 200);
    expect(image.aspect).toBe(2);
    expect([annotationElement(image).style.width, annotationElement(image).style.height]).toEqual(['100px', '100px']);
  });

  test.each([
    ['a width', { widthPx: 100 }, ['100px', '50px']],
    ['a height', { heightPx: 100 }, ['200px', '100px']],
  ])('complete a size given as only %s by the picture\'s proportions once it has loaded', (_, size, expected) => {
    addPage({ width: 852, height: 1100 });
    const image = createImageAnnotation(PNG_BYTES, true, 0, 0, 0, size);
    finishImageLoad(image, 400, 200);
    expect([annotationElement(image).style.width, annotationElement(image).style.height]).toEqual(expected);
  });

  test('show a copy of the bytes as a typed Blob and keep the bytes themselves', async () => {
    addPage({ width: 852, height: 1100 });
    const blobs = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob);
      return `blob:test/${blobs.length}`;
    });
    const jpeg = createImageAnnotation(PNG_BYTES, false, 0, 0, 0);
    const png = createImageAnnotation(PNG_BYTES, true, 0, 0, 0);
    expect(blobs.map((blob) => blob.type)).toEqual(['image/jpeg', 'image/png']);
    expect(new Uint8Array(await blobs[0].arrayBuffer())).toEqual(PNG_BYTES);
    expect(jpeg.bytes).toBe(PNG_BYTES);
    expect(annotationElement(png).querySelector('img').draggable).toBe(false);
    expect([...annotationElement(png).children].map((child) => child.className)).toEqual(['', 'handle delete', 'handle resize']);
  });
});

describe('removing', () => {
  beforeEach(() => addPage({ width: 800, height: 1000 }));

  test('removeAnnotation drops element and record, clears the selection and releases the image URL', () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const image = createImageAnnotation(PNG_BYTES, true, 0, 0, 0);
    const text = createTextAnnotation(0, 0, 0);
    const url = annotationElement(image).querySelector('img').src;
    selectAnnotation(image);
    removeAnnotation(image);
    expect(annotationElement(image).isConnected).toBe(false);
    expect(state.annotations).toEqual([text]);
    expect(state.selection).toBeNull();
    expect(revoke).toHaveBeenCalledWith(url);
  });

  test('removing an annotation that is not selected keeps the selection', () => {
    const [a, b] = [createTextAnnotation(0, 0, 0), createTextAnnotation(0, 0, 0)];
    selectAnnotation(a);
    removeAnnotation(b);
    expect(state.selection).toBe(a);
  });

  test('a press on the delete handle removes the annotation and goes no further', () => {
    const text = createTextAnnotation(0, 0, 0);
    const heard = vi.fn();
    document.addEventListener('pointerdown', heard);
    press(annotationElement(text).querySelector('.handle.delete'), 'pointerdown', 0, 0);
    document.removeEventListener('pointerdown', heard);
    expect(state.annotations).toHaveLength(0);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('pointer moves', () => {
  let layer;
  beforeEach(() => {
    layer = addPage({ width: 800, height: 1000 });
  });

  test('dragging moves by the pointer motion until release', () => {
    const text = createTextAnnotation(0, 100, 50);
    press(annotationElement(text), 'pointerdown', 10, 10);
    expect(state.selection).toBe(text);
    press(annotationElement(text), 'pointermove', -200, 35);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['-110px', '75px']);
    press(annotationElement(text), 'pointerup', -200, 35);
    press(annotationElement(text), 'pointermove', 0, 0);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['-110px', '75px']);
    expect(annotationElement(text).parentElement).toBe(layer);
  });

  test('a press on a text in editing places the caret instead of dragging', () => {
    const text = createTextAnnotation(0, 100, 50);
    annotationElement(text).classList.add('editing');
    const event = new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: 0, clientY: 0 });
    annotationElement(text).dispatchEvent(event);
    press(annotationElement(text), 'pointermove', 30, 30);
    expect(event.defaultPrevented).toBe(false);
    expect(state.selection).toBeNull();
    expect(annotationElement(text).style.left).toBe('100px');
  });

  test('presses on annotations do not reach the page behind them', () => {
    const heard = vi.fn();
    layer.addEventListener('pointerdown', heard);
    press(annotationElement(createTextAnnotation(0, 0, 0)), 'pointerdown', 0, 0);
    press(annotationElement(createImageAnnotation(PNG_BYTES, true, 0, 0, 0)), 'pointerdown', 0, 0);
    expect(heard).not.toHaveBeenCalled();
  });

  test('resizing follows horizontal motion only, keeps the aspect and stops at 24 px', () => {
    const image = createImageAnnotation(PNG_BYTES, true, 0, 0, 0);
    finishImageLoad(image, 400, 200);
    const handle = annotationElement(image).querySelector('.handle.resize');
    press(handle, 'pointerdown', 500, 500);
    expect(state.selection).toBe(image);
    press(handle, 'pointermove', 580, 100);
    expect([annotationElement(image).style.width, annotationElement(image).style.height]).toEqual(['300px', '150px']);
    press(handle, 'pointermove', 0, 500);
    expect([annotationElement(image).style.width, annotationElement(image).style.height]).toEqual(['24px', '12px']);
    press(handle, 'pointerup', 0, 500);
    press(handle, 'pointermove', 900, 500);
    expect(annotationElement(image).style.width).toBe('24px');
  });
});

describe('where a dropped box belongs', () => {
  // Two pages 800 × 1000 px, 20 px apart, 100 px from the window's left edge.
  const boxes = [
    { left: 100, top: 0, right: 900, bottom: 1000 },
    { left: 100, top: 1020, right: 900, bottom: 2020 },
  ];
  test.each([
    ['centre on page 1', { x: 500, y: 400 }, 0, { x: 500, y: 400 }],
    ['centre on page 2', { x: 500, y: 1100 }, 1, { x: 500, y: 1100 }],
    ['centre on page 2\'s very edge', { x: 900, y: 1020 }, 1, { x: 900, y: 1020 }],
    ['centre in the gap, nearer page 1', { x: 500, y: 1005 }, 0, { x: 500, y: 1000 }],
    ['centre in the gap, nearer page 2', { x: 500, y: 1016 }, 1, { x: 500, y: 1020 }],
    ['centre mid-gap: the lower page', { x: 500, y: 1010 }, 0, { x: 500, y: 1000 }],
    ['centre left of every page', { x: 20, y: 1500 }, 1, { x: 100, y: 1500 }],
    ['centre above the first page', { x: 950, y: -300 }, 0, { x: 900, y: 0 }],
    ['centre far below the last page', { x: 500, y: 9000 }, 1, { x: 500, y: 2020 }],
  ])('%s', (_, centre, pageIndex, point) => {
    expect(dropTarget(centre, boxes)).toEqual({ pageIndex, point });
  });
});

describe('dragging across pages', () => {
  const BOX = { width: 80, height: 20 };
  let layers;
  // Layout the test DOM lacks: layers 800 × 1000 px stand 20 px apart, 100 px
  // from the window's left edge; an annotation is BOX large at its inline place.
  beforeEach(() => {
    layers = [addPage({ width: 800, height: 1000 }), addPage({ width: 800, height: 1000, top: 1020 })];
    const layerBox = (layer) => {
      const top = layers.indexOf(layer) * 1020;
      return { left: 100, top, right: 900, bottom: top + 1000, width: 800, height: 1000 };
    };
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function box() {
      if (this.classList.contains('layer')) return layerBox(this);
      const layer = layerBox(this.parentElement);
      const left = layer.left + parseFloat(this.style.left);
      const top = layer.top + parseFloat(this.style.top);
      return { left, top, right: left + BOX.width, bottom: top + BOX.height, ...BOX };
    });
  });

  function drag(annotation, dx, dy) {
    const el = annotationElement(annotation);
    press(el, 'pointerdown', 0, 0);
    const page = el.closest('.page');
    press(el, 'pointermove', dx, dy);
    const duringDrag = page.style.zIndex;
    press(el, 'pointerup', dx, dy);
    return { duringDrag, after: page.style.zIndex };
  }

  test('a box dropped with its centre on the next page moves onto that page where it was dropped', () => {
    const image = createImageAnnotation(PNG_BYTES, true, 0, 100, 50);
    expect(drag(image, 30, 1000)).toEqual({ duringDrag: '1', after: '' });
    expect(image.pageIndex).toBe(1);
    expect(annotationElement(image).parentElement).toBe(layers[1]);
    expect([annotationElement(image).style.left, annotationElement(image).style.top]).toEqual(['130px', '30px']);
    expect(state.selection).toBe(image);
    expect(state.annotations).toEqual([image]);
  });

  test('a box dropped between pages goes onto the nearest one, its centre on the edge', () => {
    const text = createTextAnnotation(1, 100, 50);
    // Centre from 1080 to 1008: in the gap, 8 px below page 1.
    drag(text, 0, -72);
    expect(text.pageIndex).toBe(0);
    expect(annotationElement(text).parentElement).toBe(layers[0]);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['100px', '990px']);
  });

  test('a box dropped off the side of its page comes back until its centre is on it', () => {
    const text = createTextAnnotation(0, 100, 50);
    drag(text, -300, 10);
    expect(text.pageIndex).toBe(0);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['-40px', '60px']);
  });

  test('a box dropped on another page goes on top there, last in the document order too', () => {
    const moved = createTextAnnotation(0, 100, 950, { text: 'AAAA' });
    const under = createTextAnnotation(1, 100, 30, { text: 'BBBB' });
    const other = createTextAnnotation(0, 100, 500, { text: 'CCCC' });
    drag(moved, 0, 100);
    expect(moved.pageIndex).toBe(1);
    expect([...layers[1].children]).toEqual([annotationElement(under), annotationElement(moved)]);
    // The export and the project file go by this order.
    expect(state.annotations).toEqual([under, other, moved]);
  });

  test('a box dropped on its own page stays exactly where it was dropped', () => {
    const text = createTextAnnotation(0, 100, 50);
    drag(text, -130, 7);
    expect([annotationElement(text).style.left, annotationElement(text).style.top]).toEqual(['-30px', '57px']);
    expect(annotationElement(text).parentElement).toBe(layers[0]);
  });
});

describe('picking an image', () => {
  beforeEach(() => {
    addPage({ width: 800, height: 1000 });
    addPage({ width: 800, height: 1000, top: 1020 });
  });

  function choose(file) {
    Object.defineProperty(els.imageInput, 'files', { value: file ? [file] : [], configurable: true });
    return onImageChosen();
  }

  test('a chosen image goes to the pending placement, which is then used up', async () => {
    state.pendingImagePlacement = { pageIndex: 1, left: 100, top: 50 };
    await choose(new File([PNG_BYTES], 'a.png', { type: 'image/png' }));
    const [image] = state.annotations;
    expect(image).toMatchObject({ pageIndex: 1, isPng: true, type: 'image' });
    expect(image.bytes).toEqual(PNG_BYTES);
    expect([annotationElement(image).style.left, annotationElement(image).style.top]).toEqual(['100px', '50px']);
    expect(state.selection).toBe(image);
    expect(state.pendingImagePlacement).toBeNull();

    await choose(new File([PNG_BYTES], 'b.jpg', { type: 'image/jpeg' }));
    expect(state.annotations[1]).toMatchObject({ pageIndex: 0, isPng: false });
    expect(annotationElement(state.annotations[1]).style.left).toBe('40px');
  });

  test('another type is refused with a notice and the placement is gone', async () => {
    state.pendingImagePlacement = { pageIndex: 1, left: 100, top: 50 };
    await choose(new File(['GIF89a'], 'a.gif', { type: 'image/gif' }));
    expect(state.annotations).toHaveLength(0);
    expect(state.pendingImagePlacement).toBeNull();
    expect(els.status.textContent).toBe('Only PNG and JPEG images are supported.');
    expect(els.status.classList.contains('error')).toBe(true);
  });

  test('no file chosen inserts nothing but still uses up the placement', async () => {
    state.pendingImagePlacement = { pageIndex: 1, left: 100, top: 50 };
    await choose(null);
    expect(state.annotations).toHaveLength(0);
    expect(state.pendingImagePlacement).toBeNull();
  });
});

// Typing and pasting stop where a box is full, with the notice a project
// holding a longer text gets; what takes characters out or replaces a
// selection of as many goes through.
describe('a text box holds up to 100,000 characters', () => {
  const FULL = 100_000;
  const refusal = (length) =>
    `This text is too long (${length.toLocaleString('en-US')} characters); a text box holds up to 100,000 characters.`;

  function edit(text, init, selected = 0) {
    addPage({ width: 800, height: 1000 });
    const el = annotationElement(createTextAnnotation(0, 10, 10, { text }));
    const range = document.createRange();
    range.setStart(el.firstChild, 0);
    range.setEnd(el.firstChild, selected);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
    const event = new InputEvent('beforeinput', { bubbles: true, cancelable: true, ...init });
    el.dispatchEvent(event);
    return event.defaultPrevented;
  }

  test.each([
    ['a character typed into a box one short of full', FULL - 1, { inputType: 'insertText', data: 'a' }, 0, null],
    ['two characters typed into it', FULL - 1, { inputType: 'insertText', data: 'ab' }, 0, refusal(FULL + 1)],
    ['a new line in a full box', FULL, { inputType: 'insertParagraph' }, 0, refusal(FULL + 1)],
    ['a selection replaced by as many characters', FULL, { inputType: 'insertText', data: 'xyz' }, 3, null],
    ['a character deleted from a full box', FULL, { inputType: 'deleteContentBackward' }, 0, null],
  ])('%s', (_, length, init, selected, notice) => {
    const refused = edit('t'.repeat(length), init, selected);
    expect(refused).toBe(notice !== null);
    if (notice) expect(els.status.textContent).toBe(notice);
  });
});
