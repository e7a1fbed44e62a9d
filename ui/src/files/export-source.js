// The roads an export takes to a finished PDF that every reader reads. First
// the source as pdf-lib loads it; where pdf-lib cannot read it, or sees other
// pages than the user saw, or the finished file does not read back cleanly,
// the host rewrites the source with a parser of its own (`repair_pdf`) and the
// export runs again on that. Nothing is handed on before the host has read the
// finished file back (`check_pdf`).
import { PDFArray, PDFDocument, EncryptedPDFError } from 'pdf-lib';
import { commands, invoke } from '../shell/bridge.js';
import { isolatePageContent } from './content-isolation.js';
import { releaseCopy } from './document-source.js';

// The source as it stands cannot be drawn on by pdf-lib.
class UnreadableSource extends Error {}

// pdf-lib keeps every object it finds by number and generation, but writes
// its table by number alone: a number used twice shifts every later entry.
function numberUsedTwice(doc) {
  const seen = new Set();
  for (const [ref] of doc.context.enumerateIndirectObjects()) {
    if (seen.has(ref.objectNumber)) return true;
    seen.add(ref.objectNumber);
  }
  return false;
}

// Readies the pages that receive boxes: each is looked up, given pdf-lib's own
// resources and enclosure, and its content isolated from the boxes.
function readyPages(doc, pageCount, boxedPages) {
  if (numberUsedTwice(doc)) throw new UnreadableSource('an object number is used twice');
  const pages = doc.getPages();
  if (pages.length !== pageCount) {
    throw new UnreadableSource(`${pages.length} of the document's pages were found where ${pageCount} are shown`);
  }
  for (const index of boxedPages) {
    isolatePageContent(doc, pages[index]);
    const contents = pages[index].node.Contents();
    if (contents !== undefined && !(contents instanceof PDFArray)) {
      throw new UnreadableSource(`page ${index + 1} has content pdf-lib cannot add to`);
    }
  }
}

// By its text: the bundle may hold more than one copy of pdf-lib's error classes.
const encryptionRefusal = new EncryptedPDFError().message;
const isEncryptionRefusal = (error) => error instanceof Error && error.message === encryptionRefusal;

async function asLoaded(bytes, pageCount, boxedPages) {
  try {
    const doc = await PDFDocument.load(bytes);
    readyPages(doc, pageCount, boxedPages);
    return doc;
  } catch (error) {
    if (isEncryptionRefusal(error)) throw error;
    console.warn('The source is rewritten before saving:', error);
    return null;
  }
}

async function asRepaired(bytes, pageCount, boxedPages) {
  const repaired = new Uint8Array(await invoke(commands.repairPdf, { contents: bytes }));
  const doc = await PDFDocument.load(repaired);
  readyPages(doc, pageCount, boxedPages);
  return doc;
}

// pdf-lib gives a document without pages one blank page when it saves it.
const pagesWritten = (pageCount) => Math.max(pageCount, 1);

// Resolves when the host reads `output` back cleanly; rejects with its reason.
function readBack(output, pageCount, boxedPages) {
  return invoke(commands.checkPdf, { contents: output, pageCount: pagesWritten(pageCount), boxedPages });
}

// The output of `draw` (doc → bytes) on a copy of the source as `load`
// (bytes → doc or null) reads it. The copy, and with it every stream of the
// loaded document, is let go of once `draw` is done, so that the page does not
// keep it beside the output while the output is sent.
async function drawnOn(load, source, pageCount, boxedPages, draw) {
  const bytes = await source.bytes();
  try {
    const doc = await load(bytes, pageCount, boxedPages);
    return doc ? await draw(doc) : null;
  } finally {
    releaseCopy(bytes);
  }
}

// The finished bytes of `draw` (doc → bytes) run on the document `source`
// (see document-source.js) shown with `pageCount` pages, boxes going on
// `boxedPages` (0-based). A failure of `draw` itself ends the export as it is.
export async function finishedPdf(source, { pageCount, boxedPages }, draw) {
  const output = await drawnOn(asLoaded, source, pageCount, boxedPages, draw);
  if (output) {
    try {
      await readBack(output, pageCount, boxedPages);
      return output;
    } catch (problem) {
      console.warn('The finished PDF did not read back; the source is rewritten:', problem);
    }
  }
  const repaired = await drawnOn(asRepaired, source, pageCount, boxedPages, draw);
  await readBack(repaired, pageCount, boxedPages);
  return repaired;
}
