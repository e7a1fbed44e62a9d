// Fixed memory budgets, so that no file can take the machine's memory: what a
// page's drawing and a decoded image may cost at most. What
// goes over is drawn reduced (or, for a JPEG over MAX_PDF_IMAGE_PIXELS, left
// out), with the reason in the console, and
// the rest of the document stays usable. (The native side also caps the web
// process as a whole: a file that gets past these is stopped there.)
import { passThroughPng } from '../files/png-embed.js';
import { showStatus } from './status.js';

const MIB = 1024 * 1024;
// JPEG and JPEG 2000 pictures inside a PDF with more pixels than this are
// not decoded: PDF.js leaves them out of the page. They are decoded whole once
// (a JPEG by the engine, at 4 bytes a pixel: 800 MB here) before they are
// reduced; a Letter or A4 page scanned at 1200 dpi has 140 million. Any other
// picture is read in rows and never left out (vite/pdfjs-reduced-pictures.js).
export const MAX_PDF_IMAGE_PIXELS = 200_000_000;
// Pictures are drawn at most this large (4 bytes a pixel): PDF.js's decoders
// write a larger one out reduced to it, reading it in rows
// (vite/pdfjs-reduced-pictures.js), and JPEGs decoded on the page are reduced
// there (page-images.js).
export const MAX_IMAGE_BITMAP_BYTES = 64 * MIB;
// One page canvas holds at most this many bytes (4 a pixel). A Letter page
// 1000 CSS px wide at pixel ratio 2 takes 21 MB; longer pages or denser
// screens are drawn at a lower resolution.
export const MAX_CANVAS_BYTES = 32 * MIB;
// A page that would keep less than this fraction of its resolution is left
// blank rather than drawn as a smear.
const MIN_CANVAS_SCALE = 1 / 16;
// Images picked for an annotation with more pixels than this are refused: the engine
// decodes a picture whole (4 bytes a pixel) once, to make the reduced copy it
// shows (picture-preview.js). A 200 MP photo takes 800 MB for that moment.
export const MAX_PICKED_IMAGE_PIXELS = 200_000_000;
// The export decodes a PNG with transparency or interlacing whole, into
// several copies (about 14 bytes a pixel); other PNGs and JPEGs are embedded
// as they are (png-embed.js).
export const MAX_EMBEDDED_PNG_PIXELS = 25_000_000;

// A text box holds at most this many characters. The engine lays a box's
// text out whole, and its editing, the export and the kept copy for recovery
// handle it whole on every change: 10 million ended the page. No page shows
// more: a Letter page at 4 pt holds about 50,000.
export const MAX_TEXT_BOX_CHARACTERS = 100_000;

// PDF.js getDocument options that bound its memory.
export const PDF_MEMORY_OPTIONS = Object.freeze({
  maxImageSize: MAX_PDF_IMAGE_PIXELS,
  canvasMaxAreaInBytes: MAX_IMAGE_BITMAP_BYTES,
});

// The render scale for a page whose viewport at scale 1 is `base`: `wanted`
// when its canvas fits the budget, reduced to fit it otherwise, and 0 (leave
// it blank) when it would lose too much.
export function canvasScaleWithinBudget(base, wanted, pageNumber) {
  const bytes = base.width * wanted * base.height * wanted * 4;
  if (bytes <= MAX_CANVAS_BYTES) return wanted;
  const reduced = wanted * Math.sqrt(MAX_CANVAS_BYTES / bytes);
  const megabytes = Math.round(bytes / MIB);
  if (reduced < wanted * MIN_CANVAS_SCALE) {
    console.warn(`Page ${pageNumber} left blank: drawing it would take ${megabytes} MB.`);
    return 0;
  }
  console.warn(`Page ${pageNumber} drawn at reduced resolution: drawing it in full would take ${megabytes} MB.`);
  return reduced;
}

// Width and height of a PNG (IHDR) or JPEG (first frame header), or null
// when the bytes say neither.
export function imageDimensions(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length >= 24 && view.getUint32(0) === 0x89504e47 && view.getUint32(12) === 0x49484452) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (bytes.length < 4 || view.getUint16(0) !== 0xffd8) return null;
  let at = 2;
  while (at + 9 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
    at += 2 + view.getUint16(at + 2);
  }
  return null;
}

// Why an image is too large to show or to save, or null when it is not. A
// picked image and one in a project file meet the same budget.
export function imageOverBudget(bytes, isPng) {
  const size = imageDimensions(bytes);
  if (!size) return null;
  const pixels = size.width * size.height;
  const dimensions = `${size.width} × ${size.height} pixels`;
  if (pixels > MAX_PICKED_IMAGE_PIXELS) {
    return `This image is too large (${dimensions}); images of up to ${MAX_PICKED_IMAGE_PIXELS / 1e6} megapixels can be placed.`;
  }
  if (isPng && pixels > MAX_EMBEDDED_PNG_PIXELS && !passThroughPng(bytes)) {
    return (
      `This PNG is too large to save within the editor's memory (${dimensions}): with transparency ` +
      `or interlacing, PNGs of up to ${MAX_EMBEDDED_PNG_PIXELS / 1e6} megapixels can be placed.`
    );
  }
  return null;
}

// False, after telling the user, for a picked image too large to show or to
// save: nothing has changed then.
export function pickedImageWithinBudget(bytes, isPng) {
  const refusal = imageOverBudget(bytes, isPng);
  if (refusal) showStatus(refusal, 'error');
  return refusal === null;
}

// Why a text of `length` characters is too long for an annotation, or null when it is not.
export function textOverBudget(length) {
  if (length <= MAX_TEXT_BOX_CHARACTERS) return null;
  const count = (n) => n.toLocaleString('en-US');
  return `This text is too long (${count(length)} characters); a text box holds up to ${count(MAX_TEXT_BOX_CHARACTERS)} characters.`;
}
