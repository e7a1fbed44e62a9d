// Whether a document is made of pictures, as a scan is, judged from its bytes
// before any page is drawn: most of them are JPEG data (a stream starting
// with JPEG's start-of-image marker; pictures under 64 KB are not counted).
// Drawing such a page is mostly waiting for its picture to be decoded.
import { streamSpans } from './stream-budget.js';

export function isMostlyJpeg(bytes) {
  let jpegBytes = 0;
  for (const { start, end } of streamSpans(bytes)) {
    if (bytes[start] === 0xff && bytes[start + 1] === 0xd8 && bytes[start + 2] === 0xff) jpegBytes += end - start;
  }
  return jpegBytes * 2 > bytes.length;
}
