// @vitest-environment happy-dom
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';

vi.mock('../../src/shell/bridge.js', async () => ({ invoke: vi.fn(), ...(await import('../fixtures/commands.js')) }));
vi.mock('../../src/shell/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));

import { invoke } from '../../src/shell/bridge.js';
import { showStatus } from '../../src/shell/status.js';
import { state } from '../../src/shell/state.js';
import { createTextAnnotation, createImageAnnotation, extractText } from '../../src/annotations/annotations.js';
import {
  saveProject,
  projectFileBytes,
  readProjectFile,
  checkRecords,
  restoreRecords,
} from '../../src/files/project.js';
import { resetEditor, addPage, replacePages } from '../fixtures/editor.js';
import { RenderSupersededError } from '../../src/viewer/render.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { updateAnnotation } from '../../src/annotations/annotation-model.js';
import { heldSource } from '../fixtures/held-source.js';

const PDF_BYTES = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d]);
const PDF_BASE64 = 'JVBERi0=';
const EXAMPLE_PAGE = { pw: 600, ph: 800, width: 750, height: 1000 };

const utf8 = (text) => new TextEncoder().encode(text);

// Native side stand-in: a save dialog answer and a record of writes.
function fakeNative(native = {}) {
  const { onSaveDialog, writeError } = native;
  const { savePath = '/docs/Form.folvane' } = native;
  const calls = { dialogs: [], writes: [] };
  invoke.mockImplementation(async (command, args) => {
    switch (command) {
      case 'plugin:dialog|save':
        calls.dialogs.push(args.options);
        onSaveDialog?.();
        return savePath;
      case 'write_file':
        if (writeError) throw writeError;
        calls.writes.push(args);
        return null;
      default:
        throw `Command ${command} not found`;
    }
  });
  return calls;
}

beforeEach(() => {
  resetEditor();
  vi.clearAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// A text and an image on a 600 × 800 pt page laid out at exactly twice its size.
function smallProject() {
  state.pdfSource = heldSource(PDF_BYTES);
  state.pdfPath = '/docs/Form.PDF';
  addPage(600, 800, 1200, 1600);
  const text = `Hi "q" \\ \u0001\b\t é\ud800 €\u2028\nline 2`;
  createTextAnnotation(0, 33, 80, { text, fontSizePx: 25, color: '#ff0000', id: 3 });
  createImageAnnotation(new Uint8Array([1, 2, 3, 250]), true, 0, 10, 20, {
    widthPx: 200,
    heightPx: 151,
    id: 7,
  });
}

const SMALL_PROJECT_TEXT =
  String.raw`{"formatVersion":1,"appId":"folvane-project","sourceName":"Form.PDF",` +
  String.raw`"pdfBase64":"JVBERi0=","annotations":[` +
  String.raw`{"type":"text","id":3,"pageIndex":0,` +
  String.raw`"text":"Hi \"q\" \\ \u0001\b\t é\ud800 €${'\u2028'}\nline 2",` +
  String.raw`"fontSizePt":12.5,"color":"#ff0000","xPt":16.5,"topPt":40},` +
  String.raw`{"type":"image","id":7,"pageIndex":0,"imageBase64":"AQID+g==","isPng":true,` +
  String.raw`"xPt":5,"topPt":10,"widthPt":100,"heightPt":75.5}]}`;

describe('project writer', () => {
  it('writes compact JSON with its keys in order and strings escaped', async () => {
    smallProject();
    expect(await projectFileBytes()).toEqual(utf8(SMALL_PROJECT_TEXT));
  });
});

describe('Save Project', () => {
  it('asks for a path after reading everything, then writes the text as UTF-8', async () => {
    smallProject();
    const [text] = state.annotations;
    const calls = fakeNative({
      savePath: '/out/Mine.folvane',
      onSaveDialog: () => {
        annotationElement(text).firstChild.data = 'edited while the dialog was open';
        annotationElement(text).dispatchEvent(new Event('input'));
        updateAnnotation(text, { x: 250 });
      },
    });

    await saveProject();

    expect(calls.dialogs).toEqual([
      {
        defaultPath: '/docs/Form.folvane',
        filters: [{ name: 'Folvane Project', extensions: ['folvane'] }],
      },
    ]);
    expect(calls.writes).toHaveLength(1);
    expect(calls.writes[0].path).toBe('/out/Mine.folvane');
    const written = new TextDecoder('utf-8', { fatal: true }).decode(calls.writes[0].contents);
    expect(written).toBe(SMALL_PROJECT_TEXT);
    expect(showStatus).toHaveBeenCalledWith('Saved to Mine.folvane', 'info');
    expect(state.pdfPath).toBe('/docs/Form.PDF');
  });

  it('does nothing without a document', async () => {
    await saveProject();
    expect(invoke).not.toHaveBeenCalled();
    expect(showStatus).not.toHaveBeenCalled();
  });

  it.each([null, ''])('writes and shows nothing when the dialog answers %j', async (answer) => {
    smallProject();
    const calls = fakeNative({ savePath: answer });
    await saveProject();
    expect(calls.dialogs).toHaveLength(1);
    expect(calls.writes).toHaveLength(0);
    expect(showStatus).not.toHaveBeenCalled();
  });

  it.each([
    [
      'a failed write',
      { writeError: 'Permission denied (os error 13)' },
      'Permission denied (os error 13)',
    ],
    [
      'a dialog error',
      { onSaveDialog: () => { throw 'dialog failed'; } },
      'dialog failed',
    ],
  ])('reports %s', async (_, native, message) => {
    smallProject();
    fakeNative(native);
    await saveProject();
    expect(showStatus).toHaveBeenCalledWith(`Could not save project: ${message}`, 'error');
  });
});

const project = (fields = {}) => ({
  formatVersion: 1,
  appId: 'folvane-project',
  sourceName: 'Form.PDF',
  pdfBase64: PDF_BASE64,
  annotations: [],
  ...fields,
});

const textRecord = (fields = {}) => ({
  type: 'text',
  id: 4,
  pageIndex: 0,
  text: 'Hello\nWorld',
  fontSizePt: 16,
  color: '#00ff00',
  xPt: 40,
  topPt: 80,
  ...fields,
});

const imageRecord = (fields = {}) => ({
  type: 'image',
  id: 9,
  pageIndex: 0,
  imageBase64: 'AQID',
  isPng: true,
  xPt: 8,
  topPt: 16,
  widthPt: 160,
  heightPt: 120,
  ...fields,
});

// What an open does with a project once PDF.js has read its PDF: every record
// checked against the page count, then restored on the pages laid out.
async function openProject(fileBytes, pages = [EXAMPLE_PAGE], path = '/docs/Form.folvane') {
  const file = readProjectFile(fileBytes, path);
  const checked = checkRecords(file.records, pages.length);
  replacePages(pages);
  await restoreRecords(checked);
  return file;
}

describe('project reader', () => {
  it('restores every record in file order, at page scale', async () => {
    const file = await openProject(utf8(JSON.stringify(project({ annotations: [textRecord(), imageRecord()] }))));
    expect(file.pdfBytes).toEqual(PDF_BYTES);
    expect(file.docName).toBe('Form.PDF');

    const [text, image] = state.annotations;
    expect([text.id, image.id, state.nextId]).toEqual([4, 9, 10]);
    expect([...state.pageViews[0].layer.children]).toEqual([annotationElement(text), annotationElement(image)]);
    // 600 × 800 pt shown 750 × 1000 px: every length grows by 1.25.
    expect(extractText(annotationElement(text))).toBe('Hello\nWorld');
    expect(text.color).toBe('#00ff00');
    const { left, top, fontSize } = annotationElement(text).style;
    expect([left, top, fontSize]).toEqual(['50px', '100px', '20px']);
    expect(image.isPng).toBe(true);
    expect(image.bytes).toEqual(new Uint8Array([1, 2, 3]));
    const shown = annotationElement(image).style;
    expect([shown.left, shown.top, shown.width, shown.height]).toEqual(['10px', '20px', '200px', '150px']);
    expect(state.selection).toBeNull();
  });

  it.each([
    ['formatVersion as the string "1"', JSON.stringify(project({ formatVersion: '1' }))],
    ['formatVersion 2', JSON.stringify(project({ formatVersion: 2 }))],
    ['no formatVersion', JSON.stringify(project({ formatVersion: undefined }))],
    ['an appId in other letter case', JSON.stringify(project({ appId: 'Folvane-Project' }))],
    ['no appId', JSON.stringify(project({ appId: undefined }))],
    ['null', 'null'],
    ['a list', '[]'],
  ])('refuses %s', (_, text) => {
    expect(() => readProjectFile(utf8(text))).toThrow(new Error('not a valid Folvane project file'));
  });

  it.each([
    ['no pdfBase64', { pdfBase64: undefined }, "the project's PDF (pdfBase64) is missing"],
    ['pdfBase64 not Base64', { pdfBase64: 'JVB*Ri0=' }, "the project's PDF (pdfBase64) is not valid Base64 text"],
    ['pdfBase64 a number', { pdfBase64: 5 }, "the project's PDF (pdfBase64) is not valid Base64 text"],
    ['a sourceName that is a number', { sourceName: 7 }, "the project's document name (sourceName) must be text, not 7"],
    ['no annotations', { annotations: undefined }, "the project's annotations must be a list, not nothing"],
    ['annotations as text', { annotations: 'abc' }, `the project's annotations must be a list, not "abc"`],
    ['annotations as an object', { annotations: { 0: {} } }, `the project's annotations must be a list, not {"0":{}}`],
  ])('refuses a file with %s', (_, fields, message) => {
    expect(() => readProjectFile(utf8(JSON.stringify(project(fields))))).toThrow(new Error(message));
  });

  // What an annotation restored from a file shows (page of 600 × 800 pt laid
  // out at 750 × 1000 px: lengths grow by 1.25).
  const restored = (annotation) => {
    const { type, id, pageIndex, color } = annotation;
    const el = annotationElement(annotation);
    return {
      type,
      id,
      pageIndex,
      left: el.style.left,
      top: el.style.top,
      ...(type === 'text'
        ? { text: extractText(el), color, fontSize: el.style.fontSize }
        : { width: el.style.width, height: el.style.height }),
    };
  };
  const without = (record, ...keys) =>
    Object.fromEntries(Object.entries(record).filter(([key]) => !keys.includes(key)));

  // Files the writer writes (null for a length that was no finite number) or
  // the format's reading rules allow open whole; what they leave out takes
  // the creation defaults (size field 16 px, colour field #123456, the next
  // id) and the name shown is the project file's own. Sizes left out of an
  // image are completed once its picture has loaded (completedImageSize).
  it.each([
    ['a font size written null', textRecord({ fontSizePt: null }), { fontSize: '16px' }],
    ['no font size', without(textRecord(), 'fontSizePt'), { fontSize: '16px' }],
    ['a colour written #abc', textRecord({ color: '#abc' }), { color: '#aabbcc' }],
    ['a colour written #A0F', textRecord({ color: '#A0F' }), { color: '#aa00ff' }],
    [
      'a text without text, colour or id',
      without(textRecord(), 'text', 'color', 'id'),
      { text: 'Type here', color: '#123456', id: 1, fontSize: '20px' },
    ],
    ['an id written null', textRecord({ id: null }), { id: 1 }],
    ['a place written null', textRecord({ xPt: null, topPt: null }), { left: '0px', top: '0px' }],
    ['no place', without(imageRecord(), 'xPt', 'topPt'), { left: '0px', top: '0px', width: '200px' }],
    ['image sizes written null', imageRecord({ widthPt: null, heightPt: null }), { width: '', height: '' }],
    ['an image without its height', without(imageRecord(), 'heightPt'), { width: '200px', height: '' }],
    ['a kind "shape" with image data', imageRecord({ type: 'shape' }), { type: 'image', width: '200px' }],
    ['no kind, with image data', without(imageRecord(), 'type'), { type: 'image', height: '150px' }],
  ])('opens a record with %s', async (_, record, expected) => {
    await openProject(utf8(JSON.stringify(project({ annotations: [record] }))));
    expect(state.annotations.map(restored)).toEqual([expect.objectContaining(expected)]);
  });

  it.each([
    ['no sourceName', project({ sourceName: undefined }), 'stacked.folvane'],
    ['sourceName written null', project({ sourceName: null }), 'stacked.folvane'],
    ['a sourceName', project(), 'Form.PDF'],
  ])('shows a file with %s under the right name', (_, file, name) => {
    expect(readProjectFile(utf8(JSON.stringify(file)), '/docs/stacked.folvane').docName).toBe(name);
  });

  it('reopens a text whose size was no finite number, written null, at the default size', async () => {
    state.pdfSource = heldSource(PDF_BYTES);
    state.pdfPath = '/docs/Form.PDF';
    replacePages([EXAMPLE_PAGE]);
    const text = createTextAnnotation(0, 50, 100, { text: 'lost size', fontSizePx: 20, id: 2 });
    updateAnnotation(text, { fontSize: NaN });
    const saved = fakeNative();
    await saveProject();
    expect(JSON.parse(new TextDecoder().decode(saved.writes[0].contents)).annotations[0].fontSizePt).toBeNull();

    await openProject(saved.writes[0].contents);
    expect(restored(state.annotations[0])).toMatchObject({ text: 'lost size', fontSize: '16px', left: '50px' });
  });

  it('hands on JSON errors as the parser words them', () => {
    expect(() => readProjectFile(utf8('{"formatVersion":1,'))).toThrow(SyntaxError);
  });

  const versionWritten = (text) =>
    JSON.stringify(project()).replace('"formatVersion":1', `"formatVersion":${text}`);
  it.each([
    ['formatVersion written 1.0', versionWritten('1.0')],
    ['formatVersion written 1e0', versionWritten('1e0')],
    ['keys in another order, with others', JSON.stringify({ extra: 1, ...project(), more: [1] })],
    ['a byte-order mark', `\ufeff${JSON.stringify(project())}`],
    ['Base64 broken over lines', JSON.stringify(project({ pdfBase64: 'JVBE\r\nRi0\n' }))],
  ])('accepts %s', (_, text) => {
    expect(readProjectFile(utf8(text))).toEqual({ pdfBytes: PDF_BYTES, docName: 'Form.PDF', records: [] });
  });

  it('fills in what a record leaves out with the creation defaults', async () => {
    const bare = (record, ...keys) =>
      Object.fromEntries(Object.entries(record).filter(([key]) => !keys.includes(key)));
    state.nextId = 20;
    const file = project({
      annotations: [bare(textRecord(), 'text', 'color', 'id'), bare(imageRecord(), 'isPng')],
    });
    await openProject(utf8(JSON.stringify(file)));

    const [text, image] = state.annotations;
    expect(extractText(annotationElement(text))).toBe('Type here');
    expect(text.color).toBe('#123456');
    expect(text.id).toBe(20);
    expect(image.isPng).toBe(false);
    expect(image.id).toBe(9);
  });

  it('reads image data broken over lines and replaces malformed UTF-8', async () => {
    const before =
      '{"formatVersion":1,"appId":"folvane-project","sourceName":"F","pdfBase64":"JVBERi0=",';
    const records = `"annotations":[${JSON.stringify(textRecord({ text: 'a@b' }))},${JSON.stringify(
      imageRecord({ imageBase64: 'AQ\nID' }),
    )}]}`;
    const bytes = utf8(before + records);
    bytes[bytes.indexOf('@'.charCodeAt(0))] = 0xff;
    await openProject(bytes);

    const [text, image] = state.annotations;
    expect(extractText(annotationElement(text))).toBe('a\ufffdb');
    expect(image.bytes).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('takes a colour in capitals as the colour field would show it', async () => {
    await openProject(utf8(JSON.stringify(project({ annotations: [textRecord({ color: '#AbCdEf' })] }))));
    expect(state.annotations[0].color).toBe('#abcdef');
  });
});

describe('record checker', () => {
  // The second record is the bad one; the document has 12 pages.
  const named = (rows) => rows.map(([bad, message]) => [JSON.stringify(bad)?.slice(0, 60), bad, message]);
  it.each(named([
    [null, 'annotation 2 must be an annotation record, not null'],
    [[imageRecord({ imageBase64: 'A'.repeat(4000) })], 'annotation 2 must be an annotation record, not [{"type":"image","id":9,"pageIndex":0,"…'],
    ['text', 'annotation 2 must be an annotation record, not "text"'],
    [textRecord({ type: 'shape' }), 'annotation 2: the type "shape" is unknown and the record holds no image (imageBase64)'],
    [textRecord({ type: undefined }), 'annotation 2: the type nothing is unknown and the record holds no image (imageBase64)'],
    [textRecord({ pageIndex: 99 }), 'annotation 2: pageIndex 99 does not exist; the document has 12 pages (pageIndex 0 to 11)'],
    [textRecord({ pageIndex: 12 }), 'annotation 2: pageIndex 12 does not exist; the document has 12 pages (pageIndex 0 to 11)'],
    [textRecord({ pageIndex: -1 }), 'annotation 2: pageIndex -1 does not exist; the document has 12 pages (pageIndex 0 to 11)'],
    [textRecord({ pageIndex: 0.5 }), 'annotation 2: pageIndex must be a whole number, not 0.5'],
    [textRecord({ pageIndex: 'length' }), 'annotation 2: pageIndex must be a whole number, not "length"'],
    [textRecord({ pageIndex: undefined }), 'annotation 2: pageIndex must be a whole number, not nothing'],
    [textRecord({ fontSizePt: 1e300 }), 'annotation 2: fontSizePt must be a number from 0 to 1000000, not 1e+300'],
    [textRecord({ fontSizePt: 'abc' }), 'annotation 2: fontSizePt must be a number from 0 to 1000000, not "abc"'],
    [textRecord({ fontSizePt: -5 }), 'annotation 2: fontSizePt must be a number from 0 to 1000000, not -5'],
    [textRecord({ xPt: '40' }), 'annotation 2: xPt must be a number from -1000000 to 1000000, not "40"'],
    [textRecord({ topPt: -2e6 }), 'annotation 2: topPt must be a number from -1000000 to 1000000, not -2000000'],
    [textRecord({ text: 5 }), 'annotation 2: text must be text, not 5'],
    [textRecord({ color: 'red' }), 'annotation 2: color must be a colour written #rrggbb or #rgb, not "red"'],
    [textRecord({ color: '#ffff' }), 'annotation 2: color must be a colour written #rrggbb or #rgb, not "#ffff"'],
    [textRecord({ color: null }), 'annotation 2: color must be a colour written #rrggbb or #rgb, not null'],
    [textRecord({ id: -2 }), 'annotation 2: id must be a whole number of at least 0, not -2'],
    [textRecord({ id: 1e300 }), 'annotation 2: id must be a whole number of at least 0, not 1e+300'],
    [textRecord({ id: '4' }), 'annotation 2: id must be a whole number of at least 0, not "4"'],
    [imageRecord({ imageBase64: undefined }), 'annotation 2: imageBase64 is missing'],
    [imageRecord({ imageBase64: 'A' }), 'annotation 2: imageBase64 is not valid Base64 text'],
    [imageRecord({ isPng: 'yes' }), 'annotation 2: isPng must be true or false, not "yes"'],
    [imageRecord({ widthPt: Infinity }), 'annotation 2: widthPt must be a number from 0 to 1000000, not null'],
    [imageRecord({ heightPt: -1 }), 'annotation 2: heightPt must be a number from 0 to 1000000, not -1'],
  ]))('refuses %s', (_, bad, message) => {
    expect(() => checkRecords([textRecord(), bad, imageRecord()], 12)).toThrow(new Error(message));
  });

  it.each([
    [0, 'the document has no pages'],
    [1, 'the document has 1 page (pageIndex 0)'],
  ])('names a document of %i pages', (pageCount, words) => {
    expect(() => checkRecords([textRecord({ pageIndex: 3 })], pageCount)).toThrow(
      new Error(`annotation 1: pageIndex 3 does not exist; ${words}`),
    );
  });

  it('accepts the edges of every range and hands back the image data decoded', () => {
    const checked = checkRecords(
      [
        textRecord({ pageIndex: 11, fontSizePt: 0, xPt: -1e6, topPt: 1e6, id: 0 }),
        imageRecord({ widthPt: 0, heightPt: 1e6, isPng: false }),
      ],
      12,
    );
    expect(checked[0]).toMatchObject({ pageIndex: 11, fontSizePt: 0, xPt: -1e6, topPt: 1e6, id: 0 });
    expect(checked[1]).toMatchObject({ bytes: new Uint8Array([1, 2, 3]), isPng: false, heightPt: 1e6 });
  });
});

// A record's picture and text meet the budgets of a picked image and of a
// text box, with the same words; a record at the budget opens.
describe('record budgets', () => {
  // The header of a PNG or a baseline JPEG of the given size, as the checker reads it.
  const pngHeader = (width, height) => {
    const bytes = new Uint8Array(33);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
    new DataView(bytes.buffer).setUint32(16, width);
    new DataView(bytes.buffer).setUint32(20, height);
    return bytes;
  };
  const jpegHeader = (width, height) =>
    new Uint8Array([0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, ...new Array(12).fill(0)]);
  const picture = (bytes, isPng) => imageRecord({ imageBase64: Buffer.from(bytes).toString('base64'), isPng });
  const tooLarge = (size) =>
    `annotation 2: This image is too large (${size} pixels); images of up to 200 megapixels can be placed.`;

  it.each([
    ['a 20000 × 20000 PNG', picture(pngHeader(20000, 20000), true), tooLarge('20000 × 20000')],
    ['a JPEG over 200 MP', picture(jpegHeader(20000, 12000), false), tooLarge('20000 × 12000')],
    [
      'a 30 MP PNG the export must decode',
      picture(pngHeader(6000, 5000), true),
      "annotation 2: This PNG is too large to save within the editor's memory (6000 × 5000 pixels): with transparency " +
        'or interlacing, PNGs of up to 25 megapixels can be placed.',
    ],
    [
      'a text of 10 MB',
      textRecord({ text: 'x'.repeat(10 * 1024 * 1024) }),
      'annotation 2: This text is too long (10,485,760 characters); a text box holds up to 100,000 characters.',
    ],
    [
      'a text one character over',
      textRecord({ text: 'x'.repeat(100_001) }),
      'annotation 2: This text is too long (100,001 characters); a text box holds up to 100,000 characters.',
    ],
  ])('refuses the file for %s, naming the record', (_, bad, message) => {
    expect(() => checkRecords([textRecord(), bad, imageRecord()], 12)).toThrow(new Error(message));
  });

  it.each([
    ['a 200 MP JPEG', picture(jpegHeader(16000, 12500), false)],
    ['a 25 MP PNG', picture(pngHeader(5000, 5000), true)],
    ['a text as long as a box holds', textRecord({ text: 'x'.repeat(100_000) })],
  ])('opens %s', (_, record) => {
    expect(checkRecords([record], 12)).toHaveLength(1);
  });
});

describe('restoring many records', () => {
  afterEach(() => vi.restoreAllMocks());
  // Every clock read 30 ms after the last: a slice of 100 ms restores a few records.
  const slowClock = () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 30));
  };
  const records = (count) =>
    checkRecords(Array.from({ length: count }, (_, i) => textRecord({ id: i + 1, text: `Box ${i + 1}` })), 1);

  it('restores them all, in order, a slice at a time', async () => {
    replacePages([EXAMPLE_PAGE]);
    slowClock();
    const restoring = restoreRecords(records(20));
    const firstSlice = state.annotations.length;
    await restoring;
    expect(firstSlice).toBeGreaterThan(0);
    expect(firstSlice).toBeLessThan(20);
    expect(state.annotations.map(({ text }) => text)).toEqual(Array.from({ length: 20 }, (_, i) => `Box ${i + 1}`));
  });

  it('stops, putting nothing on the new pages, when another document replaces this one', async () => {
    replacePages([EXAMPLE_PAGE]);
    slowClock();
    const restoring = restoreRecords(records(20));
    replacePages([EXAMPLE_PAGE]);
    await expect(restoring).rejects.toThrow(RenderSupersededError);
    expect(state.pageViews[0].layer.children).toHaveLength(0);
    expect(state.annotations).toEqual([]);
  });
});

describe('project round trip', () => {
  it('puts everything back at the same place on its page in a narrower window', async () => {
    // Saved with 1000 px wide pages, opened with 852 px wide ones.
    state.pdfSource = heldSource(PDF_BYTES);
    state.pdfPath = '/docs/Form.PDF';
    replacePages([
      { pw: 600, ph: 800, width: 1000, height: 1333 },
      { pw: 612, ph: 792, width: 1000, height: 1294 },
    ]);
    const words = 'Straße ā 😀\nzwei';
    createTextAnnotation(1, 100, 200, { text: words, fontSizePx: 20, color: '#abcdef', id: 12 });
    const imageBytes = new Uint8Array(3000).map((_, i) => i % 251);
    createImageAnnotation(imageBytes, false, 0, 300, 401, { widthPx: 200, heightPx: 150, id: 13 });
    const saved = fakeNative();
    await saveProject();
    const fileBytes = saved.writes[0].contents;

    state.nextId = 1;
    const file = await openProject(fileBytes, [
      { pw: 600, ph: 800, width: 852, height: 1136 },
      { pw: 612, ph: 792, width: 852, height: 1103 },
    ]);
    state.pdfPath = '/docs/Form.folvane';

    const [text, image] = state.annotations;
    const near = (px, layerSize, savedPx, savedLayerSize) =>
      expect(parseFloat(px) / layerSize).toBeCloseTo(savedPx / savedLayerSize, 9);
    expect([text.id, text.pageIndex, text.color]).toEqual([12, 1, '#abcdef']);
    expect(extractText(annotationElement(text))).toBe(words);
    near(annotationElement(text).style.left, 852, 100, 1000);
    near(annotationElement(text).style.top, 1103, 200, 1294);
    near(annotationElement(text).style.fontSize, 1103, 20, 1294);
    expect([image.id, image.pageIndex, image.isPng]).toEqual([13, 0, false]);
    expect(image.bytes).toEqual(imageBytes);
    near(annotationElement(image).style.left, 852, 300, 1000);
    near(annotationElement(image).style.top, 1136, 401, 1333);
    near(annotationElement(image).style.width, 852, 200, 1000);
    near(annotationElement(image).style.height, 1136, 150, 1333);
    expect(file.docName).toBe('Form.PDF');

    // Saved again, the project names itself as the source and proposes its own path.
    const again = fakeNative();
    await saveProject();
    expect(again.dialogs[0].defaultPath).toBe('/docs/Form.folvane');
    const savedAgain = JSON.parse(new TextDecoder().decode(again.writes[0].contents));
    expect(savedAgain.sourceName).toBe('Form.folvane');
  });
});
