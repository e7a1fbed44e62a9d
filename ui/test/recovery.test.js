// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../src/bridge.js', () => ({ invoke: vi.fn() }));
vi.mock('../src/render.js', () => ({
  parsePdf: vi.fn(),
  showPdf: vi.fn(),
  discardPdf: vi.fn(),
  RenderSupersededError: class extends Error {},
}));
vi.mock('../src/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));


// Set by freshModules for each test.
let invoke;
let parsePdf;
let showStatus;
let state;
let els;
let replacePages;

const PAGE = { pw: 600, ph: 800, width: 750, height: 1000 };
const PDF = new TextEncoder().encode('%PDF-1.7 the document');
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

// The modules hold what they sent: each test gets fresh ones, an empty editor
// and rendering that lays out two pages.
async function freshModules() {
  vi.resetModules();
  vi.clearAllMocks();
  ({ invoke } = await import('../src/bridge.js'));
  let showPdf;
  ({ parsePdf, showPdf } = await import('../src/render.js'));
  ({ showStatus } = await import('../src/status.js'));
  ({ state, els } = await import('../src/state.js'));
  const editor = await import('./fixtures/editor.js');
  ({ replacePages } = editor);
  editor.resetEditor();
  state.nextId = 1;
  parsePdf.mockImplementation(async () => ({ pdf: { numPages: 2 } }));
  showPdf.mockImplementation(async () => replacePages([PAGE, PAGE]));
  return {
    snapshot: await import('../src/snapshot.js'),
    recovery: await import('../src/recovery.js'),
    annotations: await import('../src/annotations.js'),
  };
}

// Every bridge call, and the answers a test gives to some of them.
function fakeNative(answers = {}) {
  const calls = [];
  invoke.mockImplementation(async (command, args) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (answer instanceof Error || typeof answer === 'string') throw answer;
    return typeof answer === 'function' ? answer(args) : (answer ?? null);
  });
  return calls;
}

const sent = (calls, command) => calls.filter((call) => call.command === command).map((call) => call.args);

async function flushed(calls, count) {
  await vi.waitFor(() => expect(sent(calls, 'snapshot_boxes').length).toBe(count), { timeout: 30000 });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('keeping the work natively', () => {
  it('sends image bytes once, then only the records that changed and the ids removed', async () => {
    const { snapshot, annotations } = await freshModules();
    const calls = fakeNative();
    replacePages([PAGE, PAGE]);
    snapshot.startSnapshots();
    const text = annotations.createTextAnnotation(0, 75, 100, { text: 'Hi', fontSizePx: 20, color: '#ff0000' });
    const image = annotations.createImageAnnotation(PNG, true, 0, 150, 200, { widthPx: 100, heightPx: 50 });
    await flushed(calls, 1);
    const [first] = sent(calls, 'snapshot_boxes');
    expect(first.remove).toEqual([]);
    expect(first.put).toEqual([
      { type: 'text', id: 1, pageIndex: 0, text: 'Hi', fontSizePt: 16, color: '#ff0000', xPt: 60, topPt: 80 },
      expect.objectContaining({ type: 'image', id: 2, isPng: true, xPt: 120, topPt: 160, widthPt: 80, heightPt: 40 }),
    ]);
    const [kept] = sent(calls, 'snapshot_image');
    expect(kept).toEqual({ key: first.put[1].imageKey, contents: PNG });

    image.el.style.left = '250px';
    await flushed(calls, 2);
    expect(sent(calls, 'snapshot_boxes')[1].put).toEqual([expect.objectContaining({ id: 2, xPt: 200 })]);

    // Dropped over the next page, a box moves to its layer at the same place.
    state.pageViews[1].layer.append(image.el);
    image.pageIndex = 1;
    await flushed(calls, 3);
    expect(sent(calls, 'snapshot_boxes')[2].put).toEqual([expect.objectContaining({ id: 2, pageIndex: 1, xPt: 200 })]);

    text.el.firstChild.data = 'Hello';
    annotations.removeAnnotation(image);
    await flushed(calls, 4);
    expect(sent(calls, 'snapshot_boxes')[3]).toEqual({ put: [expect.objectContaining({ id: 1, text: 'Hello' })], remove: [2] });
    expect(sent(calls, 'snapshot_image')).toHaveLength(1);
  });

  it('starts the native copy over when a document opens, with its fingerprint', async () => {
    const { snapshot } = await freshModules();
    const calls = fakeNative();
    state.pdfBytes = new TextEncoder().encode('abc');
    state.pdfPath = '/docs/Form.FOLVANE';
    els.docName.textContent = 'Form.pdf';
    snapshot.noteDocumentOpened();
    await vi.waitFor(() => expect(sent(calls, 'snapshot_document')).toHaveLength(1));
    expect(sent(calls, 'snapshot_document')[0].document).toEqual({
      path: '/docs/Form.FOLVANE',
      kind: 'project',
      name: 'Form.pdf',
      fingerprint: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    });
  });

  it('fingerprints a large document by its size and both ends', async () => {
    const { snapshot } = await freshModules();
    const large = new Uint8Array(64 * 1024 * 1024 + 1);
    const before = await snapshot.documentFingerprint(large);
    large[large.length - 1] = 1;
    expect(await snapshot.documentFingerprint(large)).not.toBe(before);
    expect(await snapshot.documentFingerprint(large.subarray(1))).not.toBe(before);
  });
});

// A snapshot as the native side answers recovery_take with it.
function kept(fingerprint, document = {}) {
  return {
    state: 'restore',
    cause: 'crash',
    snapshot: {
      document: { path: '/docs/form.pdf', kind: 'pdf', name: 'form.pdf', fingerprint, ...document },
      boxes: [
        { type: 'text', id: 7, pageIndex: 1, text: 'Kept', fontSizePt: 16, color: '#00ff00', xPt: 60, topPt: 80 },
        { type: 'image', id: 9, pageIndex: 0, imageKey: 'k1', isPng: true, xPt: 0, topPt: 8, widthPt: 80, heightPt: 40 },
        { type: 'text', id: 12, pageIndex: 5, text: 'Far', fontSizePt: 10, color: '#000000', xPt: 0, topPt: 0 },
      ],
    },
  };
}

function shownBoxes() {
  return state.annotations.map(({ id, pageIndex, type, el }) => ({
    id,
    pageIndex,
    type,
    left: el.style.left,
    top: el.style.top,
    text: type === 'text' ? el.firstChild.data : undefined,
  }));
}

describe('putting the work back after a restart', () => {
  it('reopens an unchanged document with every box whose page exists, and keeps its images natively', async () => {
    const { snapshot, recovery } = await freshModules();
    const fingerprint = await snapshot.documentFingerprint(PDF);
    const calls = fakeNative({
      recovery_take: kept(fingerprint),
      recovery_image: () => PNG.slice().buffer,
      read_file: () => PDF.slice().buffer,
    });
    await recovery.startRecovery();
    expect(parsePdf).toHaveBeenCalledWith(PDF);
    expect(state.pdfPath).toBe('/docs/form.pdf');
    expect(els.docName.textContent).toBe('form.pdf');
    expect(shownBoxes()).toEqual([
      { id: 7, pageIndex: 1, type: 'text', left: '75px', top: '100px', text: 'Kept' },
      { id: 9, pageIndex: 0, type: 'image', left: '0px', top: '10px', text: undefined },
    ]);
    expect(showStatus).toHaveBeenLastCalledWith(
      'Recovered after the editor stopped unexpectedly — 2 annotation(s) restored, 1 left out (their pages are gone).',
    );
    expect(calls.at(-1).command).toBe('recovery_done');
    await flushed(calls, 1);
    expect(sent(calls, 'snapshot_image')).toEqual([]);
    expect(sent(calls, 'snapshot_document')).toEqual([]);
  });

  it('shows a changed document as it is now, with the boxes, and keeps it afresh', async () => {
    const { recovery } = await freshModules();
    const calls = fakeNative({
      recovery_take: kept('an older fingerprint', { path: '/docs/form.folvane', kind: 'project', name: 'form.pdf' }),
      recovery_image: () => PNG.slice().buffer,
      read_file: () =>
        new TextEncoder().encode(
          JSON.stringify({
            appId: 'folvane-project',
            formatVersion: 1,
            sourceName: 'new.pdf',
            pdfBase64: btoa('%PDF new'),
            annotations: [],
          }),
        ).buffer,
    });
    await recovery.startRecovery();
    expect(new TextDecoder().decode(state.pdfBytes)).toBe('%PDF new');
    expect(els.docName.textContent).toBe('new.pdf');
    expect(shownBoxes().map(({ id }) => id)).toEqual([7, 9]);
    expect(showStatus.mock.lastCall[0]).toMatch(/; form\.pdf has changed since and is shown as it is now\.$/);
    await flushed(calls, 1);
    expect(sent(calls, 'snapshot_document')).toHaveLength(1);
    expect(sent(calls, 'snapshot_image')).toHaveLength(1);
  });

  it('keeps the boxes of a document that is gone for the next document opened, under fresh ids', async () => {
    const { recovery } = await freshModules();
    fakeNative({
      recovery_take: kept('f'),
      recovery_image: () => PNG.slice().buffer,
      read_file: 'No such file or directory (os error 2)',
    });
    await recovery.startRecovery();
    expect(parsePdf).not.toHaveBeenCalled();
    expect(showStatus).toHaveBeenLastCalledWith(
      'Recovered after the editor stopped unexpectedly, but form.pdf could not be opened ' +
        '(No such file or directory (os error 2)). Open it again to get its 3 annotation(s) back.',
      'error',
    );

    state.nextId = 20;
    replacePages([PAGE]);
    recovery.documentOpened();
    expect(shownBoxes()).toEqual([{ id: 20, pageIndex: 0, type: 'image', left: '0px', top: '10px', text: undefined }]);
    expect(showStatus).toHaveBeenLastCalledWith(
      'Put back 1 annotation(s) restored, 2 left out (their pages are gone) from before the editor stopped.',
    );
    recovery.documentOpened();
    expect(state.annotations).toHaveLength(1);
  });

  it.each([
    ['start_empty', 'crash', 1, ['The editor stopped again right after recovering, so the document was not reopened.', 'error']],
    [
      'start_empty',
      'memory',
      1,
      [
        'The editor ran out of memory again right after recovering, so the document was not reopened: ' +
          'it needs more memory than the editor allows.',
        'error',
      ],
    ],
    [
      'restore',
      'memory',
      1,
      [
        'The editor ran out of memory and restarted: the document being opened needs more memory than the editor allows.',
        'error',
      ],
    ],
    ['restore', 'crash', 1, ['Recovered after the editor stopped unexpectedly.']],
    ['none', undefined, 0, undefined],
  ])('answers a page load told %s (%s)', async (answer, cause, doneCalls, notice) => {
    const { recovery } = await freshModules();
    const snapshot = { document: null, boxes: [] };
    const calls = fakeNative({ recovery_take: { state: answer, cause, snapshot } });
    await recovery.startRecovery();
    expect(showStatus.mock.lastCall).toEqual(notice);
    expect(sent(calls, 'recovery_done')).toHaveLength(doneCalls);
    expect(parsePdf).not.toHaveBeenCalled();
  });
});
