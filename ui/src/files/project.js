import { state, baseName } from '../shell/state.js';
import { addImageAnnotation, addTextAnnotation } from '../annotations/annotations.js';
import { base64ToBytes } from './base64.js';
import { releaseCopy } from './document-source.js';
import { Base64Text, jsonBytes } from './json-bytes.js';
import { showStatus, errorText } from '../shell/status.js';
import { showSaveDialog } from './dialogs.js';
import { commands, invoke } from '../shell/bridge.js';
import { showingProgress } from '../shell/busy.js';
import { imageOverBudget, textOverBudget } from '../shell/memory-budget.js';
import { RenderSupersededError } from '../viewer/render.js';

const APP_ID = 'folvane-project';
const FORMAT_VERSION = 1;

export function projectDefaultPath(pdfPath) {
  return `${pdfPath.replace(/\.(pdf|folvane)$/i, '')}.folvane`;
}

// An annotation as the project file keeps it.
function projectRecord(annotation) {
  const { type, id, pageIndex, x, y } = annotation;
  if (type === 'text') {
    const { text, fontSize, color } = annotation;
    return { type, id, pageIndex, text, fontSizePt: fontSize, color, xPt: x, topPt: y };
  }
  const { bytes, isPng, width, height } = annotation;
  return {
    type,
    id,
    pageIndex,
    imageBase64: new Base64Text(bytes),
    isPng,
    xPt: x,
    topPt: y,
    widthPt: width,
    heightPt: height,
  };
}

// The whole project as the UTF-8 bytes of its JSON text, read from the
// editor as it stands now.
export async function projectFileBytes() {
  const pdfBytes = await state.pdfSource.bytes();
  try {
    return jsonBytes({
      formatVersion: FORMAT_VERSION,
      appId: APP_ID,
      sourceName: baseName(state.pdfPath),
      pdfBase64: new Base64Text(pdfBytes),
      annotations: state.annotations.map(projectRecord),
    });
  } finally {
    releaseCopy(pdfBytes);
  }
}

export async function saveProject() {
  if (!state.pdfSource) return;
  try {
    const contents = await showingProgress('Saving', () => projectFileBytes());
    const path = await showSaveDialog({
      defaultPath: projectDefaultPath(state.pdfPath),
      filters: [{ name: 'Folvane Project', extensions: ['folvane'] }],
    });
    if (!path) return;
    await showingProgress('Saving', () => invoke(commands.writeFile, { path, contents }));
    showStatus(`Saved to ${baseName(path)}`, 'info');
  } catch (err) {
    console.error(err);
    showStatus(`Could not save project: ${errorText(err)}`, 'error');
  }
}


// Positions and sizes in points beyond this are no real page's, and numbers
// that long no longer make valid PDF content.
const LENGTH_LIMIT_PT = 1_000_000;
// A colour written "#rrggbb" or, short, "#rgb".
const COLOR_TEXT = /^#([0-9a-f]{6}|[0-9a-f]{3})$/i;

// A project the editor refuses, with a message for the person who opened it.
function refuse(message) {
  return new Error(message);
}

// Longer values are cut in messages: a record may hold a whole image.
const SHOWN_VALUE_LENGTH = 40;

// How a refused value reads in a message: as it would be written in the file.
function shown(value) {
  if (value === undefined) return 'nothing';
  const text = JSON.stringify(value);
  return text.length > SHOWN_VALUE_LENGTH ? `${text.slice(0, SHOWN_VALUE_LENGTH - 1)}…` : text;
}

function decodeBase64(text, what) {
  if (text === undefined) throw refuse(`${what} is missing`);
  try {
    return base64ToBytes(text);
  } catch {
    throw refuse(`${what} is not valid Base64 text`);
  }
}

// The file's own fields, checked before anything is opened: the PDF's bytes,
// the name to show and the annotation records as they stand in the file. A
// file that names no document is shown under its own name, `path`'s.
export function readProjectFile(bytes, path) {
  const file = JSON.parse(new TextDecoder('utf-8').decode(bytes));
  if (file?.appId !== APP_ID || file?.formatVersion !== FORMAT_VERSION) {
    throw refuse('not a valid Folvane project file');
  }
  const pdfBytes = decodeBase64(file.pdfBase64, "the project's PDF (pdfBase64)");
  const docName = file.sourceName ?? baseName(path);
  if (typeof docName !== 'string') {
    throw refuse(`the project's document name (sourceName) must be text, not ${shown(file.sourceName)}`);
  }
  if (!Array.isArray(file.annotations)) {
    throw refuse(`the project's annotations must be a list, not ${shown(file.annotations)}`);
  }
  return { pdfBytes, docName, records: file.annotations };
}

function checkNumber(record, key, min, max) {
  const value = record[key];
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > max) {
    throw refuse(`${key} must be a number from ${min} to ${max}, not ${shown(value)}`);
  }
  return value;
}

// The writer writes null for a length that was no finite number; such a
// length, or none at all, takes the default the caller gives (undefined: the
// creation default).
function checkLength(record, key, min, max, fallback) {
  const value = record[key];
  return value === undefined || value === null ? fallback : checkNumber(record, key, min, max);
}

function checkPageIndex(value, pageCount) {
  if (!Number.isInteger(value)) throw refuse(`pageIndex must be a whole number, not ${shown(value)}`);
  if (value >= 0 && value < pageCount) return value;
  const pages = pageCount === 0 ? 'no pages' : `${pageCount} page${pageCount === 1 ? '' : 's'}`;
  const valid = pageCount === 0 ? '' : pageCount === 1 ? ' (pageIndex 0)' : ` (pageIndex 0 to ${pageCount - 1})`;
  throw refuse(`pageIndex ${value} does not exist; the document has ${pages}${valid}`);
}

function checkId(value) {
  if (value === undefined || value === null) return undefined;
  if (!Number.isSafeInteger(value) || value < 0) {
    throw refuse(`id must be a whole number of at least 0, not ${shown(value)}`);
  }
  return value;
}

function checkOptional(record, key, test, expected) {
  const value = record[key];
  if (value !== undefined && !test(value)) throw refuse(`${key} must be ${expected}, not ${shown(value)}`);
  return value;
}

const isText = (value) => typeof value === 'string';
const isColor = (value) => isText(value) && COLOR_TEXT.test(value);

// "#rrggbb" in lower case, as the colour field shows it.
function fullColor(color) {
  const digits = color.slice(1).toLowerCase();
  return `#${digits.length === 3 ? digits.replace(/./g, '$&$&') : digits}`;
}

// A record's text and image meet the budgets of typed text and picked images.
function withinBudget(refusal) {
  if (refusal) throw refuse(refusal);
}

function checkText(record) {
  const color = checkOptional(record, 'color', isColor, 'a colour written #rrggbb or #rgb');
  const text = checkOptional(record, 'text', isText, 'text');
  if (text !== undefined) withinBudget(textOverBudget(text.length));
  return {
    text,
    fontSizePt: checkLength(record, 'fontSizePt', 0, LENGTH_LIMIT_PT),
    color: color === undefined ? undefined : fullColor(color),
  };
}

function checkImage(record) {
  const bytes = decodeBase64(record.imageBase64, 'imageBase64');
  const isPng = checkOptional(record, 'isPng', (value) => typeof value === 'boolean', 'true or false') === true;
  withinBudget(imageOverBudget(bytes, isPng));
  return {
    bytes,
    isPng,
    widthPt: checkLength(record, 'widthPt', 0, LENGTH_LIMIT_PT),
    heightPt: checkLength(record, 'heightPt', 0, LENGTH_LIMIT_PT),
  };
}

// Any kind but "text" is read as an image; one that is not "image" and holds
// no image can be shown in no way.
function checkKind(record) {
  const { type } = record;
  if (type === 'text' || type === 'image' || record.imageBase64 !== undefined) {
    return type === 'text' ? 'text' : 'image';
  }
  throw refuse(`the type ${shown(type)} is unknown and the record holds no image (imageBase64)`);
}

function checkRecord(record, pageCount) {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) {
    throw refuse(`must be an annotation record, not ${shown(record)}`);
  }
  const type = checkKind(record);
  // A place written null, or none, is the page's top-left corner.
  return {
    type,
    id: checkId(record.id),
    pageIndex: checkPageIndex(record.pageIndex, pageCount),
    xPt: checkLength(record, 'xPt', -LENGTH_LIMIT_PT, LENGTH_LIMIT_PT, 0),
    topPt: checkLength(record, 'topPt', -LENGTH_LIMIT_PT, LENGTH_LIMIT_PT, 0),
    ...(type === 'text' ? checkText(record) : checkImage(record)),
  };
}

// Every record checked against a document of `pageCount` pages before any is
// shown; the first bad one refuses them all, named by its place in the list
// (annotation 1 is the first). Hands back the records ready for
// restoreRecords, image data decoded.
export function checkRecords(records, pageCount) {
  return records.map((record, index) => {
    try {
      return checkRecord(record, pageCount);
    } catch (error) {
      const separator = error.message.startsWith('must') ? ' ' : ': ';
      throw refuse(`annotation ${index + 1}${separator}${error.message}`);
    }
  });
}

// Annotations are put on the pages for this long at a time, and the window
// answers between slices: thousands of records at once held it for seconds.
// Each slice's annotations are laid out and drawn before the next, so shorter
// slices make the whole longer.
const RESTORE_SLICE_MS = 100;

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Puts checked records on the pages, in order, each with its own id. Rejects
// with RenderSupersededError, the rest left out, when another document
// replaces this one meanwhile.
export async function restoreRecords(checked) {
  const { pageViews } = state;
  let next = 0;
  while (next < checked.length) {
    if (next > 0) {
      await nextTask();
      if (state.pageViews !== pageViews) throw new RenderSupersededError();
    }
    const until = performance.now() + RESTORE_SLICE_MS;
    do {
      restoreRecord(checked[next]);
      next += 1;
    } while (next < checked.length && performance.now() < until);
  }
}

// One record as an annotation; what it leaves out takes the creation default.
function restoreRecord(record) {
  const { pageIndex, id, xPt: x, topPt: y } = record;
  if (record.type === 'text') {
    addTextAnnotation({ pageIndex, x, y, fontSize: record.fontSizePt, text: record.text, color: record.color, id });
  } else {
    const { bytes, isPng, widthPt, heightPt } = record;
    addImageAnnotation({ bytes, isPng, pageIndex, x, y, width: widthPt, height: heightPt, id });
  }
}
