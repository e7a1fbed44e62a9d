// PDF.js keeps a stream's whole inflated output in memory, and a stream of
// half a megabyte can inflate to half a gigabyte. Before a document goes to
// PDF.js, each large Flate stream's first part is inflated (counting only);
// one on course to pass the budget is cut to nothing in the copy PDF.js gets,
// so its page draws without it and the rest of the document stays usable.
// The bytes kept for saving are not touched.

const MIB = 1024 * 1024;
// Inflated bytes one stream may come to.
export const MAX_INFLATED_STREAM_BYTES = 128 * MIB;
// Smaller streams cannot reach the budget at deflate's best ratio (about 1:1032).
const MIN_CHECKED_STREAM_BYTES = 64 * 1024;
// Compressed bytes inflated to judge a stream: its ratio over these is taken
// for the rest (a stream that hides its bomb further on meets the web
// process's memory limit instead).
const SAMPLE_BYTES = 64 * 1024;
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
export function streamSpans(bytes, minLength = MIN_CHECKED_STREAM_BYTES) {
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
    if (end - start >= minLength) spans.push({ start, end });
    at = end;
    from = end;
  }
  return spans;
}

function isZlibHeader(bytes, at) {
  return (bytes[at] & 0x0f) === 8 && ((bytes[at] << 8) | bytes[at + 1]) % 31 === 0;
}

// Bytes `data` inflates to, counting stops once past `limit`; a cut or broken
// stream counts what came out before the break.
async function inflatedLength(data, limit) {
  const reader = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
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

// Cuts, in `bytes` itself, every Flate stream on course to inflate past the
// budget; returns `bytes`.
export async function cutInflateBombs(bytes, limit = MAX_INFLATED_STREAM_BYTES) {
  for (const { start, end } of streamSpans(bytes)) {
    if (!isZlibHeader(bytes, start)) continue;
    const length = end - start;
    const sample = Math.min(length, SAMPLE_BYTES);
    const inflated = await inflatedLength(bytes.subarray(start, start + sample), limit);
    const estimate = (inflated * length) / sample;
    if (estimate > limit) {
      console.warn(`A stream at byte ${start} would inflate to more than ${Math.round(limit / MIB)} MB: left out.`);
      bytes.set(EMPTY_ZLIB, start);
    }
  }
  return bytes;
}
