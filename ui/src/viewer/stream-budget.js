// PDF.js keeps a stream's whole inflated output in memory, and a stream of
// half a megabyte can inflate to half a gigabyte. Before a document goes to
// PDF.js, each large Flate stream is judged by what it comes to: a picture by
// the size its dictionary gives it (PDF.js reads no more of it than that; one
// it reads in rows passes whatever its size), any other by inflating it whole,
// counting only. One past its budget is cut to
// nothing in the bytes PDF.js gets, so its page draws without it and the rest
// of the document stays usable; every copy taken for saving gets it back.

import { showStatus } from '../shell/status.js';

const MIB = 1024 * 1024;
// Inflated bytes one stream may come to.
export const MAX_INFLATED_STREAM_BYTES = 128 * MIB;
// Bytes a picture PDF.js decodes whole (a JPEG or JPEG 2000 one) may take as
// its samples: a Letter page scanned in colour at 900 dpi, or a 85-megapixel
// photo.
export const MAX_PICTURE_SAMPLE_BYTES = 256 * MIB;
// Deflate's best ratio: a stream shorter than the budget divided by this
// cannot reach it.
const DEFLATE_MAX_RATIO = 1032;
// Compressed bytes given to the inflater at a time: 16 MB inflated at most.
const INFLATE_PIECE_BYTES = 16 * 1024;
// Streams shorter than this are not listed unless asked for.
const DEFAULT_MIN_STREAM_BYTES = 64 * 1024;
// A zlib stream holding nothing: what a cut stream starts with.
const EMPTY_ZLIB = [0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01];

const STREAM = [...'stream'].map((c) => c.charCodeAt(0));
const ENDSTREAM = [...'endstream'].map((c) => c.charCodeAt(0));
const LENGTH_KEY = [...'/Length'].map((c) => c.charCodeAt(0));
// How far before its data a stream's /Length is looked for.
const DICTIONARY_WINDOW = 4096;

function matchesAt(bytes, at, word) {
  for (let i = 0; i < word.length; i++) if (bytes[at + i] !== word[i]) return false;
  return true;
}

function find(bytes, word, from) {
  for (let at = bytes.indexOf(word[0], from); at >= 0; at = bytes.indexOf(word[0], at + 1)) {
    if (matchesAt(bytes, at, word)) return at;
  }
  return -1;
}

// The last `word` starting between `lowest` and `before`, or -1.
function findLast(bytes, word, before, lowest) {
  let at = bytes.lastIndexOf(word[0], before);
  while (at >= lowest) {
    if (matchesAt(bytes, at, word)) return at;
    // lastIndexOf would count a negative start from the end.
    at = at > 0 ? bytes.lastIndexOf(word[0], at - 1) : -1;
  }
  return -1;
}

const isDigit = (byte) => byte >= 0x30 && byte <= 0x39;
// PDF's white-space characters.
const SPACES = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const isSpace = (byte) => SPACES.has(byte);

// Where "endstream" stands when the stream's dictionary, between `from` and
// the keyword at `keywordAt`, gives its /Length as a number and the keyword
// follows that many bytes of data and an end of line; -1 otherwise. Reading
// it so, as PDF.js does, spares searching megabytes of pictures for it.
function declaredEnd(bytes, from, keywordAt, start) {
  const key = findLast(bytes, LENGTH_KEY, keywordAt, Math.max(from, keywordAt - DICTIONARY_WINDOW));
  let at = key + LENGTH_KEY.length;
  // Not /Length1 and the like.
  if (key < 0 || !isSpace(bytes[at])) return -1;
  while (isSpace(bytes[at])) at++;
  let length = 0;
  const digitsFrom = at;
  for (; isDigit(bytes[at]) && at - digitsFrom < 12; at++) length = length * 10 + bytes[at] - 0x30;
  if (at === digitsFrom) return -1;
  // "/Length 12 0 R" names another object.
  while (isSpace(bytes[at])) at++;
  if (isDigit(bytes[at])) return -1;
  for (let end = start + length; end <= start + length + 2; end++) {
    if (matchesAt(bytes, end, ENDSTREAM)) return end;
  }
  return -1;
}

// Start and end of each stream's data of at least `minLength` bytes.
// Each also gives where its dictionary may lie: from the end of the stream
// before it, at most DICTIONARY_WINDOW bytes, to its "stream" keyword.
export function streamSpans(bytes, minLength = DEFAULT_MIN_STREAM_BYTES) {
  const spans = [];
  let from = 0;
  for (let at = find(bytes, STREAM, 0); at >= 0; at = find(bytes, STREAM, at + STREAM.length)) {
    if (bytes[at - 1] === 0x64) continue; // "endstream"
    let start = at + STREAM.length;
    if (bytes[start] === 0x0d) start += 1;
    if (bytes[start] !== 0x0a) continue;
    start += 1;
    const declared = declaredEnd(bytes, from, at, start);
    const end = declared >= 0 ? declared : find(bytes, ENDSTREAM, start);
    if (end < 0) break;
    if (end - start >= minLength) spans.push({ start, end, dictionary: [Math.max(from, at - DICTIONARY_WINDOW), at] });
    at = end;
    from = end;
  }
  return spans;
}

function isZlibHeader(bytes, at) {
  return (bytes[at] & 0x0f) === 8 && ((bytes[at] << 8) | bytes[at + 1]) % 31 === 0;
}

// Components a picture of this colour space has; 4, the most, when it is
// named elsewhere or by a profile.
function components(dictionary) {
  const space = /\/ColorSpace\s*(\[\s*)?\/(\w+)/.exec(dictionary);
  if (!space) return 4;
  const name = space[2];
  if (['DeviceGray', 'CalGray', 'G', 'Indexed', 'I', 'Separation'].includes(name)) return 1;
  if (['DeviceRGB', 'CalRGB', 'RGB', 'Lab'].includes(name)) return 3;
  return 4;
}

// A number the dictionary gives directly for `key`, or null.
function directNumber(dictionary, key) {
  const found = new RegExp(`/${key}\\s+(\\d+)\\b(?!\\s+\\d+\\s+R)`).exec(dictionary);
  return found ? Number(found[1]) : null;
}

// The bytes of samples a picture's dictionary gives it (rows rounded up to
// whole bytes, a byte a row for a predictor), or null when the stream is no
// picture or its size is not given directly.
export function pictureSampleBytes(dictionaryText) {
  // The stream's own dictionary starts after its object's header.
  const header = dictionaryText.lastIndexOf(' obj');
  const dictionary = header >= 0 ? dictionaryText.slice(header) : dictionaryText;
  if (!/\/Subtype\s*\/Image\b/.test(dictionary)) return null;
  const width = directNumber(dictionary, 'Width');
  const height = directNumber(dictionary, 'Height');
  if (width === null || height === null) return null;
  const isMask = /\/ImageMask\s+true\b/.test(dictionary);
  const bits = isMask ? 1 : (directNumber(dictionary, 'BitsPerComponent') ?? 8);
  const perPixel = isMask ? 1 : components(dictionary);
  return (Math.ceil((width * perPixel * bits) / 8) + 1) * height;
}

// Whether PDF.js decodes this picture whole: a JPEG or JPEG 2000 one. Any
// other over the drawing budget is read in rows, never held whole
// (vite/pdfjs-reduced-pictures.js), so its size does not matter.
function isDecodedWhole(dictionaryText) {
  return /\/(DCTDecode|DCT|JPXDecode)\b/.test(dictionaryText);
}

// `data` as a stream of small pieces, each given only when asked for: the
// engine inflates each piece it is given whole, and a piece of deflate data
// inflates to up to DEFLATE_MAX_RATIO times its size.
function inPieces(data) {
  let at = 0;
  return new ReadableStream(
    {
      pull(controller) {
        if (at >= data.length) {
          controller.close();
          return;
        }
        controller.enqueue(data.subarray(at, at + INFLATE_PIECE_BYTES));
        at += INFLATE_PIECE_BYTES;
      },
    },
    { highWaterMark: 0 },
  );
}

// Bytes `data` inflates to, counting stops once past `limit`; a cut or broken
// stream counts what came out before the break.
async function inflatedLength(data, limit) {
  const reader = inPieces(data).pipeThrough(new DecompressionStream('deflate')).getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return total;
      total += value.length;
      if (total > limit) {
        await reader.cancel().catch(() => {});
        return total;
      }
    }
  } catch {
    return total;
  }
}

const latin1 = new TextDecoder('latin1');

// Streams the last check cut, for the notice once the document has opened.
let lastCut = 0;

// Cuts, in `bytes` itself, every Flate stream that comes to more than its
// budget: `limit` inflated bytes, or for a picture PDF.js decodes whole
// `pictureLimit` bytes of samples. Returns the cuts, each where it is and the bytes it replaced, for
// restoreCutStreams.
export async function cutInflateBombs(bytes, limit = MAX_INFLATED_STREAM_BYTES, pictureLimit = MAX_PICTURE_SAMPLE_BYTES) {
  const minLength = Math.floor(Math.min(limit, pictureLimit) / DEFLATE_MAX_RATIO);
  const cuts = [];
  lastCut = 0;
  for (const { start, end, dictionary } of streamSpans(bytes, minLength)) {
    if (!isZlibHeader(bytes, start)) continue;
    const dictionaryText = latin1.decode(bytes.subarray(...dictionary));
    const picture = pictureSampleBytes(dictionaryText);
    if (picture !== null) {
      if (picture <= pictureLimit || !isDecodedWhole(dictionaryText)) continue;
      console.warn(`A picture at byte ${start} would take more than ${Math.round(pictureLimit / MIB)} MB: left out.`);
    } else {
      if ((await inflatedLength(bytes.subarray(start, end), limit)) <= limit) continue;
      console.warn(`A stream at byte ${start} would inflate to more than ${Math.round(limit / MIB)} MB: left out.`);
    }
    cuts.push({ start, replaced: bytes.slice(start, start + EMPTY_ZLIB.length) });
    bytes.set(EMPTY_ZLIB, start);
  }
  lastCut = cuts.length;
  return cuts;
}

// Puts back, in a copy of the bytes cutInflateBombs cut, what its `cuts` replaced.
export function restoreCutStreams(bytes, cuts) {
  for (const { start, replaced } of cuts) bytes.set(replaced, start);
  return bytes;
}

// After a document opened: tells the user when the check cut any of its streams.
export function reportStreamsLeftOut() {
  if (lastCut === 0) return;
  const what = lastCut === 1 ? 'one of its streams' : `${lastCut} of its streams`;
  showStatus(`Part of this document is not shown: ${what} would take more memory than the editor allows.`, 'error');
}
