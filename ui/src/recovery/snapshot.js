// Keeps the native side's copy of the user's work up to date, so that it
// outlives the web process: the open document (path, kind, fingerprint) and
// every annotation as a record in page points, like a project's records but
// with its image named by a key. Image bytes cross once per image; afterwards
// a moved, resized or edited annotation costs one small record. The model
// tells what changed: each annotation's revision is compared with the one
// last sent.
import { commands, invoke } from '../shell/bridge.js';
import { on } from '../shell/event-bus.js';
import { els, isProjectPath, state } from '../shell/state.js';

// Changes are gathered for this long, so a drag sends a few records a second
// rather than one per pointer move.
const FLUSH_DELAY_MS = 50;
// Documents up to this size are fingerprinted whole; larger ones by their
// size, first and last FINGERPRINT_EDGE_BYTES, which any rewrite or appended
// update of a PDF changes, without copying hundreds of MB to hash them.
const FINGERPRINT_WHOLE_BYTES = 64 * 1024 * 1024;
const FINGERPRINT_EDGE_BYTES = 16 * 1024 * 1024;

// Keys of this page load never meet those of an earlier one still kept natively.
const KEY_PREFIX = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
let nextImageKey = 1;
const imageKeys = new WeakMap();
const sentImages = new Set();
// Annotation id → the annotation, its revision and its page as last sent.
const sentRecords = new Map();
let sending = Promise.resolve();
let flushTimer = null;

function imageKeyOf(bytes) {
  let key = imageKeys.get(bytes);
  if (!key) {
    key = `${KEY_PREFIX}-${nextImageKey++}`;
    imageKeys.set(bytes, key);
  }
  return key;
}

// An annotation as the native copy keeps it, in points from its page's
// top-left corner.
function annotationRecord(annotation) {
  const { type, id, pageIndex, x, y } = annotation;
  if (type === 'text') {
    const { text, fontSize, color } = annotation;
    return { type, id, pageIndex, text, fontSizePt: fontSize, color, xPt: x, topPt: y };
  }
  return {
    type,
    id,
    pageIndex,
    imageKey: imageKeyOf(annotation.bytes),
    isPng: annotation.isPng,
    xPt: x,
    topPt: y,
    widthPt: annotation.width,
    heightPt: annotation.height,
  };
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// SHA-256 of the document, or for a large one of its size and both ends.
export async function documentFingerprint(bytes) {
  let hashed = bytes;
  if (bytes.length > FINGERPRINT_WHOLE_BYTES) {
    const size = new TextEncoder().encode(`${bytes.length}:`);
    hashed = new Uint8Array(size.length + 2 * FINGERPRINT_EDGE_BYTES);
    hashed.set(size);
    hashed.set(bytes.subarray(0, FINGERPRINT_EDGE_BYTES), size.length);
    hashed.set(bytes.subarray(bytes.length - FINGERPRINT_EDGE_BYTES), size.length + FINGERPRINT_EDGE_BYTES);
  }
  return hex(await crypto.subtle.digest('SHA-256', hashed));
}

// Sends run one after another, in the order they were made.
function enqueue(send) {
  sending = sending.then(send).catch((error) => {
    // The native copy may now miss something: send everything again next time.
    console.warn('Could not keep the work for recovery:', error);
    forgetSent();
  });
  return sending;
}

function forgetSent() {
  sentRecords.clear();
  sentImages.clear();
}

// Whether `annotation` has changed since it was last sent.
function changedSinceSent(annotation, sent) {
  return sent?.annotation !== annotation || sent.revision !== annotation.revision;
}

// Sends the records of annotations changed since sent last, the ids of
// annotations gone, and the bytes of images not sent before.
function flush() {
  flushTimer = null;
  const put = [];
  const images = [];
  const present = new Set();
  const moved = [];
  for (const annotation of state.annotations) {
    if (!state.pageViews[annotation.pageIndex]) continue;
    const { id, revision, pageIndex } = annotation;
    present.add(id);
    const sent = sentRecords.get(id);
    if (!changedSinceSent(annotation, sent)) continue;
    // Moved to another page it went on top there: removed and put again,
    // it goes last in the kept order too.
    if (sent !== undefined && sent.pageIndex !== pageIndex) moved.push(id);
    sentRecords.set(id, { annotation, revision, pageIndex });
    const record = annotationRecord(annotation);
    put.push(record);
    if (record.imageKey && !sentImages.has(record.imageKey)) {
      sentImages.add(record.imageKey);
      images.push({ key: record.imageKey, contents: annotation.bytes });
    }
  }
  const gone = [...sentRecords.keys()].filter((id) => !present.has(id));
  gone.forEach((id) => sentRecords.delete(id));
  const remove = [...gone, ...moved];
  if (put.length === 0 && remove.length === 0 && images.length === 0) return;
  enqueue(async () => {
    for (const image of images) await invoke(commands.snapshotImage, image);
    await invoke(commands.snapshotBoxes, { put, remove });
  });
}

function scheduleFlush() {
  flushTimer ??= setTimeout(flush, FLUSH_DELAY_MS);
}

export function startSnapshots() {
  for (const name of ['annotationadded', 'annotationchanged', 'annotationremoved']) on(name, scheduleFlush);
}

// A document has opened: the native copy starts over with it.
export function noteDocumentOpened() {
  const document = {
    path: state.pdfPath,
    kind: isProjectPath(state.pdfPath) ? 'project' : 'pdf',
    name: els.docName.textContent,
    fingerprint: state.pdfSource.fingerprint,
  };
  forgetSent();
  enqueue(() => invoke(commands.snapshotDocument, { document }));
  // The annotations follow the document at once: until they arrive the native copy
  // holds the document without them.
  clearTimeout(flushTimer);
  flush();
}

// The annotations just restored from the native copy: their images are kept there
// already under these keys.
export function adoptKeptImages(imagesByKey) {
  for (const [key, bytes] of imagesByKey) {
    imageKeys.set(bytes, key);
    sentImages.add(key);
  }
}

// Runs `save` ("pdf" or "project") with the native side told that a save is
// under way, so that a death meanwhile is reported as a failed save once the
// work is back.
export async function whileSaving(kind, save) {
  await invoke(commands.snapshotSaving, { kind }).catch((error) => console.warn(error));
  try {
    await save();
  } finally {
    await invoke(commands.snapshotSaving, { kind: null }).catch((error) => console.warn(error));
  }
}
