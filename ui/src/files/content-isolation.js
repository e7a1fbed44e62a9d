// Keeps a page's own content from reaching the annotations drawn after it. pdf-lib
// encloses the content in one `q … Q`; content that restores more states than
// it saves pops that `q`, and content that leaves a state saved, a text object
// open or a last operator without white space after it changes what the
// closing `Q` and the annotations mean. Such a page gets as many extra `q` before
// its content as the content can pop, and after it a stream of its own that
// closes what the content left open.
import { PDFArray, PDFRawStream, PDFContentStream, decodePDFRawStream } from 'pdf-lib';
import { concatBytes } from './concat-bytes.js';

const SPACE = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const DELIMITER = new Set([...'()<>[]{}/%'].map((c) => c.charCodeAt(0)));
const isRegular = (byte) => !SPACE.has(byte) && !DELIMITER.has(byte);
const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)$/;

const CLOSE_PAREN = 0x29;
const OPEN_PAREN = 0x28;
const BACKSLASH = 0x5c;
const LESS = 0x3c;
const GREATER = 0x3e;
const PERCENT = 0x25;
const SLASH = 0x2f;

function skipComment(bytes, at) {
  while (at < bytes.length && bytes[at] !== 0x0a && bytes[at] !== 0x0d) at += 1;
  return at;
}

// A literal string from its "(": nested parentheses count, "\" escapes one byte.
function skipString(bytes, at) {
  let depth = 0;
  for (; at < bytes.length; at += 1) {
    if (bytes[at] === BACKSLASH) at += 1;
    else if (bytes[at] === OPEN_PAREN) depth += 1;
    else if (bytes[at] === CLOSE_PAREN && --depth === 0) return at + 1;
  }
  return at;
}

function skipRegular(bytes, at) {
  while (at < bytes.length && isRegular(bytes[at])) at += 1;
  return at;
}

// Inline image data runs from one byte after ID to "EI" standing alone.
function skipInlineImageData(bytes, at) {
  for (at += 1; at + 1 < bytes.length; at += 1) {
    const standsAlone = SPACE.has(bytes[at - 1]) && (at + 2 >= bytes.length || !isRegular(bytes[at + 2]));
    if (bytes[at] === 0x45 && bytes[at + 1] === 0x49 && standsAlone) return at + 2;
  }
  return bytes.length;
}

// Each operator of the content, in order, as a reader's lexer splits it:
// operators run together make one unknown operator, and neither strings,
// names, comments nor inline image data hold operators.
function* operators(bytes) {
  let at = 0;
  while (at < bytes.length) {
    const byte = bytes[at];
    if (SPACE.has(byte)) at += 1;
    else if (byte === PERCENT) at = skipComment(bytes, at);
    else if (byte === OPEN_PAREN) at = skipString(bytes, at);
    else if (byte === LESS && bytes[at + 1] !== LESS) at = Math.max(bytes.indexOf(GREATER, at), at) + 1;
    else if (byte === SLASH) at = skipRegular(bytes, at + 1);
    else if (DELIMITER.has(byte)) at += 1;
    else {
      const end = skipRegular(bytes, at);
      const token = String.fromCharCode(...bytes.subarray(at, Math.min(end, at + 8)));
      at = end;
      if (NUMBER.test(token) || token === 'true' || token === 'false' || token === 'null') continue;
      if (token === 'ID') at = skipInlineImageData(bytes, at);
      yield token;
    }
  }
}

// What the content leaves for whatever follows it: `unmatchedRestores`, the
// most states it restores beyond those it saved; `savedLeft`, the states still
// saved at its end once that many were saved before it; `textOpen`, a text
// object begun and not ended; `endsInToken`, a last token that the next
// stream's first one would run into.
export function contentBalance(bytes) {
  let depth = 0;
  let lowest = 0;
  let textOpen = false;
  for (const operator of operators(bytes)) {
    if (operator === 'q') depth += 1;
    else if (operator === 'Q') lowest = Math.min(lowest, --depth);
    else if (operator === 'BT') textOpen = true;
    else if (operator === 'ET') textOpen = false;
  }
  const endsInToken = bytes.length > 0 && !SPACE.has(bytes[bytes.length - 1]);
  return { unmatchedRestores: Math.abs(lowest), savedLeft: depth - lowest, textOpen, endsInToken };
}

const needsIsolation = ({ unmatchedRestores, savedLeft, textOpen, endsInToken }) =>
  unmatchedRestores > 0 || savedLeft > 0 || textOpen || endsInToken;

function decodedContent(context, item) {
  const stream = context.lookup(item);
  if (stream instanceof PDFContentStream) return stream.getUnencodedContents();
  if (stream instanceof PDFRawStream) return decodePDFRawStream(stream).decode();
  return new Uint8Array(0);
}

// The streams that go around the page's content: extra saves before it, and
// after it, on a line of its own, the end of an open text object and a restore
// for every state left saved.
export function isolationStreams(balance) {
  const before = 'q\n'.repeat(balance.unmatchedRestores);
  const after = `\n${balance.textOpen ? 'ET\n' : ''}${'Q\n'.repeat(balance.savedLeft)}`;
  return { before, after };
}

// Call before anything is drawn on the page. A page whose content needs
// nothing, or whose content cannot be decoded, keeps pdf-lib's own enclosure.
export function isolatePageContent(doc, page) {
  page.node.normalize();
  const contents = page.node.Contents();
  if (!(contents instanceof PDFArray) || contents.size() < 3) return;
  const { context } = doc;
  // normalize() put its `q` first and its `Q` last.
  const own = contents.asArray().slice(1, -1);
  let balance;
  try {
    balance = contentBalance(concatBytes(own.map((item) => decodedContent(context, item))));
  } catch (error) {
    console.warn('Page content that cannot be decoded keeps its enclosure as it is.', error);
    return;
  }
  if (!needsIsolation(balance)) return;
  const { before, after } = isolationStreams(balance);
  contents.insert(contents.size() - 1, context.register(context.stream(after)));
  if (before) contents.insert(1, context.register(context.stream(before)));
}
