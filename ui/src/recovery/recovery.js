// After the web process died the native side reloads the interface; at
// start-up this asks it what it kept and puts the work back: the same
// document, read again from its path (a project's embedded PDF from the
// project file), and every annotation as of the last change. A document whose file
// changed since is opened as it is now and gets the annotations its pages can hold;
// one that is gone or no longer opens leaves the annotations waiting for the next
// document opened. A save the death cut short is reported once the work is
// back.
import { bytesToBase64 } from '../files/base64.js';
import { commands, invoke } from '../shell/bridge.js';
import { openDocument } from '../files/document.js';
import { on } from '../shell/event-bus.js';
import { layOutPages, readPageSizes } from '../viewer/render.js';
import { checkRecords, readProjectFile, restoreRecords } from '../files/project.js';
import { holdDocument, releaseDocument } from './recovery-gate.js';
import { adoptKeptImages, noteDocumentOpened, startSnapshots } from './snapshot.js';
import { baseName, els, state } from '../shell/state.js';
import { errorText, showStatus } from '../shell/status.js';
import { reportStreamsLeftOut } from '../viewer/stream-budget.js';

const OPENING_TOO_LARGE =
  'The editor ran out of memory and restarted: the document being opened needs more memory than the editor allows.';
// What the user is told, by how the web process ended.
const STOPPED = {
  crash: 'The editor stopped unexpectedly',
  memory: 'The editor ran out of memory',
};
const RECOVERED = {
  crash: 'Recovered after the editor stopped unexpectedly',
  memory: 'Recovered after the editor ran out of memory',
};
const SAVE_CUT_SHORT = {
  pdf: 'Could not save',
  project: 'Could not save project',
};
const WHILE_SAVING = {
  crash: 'the editor stopped unexpectedly while saving',
  memory: 'the editor ran out of memory while saving',
};

// Boxes whose document could not be reopened, placed on the next one opened.
let waiting = null;

// Until the native side has said what it kept and the work is back, the
// document is held: nothing saves or changes it.
export async function startRecovery() {
  startSnapshots();
  on('documentopened', documentOpened);
  try {
    await recover();
  } finally {
    releaseDocument();
  }
}

async function recover() {
  let answer;
  try {
    answer = await invoke(commands.recoveryTake);
  } catch (error) {
    console.error(error);
    return;
  }
  if (answer?.state === 'lost') {
    showStatus(
      `The editor stopped ${answer.deathsInARow} times in a row while putting your work back, so the work could not be kept.`,
      'error',
    );
    await invoke('recovery_done').catch((error) => console.error(error));
    return;
  }
  if (answer?.state !== 'restore') return;
  holdDocument();
  const cause = answer.cause === 'memory' ? 'memory' : 'crash';
  let notice;
  if (!answer.snapshot?.document && cause === 'memory') {
    // Nothing was open yet: what ran out of memory was the document being opened.
    notice = { text: OPENING_TOO_LARGE, kind: 'error' };
  } else {
    const times = answer.deathsInARow > 1 ? ` (${answer.deathsInARow} times in a row)` : '';
    showStatus(`${STOPPED[cause]}${times} — putting your work back…`);
    notice = await restore(answer.snapshot, RECOVERED[cause]).catch((error) => {
      console.error(error);
      return { text: `${RECOVERED[cause]}, but the work could not be put back: ${errorText(error)}`, kind: 'error' };
    });
  }
  const cutShort = SAVE_CUT_SHORT[answer.interruptedSave];
  if (cutShort) {
    notice = { text: `${cutShort}: ${WHILE_SAVING[cause]}. ${notice.text}`, kind: 'error' };
  }
  showStatus(notice.text, notice.kind);
  // Native side: the work is back and the user told; from here on a death is
  // judged by how soon it follows this.
  await invoke(commands.recoveryDone).catch((error) => console.error(error));
}

async function keptImages(records) {
  const images = new Map();
  for (const { imageKey } of records) {
    if (typeof imageKey === 'string' && !images.has(imageKey)) {
      images.set(imageKey, new Uint8Array(await invoke(commands.recoveryImage, { key: imageKey })));
    }
  }
  return images;
}

// The document's PDF bytes as they are now, and the name shown for it.
async function readDocument({ path, kind }) {
  const contents = await invoke(commands.readFile, { path });
  if (kind !== 'project') return { pdfBytes: new Uint8Array(contents), name: baseName(path) };
  const { pdfBytes, docName } = readProjectFile(contents, path);
  return { pdfBytes, name: docName };
}

// Puts back the annotations whose page exists and whose image was kept, through the
// project file's record checker; returns how many were left out. Boxes moved
// to another document take fresh ids, as that document's own may clash with
// theirs.
async function restoreKept(kept, images, keepIds = true) {
  const placeable = kept.filter(
    (record) => state.pageViews[record.pageIndex] && (record.type === 'text' || images.has(record.imageKey)),
  );
  const records = placeable.map(({ imageKey, ...record }) => ({
    ...record,
    id: keepIds ? record.id : undefined,
    ...(record.type === 'image' ? { imageBase64: bytesToBase64(images.get(imageKey)) } : {}),
  }));
  const checked = checkRecords(records, state.pageViews.length);
  // The annotations keep the very bytes kept natively, so that they are not sent again.
  checked.forEach((record, index) => {
    if (record.type === 'image') record.bytes = images.get(placeable[index].imageKey);
  });
  const pages = checked.map((record) => record.pageIndex);
  await readPageSizes(pages);
  layOutPages(pages);
  await restoreRecords(checked);
  return kept.length - placeable.length;
}

function countText(kept, left) {
  const restored = `${kept.length - left} annotation(s) restored`;
  return left ? `${restored}, ${left} left out (their pages are gone)` : restored;
}

// Reopens the document and puts its annotations back; resolves to the notice that
// says how it went. The native copy keeps its record of the document, so a
// death during or after this restores the same again.
async function restore({ document, boxes: kept }, recovered) {
  if (!document) return { text: `${recovered}.`, kind: 'info' };
  const images = await keptImages(kept);
  let opened;
  try {
    opened = await readDocument(document);
    await openDocument({ pdfBytes: opened.pdfBytes, pdfPath: document.path, docName: opened.name });
  } catch (error) {
    console.error(error);
    waiting = { kept, images };
    return {
      text:
        `${recovered}, but ${document.name} could not be opened (${errorText(error)}). ` +
        `Open it again to get its ${kept.length} annotation(s) back.`,
      kind: 'error',
    };
  }
  const unchanged = state.pdfSource.fingerprint === document.fingerprint;
  if (unchanged) els.docName.textContent = document.name;
  adoptKeptImages(images);
  const left = await restoreKept(kept, images);
  const change = unchanged ? '' : `; ${document.name} has changed since and is shown as it is now`;
  return { text: `${recovered} — ${countText(kept, left)}${change}.`, kind: 'info' };
}

// The native copy starts over with the opened document, and the user hears
// of what was left out of it.
function startOver() {
  noteDocumentOpened();
  reportStreamsLeftOut();
}

// Called once a document has opened: the native copy starts over with it, the
// user hears of streams left out, and it gets the annotations waiting, if any.
export async function documentOpened() {
  if (!waiting) {
    startOver();
    return;
  }
  const { kept, images } = waiting;
  waiting = null;
  // Placed before the native copy starts over, which then gets them at once.
  const left = await restoreKept(kept, images, false);
  startOver();
  showStatus(`Put back ${countText(kept, left)} from before the editor stopped.`);
}
