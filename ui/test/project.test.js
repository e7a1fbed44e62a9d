// @vitest-environment happy-dom
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';

vi.mock('../src/bridge.js', () => ({ invoke: vi.fn() }));
vi.mock('../src/render.js', () => ({ renderDocument: vi.fn() }));
vi.mock('../src/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));

import { invoke } from '../src/bridge.js';
import { renderDocument } from '../src/render.js';
import { showStatus, enableControls } from '../src/status.js';
import { state, els } from '../src/state.js';
import { createTextAnnotation, createImageAnnotation, extractText } from '../src/annotations.js';
import {
  saveProject,
  loadProject,
  bytesToBase64,
  base64ToBytes,
  projectFileText,
} from '../src/project.js';
import { resetEditor, addPage, replacePages } from './fixtures/editor.js';

const PDF_BYTES = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d]);
const PDF_BASE64 = 'JVBERi0=';
const EXAMPLE_PAGE = { pw: 600, ph: 800, width: 750, height: 1000 };

const utf8 = (text) => new TextEncoder().encode(text);

// Native side stand-in: a file to read, a save dialog answer and a record of writes.
function fakeNative(native = {}) {
  const { fileBytes, readError, onSaveDialog, writeError } = native;
  const { savePath = '/docs/Form.folvane' } = native;
  const calls = { dialogs: [], writes: [] };
  invoke.mockImplementation(async (command, args) => {
    switch (command) {
      case 'read_file':
        if (readError) throw readError;
        return fileBytes.slice().buffer;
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

// Rendering without PDF.js: every document gets the pages in `pagesOnRender`.
let pagesOnRender;
beforeEach(() => {
  resetEditor();
  vi.clearAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  state.nextId = 1;
  pagesOnRender = [EXAMPLE_PAGE];
  renderDocument.mockImplementation(async () => replacePages(pagesOnRender));
});

describe('Base64', () => {
  const engine = {
    fromBase64: Object.getOwnPropertyDescriptor(Uint8Array, 'fromBase64'),
    toBase64: Object.getOwnPropertyDescriptor(Uint8Array.prototype, 'toBase64'),
  };
  const restore = (target, key, descriptor) => {
    if (descriptor) Object.defineProperty(target, key, descriptor);
    else delete target[key];
  };
  // Engines with native Base64 answer through it; others through btoa and atob.
  // Where Node lacks it, a Buffer-backed stand-in takes the native road's place.
  const roads = {
    native: () => {
      if (!engine.fromBase64) {
        Uint8Array.fromBase64 = (text) => {
          if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new SyntaxError('bad Base64');
          return new Uint8Array(Buffer.from(text, 'base64'));
        };
      }
      if (!engine.toBase64) {
        Uint8Array.prototype.toBase64 = function toBase64() {
          return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
        };
      }
    },
    fallback: () => {
      delete Uint8Array.fromBase64;
      delete Uint8Array.prototype.toBase64;
    },
  };
  afterEach(() => {
    restore(Uint8Array, 'fromBase64', engine.fromBase64);
    restore(Uint8Array.prototype, 'toBase64', engine.toBase64);
  });

  describe.each(Object.keys(roads))('on the %s road', (road) => {
    beforeEach(() => roads[road]());

    it.each([
      ['', []],
      ['AQID', [1, 2, 3]],
      ['AA==', [0]],
      ['AA', [0]],
      ['AAA=', [0, 0]],
      ['AAA', [0, 0]],
      ['AB', [0]],
      ['/+/+', [0xff, 0xef, 0xfe]],
      ['AQ\r\nID\n', [1, 2, 3]],
      [' \tA Q\fI D ', [1, 2, 3]],
      ['AA= =', [0]],
    ])('reads %j as %j', (text, bytes) => {
      expect(base64ToBytes(text)).toEqual(new Uint8Array(bytes));
    });

    it.each([
      'A',
      'AAAAA',
      'AQID=',
      'AA=',
      'A===',
      '====',
      'AA==AA==',
      'AQ-D',
      'AQ_D',
      'AQ\vID',
      'AQ\u00a0ID',
      undefined,
      null,
    ])('refuses %j', (text) => {
      expect(() => base64ToBytes(text)).toThrow();
    });

    it('writes what a reference encoder writes, across chunk boundaries and views', () => {
      const random = new Uint8Array(100_003).map((_, i) => (i * 7919 + (i >> 5)) % 256);
      const allValues = new Uint8Array(256).map((_, i) => i);
      const samples = [
        new Uint8Array(0),
        new Uint8Array([1]),
        new Uint8Array([1, 2]),
        allValues,
        random,
        random.subarray(5, 70_000),
      ];
      for (const bytes of samples) {
        const text = bytesToBase64(bytes);
        expect(text).toBe(Buffer.from(bytes).toString('base64'));
        expect(base64ToBytes(text)).toEqual(bytes);
      }
    });
  });
});

// A text and an image on a 600 × 800 pt page laid out at exactly twice its size.
function smallProject() {
  state.pdfBytes = PDF_BYTES;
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
  it('writes compact JSON with its keys in order and strings escaped', () => {
    smallProject();
    expect(projectFileText()).toBe(SMALL_PROJECT_TEXT);
  });
});

describe('Save Project', () => {
  it('asks for a path after reading everything, then writes the text as UTF-8', async () => {
    smallProject();
    const [text] = state.annotations;
    const calls = fakeNative({
      savePath: '/out/Mine.folvane',
      onSaveDialog: () => {
        text.el.firstChild.data = 'edited while the dialog was open';
        text.el.style.left = '500px';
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

const openProject = (fileBytes, path = '/docs/Form.folvane') => {
  fakeNative({ fileBytes });
  return loadProject(path);
};

function expectNothingChanged() {
  expect(renderDocument).not.toHaveBeenCalled();
  expect(state.pdfBytes).toBeNull();
  expect(state.pdfPath).toBe('');
  expect(els.docName.textContent).toBe('before.pdf');
  expect(showStatus).not.toHaveBeenCalled();
}

describe('project reader', () => {
  it('restores the document and every record in file order, at page scale', async () => {
    const file = project({ annotations: [textRecord(), imageRecord()] });
    await openProject(utf8(JSON.stringify(file)));

    expect(renderDocument).toHaveBeenCalledWith(PDF_BYTES);
    expect(state.pdfBytes).toEqual(PDF_BYTES);
    expect(state.pdfPath).toBe('/docs/Form.folvane');

    const [text, image] = state.annotations;
    expect([text.id, image.id, state.nextId]).toEqual([4, 9, 10]);
    expect([...state.pageViews[0].layer.children]).toEqual([text.el, image.el]);
    // 600 × 800 pt shown 750 × 1000 px: every length grows by 1.25.
    expect(extractText(text.el)).toBe('Hello\nWorld');
    expect(text.color).toBe('#00ff00');
    const { left, top, fontSize } = text.el.style;
    expect([left, top, fontSize]).toEqual(['50px', '100px', '20px']);
    expect(image.isPng).toBe(true);
    expect(image.bytes).toEqual(new Uint8Array([1, 2, 3]));
    const box = image.el.style;
    expect([box.left, box.top, box.width, box.height]).toEqual(['10px', '20px', '200px', '150px']);
    expect(state.selection).toBeNull();
    expect(els.docName.textContent).toBe('Form.PDF');
    expect(enableControls).toHaveBeenCalled();
    expect(showStatus).toHaveBeenCalledWith('Project loaded — 2 annotation(s) restored.', 'info');
  });

  it.each([
    ['formatVersion as the string "1"', JSON.stringify(project({ formatVersion: '1' }))],
    ['formatVersion 2', JSON.stringify(project({ formatVersion: 2 }))],
    ['no formatVersion', JSON.stringify(project({ formatVersion: undefined }))],
    ['an appId in other letter case', JSON.stringify(project({ appId: 'Folvane-Project' }))],
    ['no appId', JSON.stringify(project({ appId: undefined }))],
    ['null', 'null'],
    ['a list', '[]'],
  ])('refuses %s', async (_, text) => {
    await expect(openProject(utf8(text))).rejects.toThrow(
      new Error('not a valid Folvane project file'),
    );
    expectNothingChanged();
  });

  const versionWritten = (text) =>
    JSON.stringify(project()).replace('"formatVersion":1', `"formatVersion":${text}`);
  it.each([
    ['formatVersion written 1.0', versionWritten('1.0')],
    ['formatVersion written 1e0', versionWritten('1e0')],
    ['keys in another order, with others', JSON.stringify({ extra: 1, ...project(), more: [1] })],
    ['a byte-order mark', `\ufeff${JSON.stringify(project())}`],
    ['Base64 broken over lines', JSON.stringify(project({ pdfBase64: 'JVBE\r\nRi0\n' }))],
  ])('accepts %s', async (_, text) => {
    await openProject(utf8(text));
    expect(state.pdfBytes).toEqual(PDF_BYTES);
    expect(showStatus).toHaveBeenCalledWith('Project loaded — 0 annotation(s) restored.', 'info');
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
    expect(extractText(text.el)).toBe('Type here');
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
    expect(extractText(text.el)).toBe('a\ufffdb');
    expect(image.bytes).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('fails unchanged when the file is unreadable, not JSON or its PDF not Base64', async () => {
    fakeNative({ readError: 'No such file or directory (os error 2)' });
    await expect(loadProject('/gone.folvane')).rejects.toBe(
      'No such file or directory (os error 2)',
    );
    expectNothingChanged();

    await expect(openProject(utf8('{"formatVersion":1,'))).rejects.toThrow(SyntaxError);
    expectNothingChanged();

    for (const pdfBase64 of [undefined, 'JVB*Ri0=']) {
      await expect(openProject(utf8(JSON.stringify(project({ pdfBase64 }))))).rejects.toThrow();
      expectNothingChanged();
    }
  });

  it('keeps the new document when rendering fails, without name or notice', async () => {
    renderDocument.mockRejectedValueOnce(new Error('Invalid PDF structure.'));
    const opening = openProject(utf8(JSON.stringify(project())));
    await expect(opening).rejects.toThrow('Invalid PDF structure.');
    expect(state.pdfBytes).toEqual(PDF_BYTES);
    expect(state.pdfPath).toBe('/docs/Form.folvane');
    expect(els.docName.textContent).toBe('before.pdf');
    expect(enableControls).not.toHaveBeenCalled();
  });

  it.each([
    [
      'a "shape" record, read as an image without data',
      { type: 'shape', pageIndex: 0, xPt: 0, topPt: 0 },
    ],
    ['a record on a page the document lacks', textRecord({ id: 5, pageIndex: 1 })],
    ['an image with malformed data', imageRecord({ imageBase64: 'A' })],
  ])('stops at %s with the records before it shown', async (_, failing) => {
    const file = project({ annotations: [textRecord(), failing, textRecord({ id: 6 })] });
    await expect(openProject(utf8(JSON.stringify(file)))).rejects.toThrow();

    expect(state.annotations.map((a) => a.id)).toEqual([4]);
    expect(els.docName.textContent).toBe('before.pdf');
    expect(enableControls).not.toHaveBeenCalled();
    expect(showStatus).not.toHaveBeenCalled();
  });

  it('stops after rendering when the annotations are not a list', async () => {
    for (const annotations of [undefined, 'abc', { 0: textRecord() }]) {
      vi.clearAllMocks();
      await expect(openProject(utf8(JSON.stringify(project({ annotations }))))).rejects.toThrow();
      expect(renderDocument).toHaveBeenCalled();
      expect(state.annotations).toEqual([]);
      expect(els.docName.textContent).toBe('before.pdf');
    }
  });
});

describe('project round trip', () => {
  it('puts everything back at the same place on its page in a narrower window', async () => {
    // Saved with 1000 px wide pages, opened with 852 px wide ones.
    state.pdfBytes = PDF_BYTES;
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
    pagesOnRender = [
      { pw: 600, ph: 800, width: 852, height: 1136 },
      { pw: 612, ph: 792, width: 852, height: 1103 },
    ];
    await openProject(fileBytes, '/docs/Form.folvane');

    const [text, image] = state.annotations;
    const near = (px, layerSize, savedPx, savedLayerSize) =>
      expect(parseFloat(px) / layerSize).toBeCloseTo(savedPx / savedLayerSize, 9);
    expect([text.id, text.pageIndex, text.color]).toEqual([12, 1, '#abcdef']);
    expect(extractText(text.el)).toBe(words);
    near(text.el.style.left, 852, 100, 1000);
    near(text.el.style.top, 1103, 200, 1294);
    near(text.el.style.fontSize, 1103, 20, 1294);
    expect([image.id, image.pageIndex, image.isPng]).toEqual([13, 0, false]);
    expect(image.bytes).toEqual(imageBytes);
    near(image.el.style.left, 852, 300, 1000);
    near(image.el.style.top, 1136, 401, 1333);
    near(image.el.style.width, 852, 200, 1000);
    near(image.el.style.height, 1136, 150, 1333);
    expect(els.docName.textContent).toBe('Form.PDF');

    // Saved again, the project names itself as the source and proposes its own path.
    const again = fakeNative();
    await saveProject();
    expect(again.dialogs[0].defaultPath).toBe('/docs/Form.folvane');
    const file = JSON.parse(new TextDecoder().decode(again.writes[0].contents));
    expect(file.sourceName).toBe('Form.folvane');
  });
});
