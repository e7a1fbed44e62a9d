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

// Start and end of each stream's data of at least `minLength` bytes.
export function streamSpans(bytes, minLength = MIN_CHECKED_STREAM_BYTES) {
  const spans = [];
  for (let at = find(bytes, STREAM, 0); at >= 0; at = find(bytes, STREAM, at + STREAM.length)) {
    if (bytes[at - 1] === 0x64) continue; // "endstream"
    let start = at + STREAM.length;
    if (bytes[start] === 0x0d) start += 1;
    if (bytes[start] !== 0x0a) continue;
    start += 1;
    const end = find(bytes, ENDSTREAM, start);
    if (end < 0) break;
    if (end - start >= minLength) spans.push({ start, end });
    at = end;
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
