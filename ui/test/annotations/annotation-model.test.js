// @vitest-environment happy-dom
// The annotation model is what the export, the project file and the recovery
// snapshot read: what the page shows is drawn from it, and nothing they write
// is measured from the page.
import { describe, it, expect, vi, beforeEach, afterAll } from 'vitest';
import { PDFDocument } from 'pdf-lib';

vi.mock('../../src/shell/bridge.js', async () => ({ invoke: vi.fn(), ...(await import('../fixtures/commands.js')) }));
vi.mock('../../src/shell/status.js', async (importOriginal) => ({ ...(await importOriginal()), showStatus: vi.fn() }));

import { invoke } from '../../src/shell/bridge.js';
import { state } from '../../src/shell/state.js';
import { addImageAnnotation, addTextAnnotation } from '../../src/annotations/annotations.js';
import { updateAnnotation } from '../../src/annotations/annotation-model.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { dispatch } from '../../src/shell/event-bus.js';
import { saveFlattenedPdf } from '../../src/files/export.js';
import { checkRecords, projectFileBytes, readProjectFile, restoreRecords } from '../../src/files/project.js';
import { noteDocumentOpened, startSnapshots } from '../../src/recovery/snapshot.js';
import { addPage, replacePages, resetEditor } from '../fixtures/editor.js';
import { heldSource } from '../fixtures/held-source.js';
import { makeImage, makeScratchDir, wordsByPage, imageList } from '../fixtures/tools.js';

const scratch = makeScratchDir();
afterAll(() => scratch.remove());

// A 612 × 792 pt page laid out 852 × 1103 px: neither axis scales by a round factor.
const PAGE = { pw: 612, ph: 792, width: 852, height: 1103 };

function fakeNative() {
  const calls = [];
  invoke.mockImplementation(async (command, args) => {
    calls.push({ command, args });
    if (command === 'plugin:dialog|save') return '/out/Form-completed.pdf';
    return null;
  });
  return calls;
}

const sent = (calls, command) => calls.filter((call) => call.command === command).map((call) => call.args);

beforeEach(() => {
  resetEditor();
  vi.clearAllMocks();
  replacePages([PAGE]);
  state.pdfPath = '/docs/Form.pdf';
});

// Lengths no whole pixel gives on this page.
const TEXT = { pageIndex: 0, x: 100.123456789, y: 200.987654321, fontSize: 11.1, text: 'Hello', color: '#123456', id: 4 };
const png = makeImage(20, 10, 'xc:red', 'png32');
const IMAGE = { pageIndex: 0, x: 300.5, y: 400.25, width: 120.75, height: 60.375, bytes: png, isPng: true, id: 9 };

describe('the model is what is written', () => {
  it('a project file opens and saves byte for byte the same, fractions of a pixel kept', async () => {
    state.pdfSource = heldSource(new Uint8Array([0x25, 0x50, 0x44, 0x46]));
    addTextAnnotation(TEXT);
    addImageAnnotation(IMAGE);
    const written = await projectFileBytes();
    expect(JSON.parse(new TextDecoder().decode(written)).annotations).toEqual([
      { type: 'text', id: 4, pageIndex: 0, text: 'Hello', fontSizePt: 11.1, color: '#123456', xPt: TEXT.x, topPt: TEXT.y },
      expect.objectContaining({ type: 'image', id: 9, xPt: 300.5, topPt: 400.25, widthPt: 120.75, heightPt: 60.375 }),
    ]);

    replacePages([PAGE]);
    const { records } = readProjectFile(written, '/docs/Form.folvane');
    await restoreRecords(checkRecords(records, 1));
    expect(await projectFileBytes()).toEqual(written);
  });

  it('the export draws where the model says, whatever the element shows', async () => {
    const doc = await PDFDocument.create();
    doc.addPage([612, 792]);
    state.pdfSource = heldSource(await doc.save());
    state.pageCount = 1;
    const text = addTextAnnotation({ ...TEXT, fontSize: 20 });
    addImageAnnotation(IMAGE);
    // Style set behind the model's back says nothing.
    annotationElement(text).style.left = '700px';
    annotationElement(text).style.fontSize = '5px';
    const calls = fakeNative();
    await saveFlattenedPdf();
    const [write] = sent(calls, 'write_file');
    const [[hello]] = wordsByPage(scratch.write(write.contents));
    expect(hello.text).toBe('Hello');
    expect(Math.abs(hello.xMin - TEXT.x)).toBeLessThan(0.5);
    expect(Math.abs(hello.size - 20)).toBeLessThan(0.5);
    expect(Math.abs(hello.baseline - (TEXT.y + 0.9 * 20))).toBeLessThan(0.5);
    expect(imageList(scratch.write(write.contents))).toHaveLength(1);
  });
});

describe('the view is drawn from the model', () => {
  it('places an element in its layer\'s pixels and follows every change', () => {
    const text = addTextAnnotation(TEXT);
    const el = annotationElement(text);
    const across = PAGE.width / PAGE.pw;
    const down = PAGE.height / PAGE.ph;
    expect(parseFloat(el.style.left)).toBeCloseTo(TEXT.x * across, 5);
    expect(parseFloat(el.style.top)).toBeCloseTo(TEXT.y * down, 5);
    expect(parseFloat(el.style.fontSize)).toBeCloseTo(11.1 * down, 5);
    updateAnnotation(text, { x: 10, fontSize: 12, color: '#ff0000' });
    expect(parseFloat(el.style.left)).toBeCloseTo(10 * across, 5);
    expect(parseFloat(el.style.fontSize)).toBeCloseTo(12 * down, 5);
    expect(el.style.color).toBe('#ff0000');
  });

  it('a page read at another size than estimated keeps its annotations at their points', () => {
    const image = addImageAnnotation(IMAGE);
    const el = annotationElement(image);
    // The page turns out twice as tall in points, laid out twice as high.
    const view = state.pageViews[0];
    const layer = document.createElement('div');
    Object.defineProperties(layer, { clientWidth: { value: 852 }, clientHeight: { value: 2206 } });
    layer.append(el);
    state.pageViews[0] = { layer, pw: 612, ph: 1584 };
    dispatch('pageresized', { pageIndex: 0 });
    expect(parseFloat(el.style.top)).toBeCloseTo(IMAGE.y * (2206 / 1584), 5);
    expect(image.y).toBe(IMAGE.y);
    expect(view.layer).not.toBe(layer);
  });

  it('typing changes the model\'s text', () => {
    const text = addTextAnnotation(TEXT);
    const el = annotationElement(text);
    el.firstChild.data = 'Typed';
    el.append(document.createElement('br'), 'line two');
    el.dispatchEvent(new Event('input'));
    expect(text.text).toBe('Typed\nline two');
  });
});

describe('the recovery snapshot follows the model', () => {
  it('sends what the model changed, once, and nothing for a style set behind its back', async () => {
    const calls = fakeNative();
    state.pdfSource = heldSource(new Uint8Array([1]));
    startSnapshots();
    noteDocumentOpened();
    const text = addTextAnnotation(TEXT);
    addPage(612, 792, 852, 1103);
    const other = addTextAnnotation({ ...TEXT, id: 5, pageIndex: 1 });
    const puts = () => sent(calls, 'snapshot_boxes').flatMap(({ put }) => put);
    await vi.waitFor(() => expect(puts().map(({ id }) => id)).toEqual([4, 5]));

    annotationElement(text).style.left = '1px';
    updateAnnotation(other, { y: 12.5 });
    updateAnnotation(other, { y: 13.5 });
    await vi.waitFor(() => expect(puts()).toHaveLength(3));
    expect(puts()[2]).toEqual(expect.objectContaining({ id: 5, pageIndex: 1, topPt: 13.5 }));
  });
});
