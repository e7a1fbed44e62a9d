// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { heldSource } from '../fixtures/held-source.js';

vi.mock('../../src/shell/bridge.js', async () => ({ invoke: vi.fn(), ...(await import('../fixtures/commands.js')) }));
vi.mock('../../src/viewer/render.js', () => ({
  parsePdf: vi.fn(),
  showPdf: vi.fn(),
  discardPdf: vi.fn(),
  readPageSizes: vi.fn(),
  layOutPages: vi.fn(),
  RenderSupersededError: class extends Error {},
}));
vi.mock('../../src/shell/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));


// Set by freshModules for each test.
let invoke;
let parsePdf;
let showStatus;
let enableControls;
let state;
let els;
let replacePages;
let annotationElement;
let updateAnnotation;
let moveAnnotationToPage;

const PAGE = { pw: 600, ph: 800, width: 750, height: 1000 };
const PDF = new TextEncoder().encode('%PDF-1.7 the document');
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

// The modules hold what they sent: each test gets fresh ones, an empty editor
// and rendering that lays out two pages.
async function freshModules() {
  vi.resetModules();
  vi.clearAllMocks();
  ({ invoke } = await import('../../src/shell/bridge.js'));
  let showPdf;
  ({ parsePdf, showPdf } = await import('../../src/viewer/render.js'));
  ({ showStatus, enableControls } = await import('../../src/shell/status.js'));
  ({ state, els } = await import('../../src/shell/state.js'));
  const editor = await import('../fixtures/editor.js');
  ({ replacePages } = editor);
  ({ annotationElement } = await import('../../src/annotations/annotation-view.js'));
  ({ updateAnnotation, moveAnnotationToPage } = await import('../../src/annotations/annotation-model.js'));
  editor.resetEditor();
  // The toolbar as the page starts: a document's controls off until one opens.
  document.body.insertAdjacentHTML(
    'beforeend',
    `<button id="open-btn"></button><button id="open-btn-2"></button><div id="empty-state"></div>
     <button id="add-text-btn" disabled></button><button id="add-image-btn" disabled></button>
     <button id="save-project-btn" disabled></button><button id="save-btn" disabled></button>`,
  );
  (await import('../../src/shell/state.js')).lookupElements();
  state.nextId = 1;
  parsePdf.mockImplementation(async () => ({ pdf: { numPages: 2 } }));
  showPdf.mockImplementation(async () => replacePages([PAGE, PAGE]));
  return {
    snapshot: await import('../../src/recovery/snapshot.js'),
    recovery: await import('../../src/recovery/recovery.js'),
    annotations: await import('../../src/annotations/annotations.js'),
    gate: await import('../../src/recovery/recovery-gate.js'),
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

    updateAnnotation(image, { x: 200 });
    await flushed(calls, 2);
    expect(sent(calls, 'snapshot_boxes')[1].put).toEqual([expect.objectContaining({ id: 2, xPt: 200 })]);

    // Moved to the next page, an annotation goes last in the kept order:
    // removed, then put again.
    moveAnnotationToPage(image, 1, { x: 200 });
    await flushed(calls, 3);
    expect(sent(calls, 'snapshot_boxes')[2]).toEqual({
      put: [expect.objectContaining({ id: 2, pageIndex: 1, xPt: 200 })],
      remove: [2],
    });

    annotationElement(text).firstChild.data = 'Hello';
    annotationElement(text).dispatchEvent(new Event('input'));
    annotations.removeAnnotation(image);
    await flushed(calls, 4);
    expect(sent(calls, 'snapshot_boxes')[3]).toEqual({ put: [expect.objectContaining({ id: 1, text: 'Hello' })], remove: [2] });
    expect(sent(calls, 'snapshot_image')).toHaveLength(1);
  });

  it('starts the native copy over when a document opens, with its fingerprint', async () => {
    const { snapshot } = await freshModules();
    const calls = fakeNative();
    state.pdfSource = heldSource(new Uint8Array(), 'the fingerprint of the document as read');
    state.pdfPath = '/docs/Form.FOLVANE';
    els.docName.textContent = 'Form.pdf';
    snapshot.noteDocumentOpened();
    await vi.waitFor(() => expect(sent(calls, 'snapshot_document')).toHaveLength(1));
    expect(sent(calls, 'snapshot_document')[0].document).toEqual({
      path: '/docs/Form.FOLVANE',
      kind: 'project',
      name: 'Form.pdf',
      fingerprint: 'the fingerprint of the document as read',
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

function shownAnnotations() {
  return state.annotations.map((annotation) => {
    const { id, pageIndex, type } = annotation;
    const el = annotationElement(annotation);
    return {
      id,
      pageIndex,
      type,
      left: el.style.left,
      top: el.style.top,
      text: type === 'text' ? el.firstChild.data : undefined,
    };
  });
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
    expect(shownAnnotations()).toEqual([
      { id: 7, pageIndex: 1, type: 'text', left: '75px', top: '100px', text: 'Kept' },
      { id: 9, pageIndex: 0, type: 'image', left: '0px', top: '10px', text: undefined },
    ]);
    expect(showStatus).toHaveBeenLastCalledWith(
      'Recovered after the editor stopped unexpectedly — 2 annotation(s) restored, 1 left out (their pages are gone).',
      'info',
    );
    expect(calls.at(-1).command).toBe('recovery_done');
    await flushed(calls, 1);
    expect(sent(calls, 'snapshot_image')).toEqual([]);
    expect(sent(calls, 'snapshot_document')).toEqual([]);
  });

  it('shows a changed document as it is now, with the boxes, and leaves the native record as it was', async () => {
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
    expect(new TextDecoder().decode(parsePdf.mock.calls[0][0])).toBe('%PDF new');
    expect(els.docName.textContent).toBe('new.pdf');
    expect(shownAnnotations().map(({ id }) => id)).toEqual([7, 9]);
    expect(showStatus.mock.lastCall[0]).toMatch(/; form\.pdf has changed since and is shown as it is now\.$/);
    // Replacing the record would drop the kept boxes until the page sends them
    // again: a death in between would lose them.
    await flushed(calls, 1);
    expect(sent(calls, 'snapshot_document')).toEqual([]);
    expect(sent(calls, 'snapshot_image')).toEqual([]);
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
    state.pdfSource = heldSource(PDF);
    await recovery.documentOpened();
    expect(shownAnnotations()).toEqual([{ id: 20, pageIndex: 0, type: 'image', left: '0px', top: '10px', text: undefined }]);
    expect(showStatus).toHaveBeenLastCalledWith(
      'Put back 1 annotation(s) restored, 2 left out (their pages are gone) from before the editor stopped.',
    );
    await recovery.documentOpened();
    expect(state.annotations).toHaveLength(1);
  });

  it.each([
    [
      'restore',
      'memory',
      1,
      [
        'The editor ran out of memory and restarted: the document being opened needs more memory than the editor allows.',
        'error',
      ],
    ],
    ['restore', 'crash', 1, ['Recovered after the editor stopped unexpectedly.', 'info']],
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

  it('tells that the work was let go after the program kept stopping while putting it back', async () => {
    const { recovery } = await freshModules();
    const calls = fakeNative({ recovery_take: { state: 'lost', deathsInARow: 9 } });
    await recovery.startRecovery();
    expect(showStatus.mock.lastCall).toEqual([
      'The editor stopped 9 times in a row while putting your work back, so the work could not be kept.',
      'error',
    ]);
    expect(sent(calls, 'recovery_done')).toHaveLength(1);
    expect(parsePdf).not.toHaveBeenCalled();
  });
});

// What the toolbar offers: the controls that are enabled, and whether the pages take input.
function offered() {
  const ids = ['open-btn', 'open-btn-2', 'add-text-btn', 'add-image-btn', 'save-project-btn', 'save-btn'];
  return { enabled: ids.filter((id) => !document.getElementById(id).disabled), pagesInert: Boolean(els.pages.inert) };
}

describe('holding the document until the work is back', () => {
  it('keeps saving, opening and editing off from the answer until the last box is back, even once pages show', async () => {
    const { snapshot, recovery } = await freshModules();
    const fingerprint = await snapshot.documentFingerprint(PDF);
    const { showPdf } = await import('../../src/viewer/render.js');
    let pagesShown;
    showPdf.mockImplementation(
      () =>
        new Promise((resolve) => {
          pagesShown = () => resolve(replacePages([PAGE, PAGE]));
        }),
    );
    fakeNative({
      recovery_take: { ...kept(fingerprint), deathsInARow: 3 },
      recovery_image: () => PNG.slice().buffer,
      read_file: () => PDF.slice().buffer,
    });
    const recovering = recovery.startRecovery();
    await vi.waitFor(() => expect(pagesShown).toBeTypeOf('function'));
    // The document has taken over, its pages are coming, no box is back yet.
    expect(parsePdf).toHaveBeenCalledWith(PDF);
    expect(els.emptyState.style.display).toBe('none');
    expect(offered()).toEqual({ enabled: [], pagesInert: true });
    expect(enableControls).not.toHaveBeenCalled();
    expect(showStatus).toHaveBeenLastCalledWith('The editor stopped unexpectedly (3 times in a row) — putting your work back…');
    pagesShown();
    await recovering;
    expect(state.annotations).toHaveLength(2);
    expect(offered()).toEqual({ enabled: ['open-btn', 'open-btn-2'], pagesInert: false });
    // The document's own controls (status.js, mocked here) come back with the boxes.
    expect(enableControls).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a restore', { state: 'restore', cause: 'crash', snapshot: { document: null, boxes: [] } }],
    ['an ordinary start', { state: 'none' }],
  ])('runs an action taken before the answer once the page knows, after %s', async (_, answer) => {
    const { recovery, gate } = await freshModules();
    let answerTake;
    fakeNative({ recovery_take: () => new Promise((resolve) => (answerTake = () => resolve(answer))) });
    const action = vi.fn();
    const recovering = recovery.startRecovery();
    const acted = gate.afterRecovery(action)('click');
    await vi.waitFor(() => expect(answerTake).toBeTypeOf('function'));
    expect(action).not.toHaveBeenCalled();
    answerTake();
    await recovering;
    await acted;
    expect(action).toHaveBeenCalledWith('click');
    // Afterwards, at once.
    gate.afterRecovery(action)('again');
    expect(action).toHaveBeenLastCalledWith('again');
  });

  it('ignores an action taken while the document is held', async () => {
    const { gate } = await freshModules();
    const action = vi.fn();
    gate.holdDocument();
    expect(gate.afterRecovery(action)()).toBeUndefined();
    gate.releaseDocument();
    gate.afterRecovery(action)();
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe('a save the stop cut short', () => {
  it.each([
    [
      'pdf',
      'crash',
      'Could not save: the editor stopped unexpectedly while saving. ' +
        'Recovered after the editor stopped unexpectedly — 2 annotation(s) restored, 1 left out (their pages are gone).',
    ],
    [
      'project',
      'memory',
      'Could not save project: the editor ran out of memory while saving. ' +
        'Recovered after the editor ran out of memory — 2 annotation(s) restored, 1 left out (their pages are gone).',
    ],
  ])('is reported as a failed %s save after a %s, once the boxes are back', async (kind, cause, notice) => {
    const { snapshot, recovery } = await freshModules();
    const fingerprint = await snapshot.documentFingerprint(PDF);
    const calls = fakeNative({
      recovery_take: { ...kept(fingerprint), cause, interruptedSave: kind },
      recovery_image: () => PNG.slice().buffer,
      read_file: () => PDF.slice().buffer,
    });
    await recovery.startRecovery();
    expect(showStatus).toHaveBeenLastCalledWith(notice, 'error');
    expect(state.annotations).toHaveLength(2);
    expect(calls.at(-1).command).toBe('recovery_done');
  });

  it('is marked natively while it runs, whether it ends well or not', async () => {
    const { snapshot } = await freshModules();
    const calls = fakeNative();
    const marks = () => sent(calls, 'snapshot_saving').map(({ kind }) => kind);
    await snapshot.whileSaving('pdf', async () => expect(marks()).toEqual(['pdf']));
    expect(marks()).toEqual(['pdf', null]);
    await expect(
      snapshot.whileSaving('project', async () => {
        throw new Error('write failed');
      }),
    ).rejects.toThrow('write failed');
    expect(marks()).toEqual(['pdf', null, 'project', null]);
  });
});
