// Keeps the native side's copy of the user's work up to date, so that it
// outlives the web process: the open document (path, kind, fingerprint) and
// every box as a record in page points, like a project's records but with its
// image named by a key. Image bytes cross once per image; afterwards a moved,
// resized or edited box costs one small record.
import { extractText } from './annotations.js';
import { commands, invoke } from './bridge.js';
import { els, isProjectPath, pxToPt, state } from './state.js';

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
// Box id → the JSON text of the record last sent for it.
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

// A box as it stands, in points from its page's top-left corner.
export function boxRecord(annotation) {
  const { id, pageIndex, el, type } = annotation;
  const position = pxToPt(pageIndex, el.offsetLeft, el.offsetTop);
  if (type === 'text') {
    return {
      type,
      id,
      pageIndex,
      text: extractText(el),
      fontSizePt: pxToPt(pageIndex, 0, parseFloat(el.style.fontSize)).y,
      color: annotation.color,
      xPt: position.x,
      topPt: position.y,
    };
  }
  const size = pxToPt(pageIndex, el.offsetWidth, el.offsetHeight);
  return {
    type,
    id,
    pageIndex,
    imageKey: imageKeyOf(annotation.bytes),
    isPng: annotation.isPng,
    xPt: position.x,
    topPt: position.y,
    widthPt: size.x,
    heightPt: size.y,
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

// Sends the records that differ from those sent last, the ids of boxes gone,
// and the bytes of images not sent before.
function flush() {
  flushTimer = null;
  const put = [];
  const images = [];
  const present = new Set();
  const moved = [];
  for (const annotation of state.annotations) {
    if (!state.pageViews[annotation.pageIndex]) continue;
    present.add(annotation.id);
    const record = boxRecord(annotation);
    const text = JSON.stringify(record);
    const sent = sentRecords.get(annotation.id);
    if (sent !== text) {
      // Moved to another page it went on top there: removed and put again,
      // it goes last in the kept order too.
      if (sent !== undefined && JSON.parse(sent).pageIndex !== record.pageIndex) moved.push(annotation.id);
      sentRecords.set(annotation.id, text);
      put.push(record);
    }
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

// Page drawing changes canvases only; everything else under the pages (boxes
// added, moved, resized, typed into, recoloured, removed; pages laid out or
// cleared) may change the boxes.
function concernsBoxes(mutation) {
  return mutation.target.nodeName !== 'CANVAS';
}

const WATCHED = {
  subtree: true,
  childList: true,
  characterData: true,
  attributes: true,
  attributeFilter: ['style'],
};
let observer = null;

export function startSnapshots() {
  observer = new MutationObserver((mutations) => {
    if (mutations.some(concernsBoxes)) scheduleFlush();
  });
  observer.observe(els.pages, WATCHED);
}

// Runs `change`, which puts many boxes on the pages at once, without a record
// of each of its steps (a box costs several): the flush that follows reads
// every box anyway.
export function unwatched(change) {
  observer?.disconnect();
  try {
    return change();
  } finally {
    observer?.observe(els.pages, WATCHED);
    scheduleFlush();
  }
}

// A document has opened: the native copy starts over with it.
export function noteDocumentOpened() {
  const bytes = state.pdfBytes;
  const document = {
    path: state.pdfPath,
    kind: isProjectPath(state.pdfPath) ? 'project' : 'pdf',
    name: els.docName.textContent,
  };
  forgetSent();
  enqueue(async () => {
    document.fingerprint = await documentFingerprint(bytes);
    await invoke(commands.snapshotDocument, { document });
  });
  // The boxes follow the document at once: until they arrive the native copy
  // holds the document without them.
  clearTimeout(flushTimer);
  flush();
}

// The boxes just restored from the native copy: their images are kept there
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
