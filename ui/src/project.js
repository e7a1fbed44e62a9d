import { state, els, pxToPt, ptToPx, baseName } from './state.js';
import { createTextAnnotation, createImageAnnotation, extractText } from './annotations.js';
import { renderDocument } from './render.js';
import { showStatus, enableControls, errorText } from './status.js';
import { showSaveDialog } from './dialogs.js';
import { invoke } from './bridge.js';
import { documentOpened } from './recovery.js';

const APP_ID = 'folvane-project';
const FORMAT_VERSION = 1;

// A multiple of 3, so every chunk encodes without padding in the middle.
const BASE64_CHUNK_BYTES = 3 * 8192;
const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;
const BASE64_BODY = /^[A-Za-z0-9+/]*$/;

export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  const chunks = [];
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK_BYTES) {
    const chunk = bytes.subarray(start, start + BASE64_CHUNK_BYTES);
    chunks.push(btoa(String.fromCharCode.apply(null, chunk)));
  }
  return chunks.join('');
}

// Forgiving Base64: the checks run here so that the native decoder and the
// atob fallback accept and refuse exactly the same texts.
function canonicalBase64(text) {
  if (typeof text !== 'string') throw new Error('Base64 text is missing');
  let body = text.replace(ASCII_WHITESPACE, '');
  if (body.length % 4 === 0) body = body.replace(/==?$/, '');
  if (body.length % 4 === 1 || !BASE64_BODY.test(body)) {
    throw new Error('Base64 text is malformed');
  }
  return body;
}

export function base64ToBytes(text) {
  const body = canonicalBase64(text);
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(body);
  const binary = atob(body);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function projectDefaultPath(pdfPath) {
  return `${pdfPath.replace(/\.(pdf|folvane)$/i, '')}.folvane`;
}

function textRecord(annotation, position) {
  const { id, pageIndex, el, color } = annotation;
  return {
    type: 'text',
    id,
    pageIndex,
    text: extractText(el),
    fontSizePt: pxToPt(pageIndex, 0, parseFloat(el.style.fontSize)).y,
    color,
    xPt: position.x,
    topPt: position.y,
  };
}

function imageRecord(annotation, position) {
  const { id, pageIndex, el, bytes, isPng } = annotation;
  const size = pxToPt(pageIndex, el.offsetWidth, el.offsetHeight);
  return {
    type: 'image',
    id,
    pageIndex,
    imageBase64: bytesToBase64(bytes),
    isPng,
    xPt: position.x,
    topPt: position.y,
    widthPt: size.x,
    heightPt: size.y,
  };
}

function projectRecord(annotation) {
  const { pageIndex, el } = annotation;
  const position = pxToPt(pageIndex, el.offsetLeft, el.offsetTop);
  return annotation.type === 'text'
    ? textRecord(annotation, position)
    : imageRecord(annotation, position);
}

// The whole project as JSON text, read from the editor as it stands now.
export function projectFileText() {
  return JSON.stringify({
    formatVersion: FORMAT_VERSION,
    appId: APP_ID,
    sourceName: baseName(state.pdfPath),
    pdfBase64: bytesToBase64(state.pdfBytes),
    annotations: state.annotations.map(projectRecord),
  });
}

export async function saveProject() {
  if (!state.pdfBytes) return;
  try {
    const text = projectFileText();
    const path = await showSaveDialog({
      defaultPath: projectDefaultPath(state.pdfPath),
      filters: [{ name: 'Folvane Project', extensions: ['folvane'] }],
    });
    if (!path) return;
    await invoke('write_file', { path, contents: new TextEncoder().encode(text) });
    showStatus(`Saved to ${baseName(path)}`, 'info');
  } catch (err) {
    console.error(err);
    showStatus(`Could not save project: ${errorText(err)}`, 'error');
  }
}

function checkPageIndex(pageIndex) {
  if (!state.pageViews[pageIndex]) {
    throw new Error(`There is no page ${pageIndex + 1}.`);
  }
}

function restoreText(record) {
  const { pageIndex } = record;
  const { x, y } = ptToPx(pageIndex, record.xPt, record.topPt);
  const fontSizePx = ptToPx(pageIndex, 0, record.fontSizePt).y;
  createTextAnnotation(pageIndex, x, y, {
    text: record.text,
    fontSizePx,
    color: record.color,
    id: record.id,
  });
}

function restoreImage(record) {
  const { pageIndex } = record;
  const { x, y } = ptToPx(pageIndex, record.xPt, record.topPt);
  const size = ptToPx(pageIndex, record.widthPt, record.heightPt);
  const bytes = base64ToBytes(record.imageBase64);
  createImageAnnotation(bytes, record.isPng === true, pageIndex, x, y, {
    widthPx: size.x,
    heightPx: size.y,
    id: record.id,
  });
}

function restoreAnnotations(records) {
  if (!Array.isArray(records)) throw new Error('project annotations are not a list');
  for (const record of records) {
    checkPageIndex(record.pageIndex);
    if (record.type === 'text') restoreText(record);
    else restoreImage(record);
  }
}

export async function loadProject(path) {
  const buffer = await invoke('read_file', { path });
  const file = JSON.parse(new TextDecoder('utf-8').decode(buffer));
  if (file?.appId !== APP_ID || file?.formatVersion !== FORMAT_VERSION) {
    throw new Error('not a valid Folvane project file');
  }
  state.pdfBytes = base64ToBytes(file.pdfBase64);
  state.pdfPath = path;
  await renderDocument(state.pdfBytes);
  restoreAnnotations(file.annotations);
  els.docName.textContent = file.sourceName;
  enableControls();
  showStatus(`Project loaded — ${file.annotations.length} annotation(s) restored.`, 'info');
  documentOpened();
}
