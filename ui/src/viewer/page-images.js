// JPEG pictures decoded on the page for PDF.js. The engine decodes a picture
// given to an <img> off the page's thread, as fast as any engine's decoder,
// and draws it from there without a copy; createImageBitmap in a worker reads
// the picture's Blob through the page and copies the whole decoded picture
// into the bitmap, which made it take about twice as long. So PDF.js's worker
// asks the page (over a port of its own) to decode each JPEG it would hand to
// an ImageDecoder, and sends the page a token in place of the bitmap; PDF.js's
// page side, patched at build time (vite/pdfjs-page-images.js), puts the
// decoded element in its place before it draws.

import { MAX_IMAGE_BITMAP_BYTES } from '../shell/memory-budget.js';

// Decoded elements waiting for PDF.js's page side, by token.
const decoded = new Map();

// Gives `worker` a port to ask for decodings on. Sent before anything else,
// as a message PDF.js's own handlers pass over.
export function decodeForWorker(worker) {
  const { port1, port2 } = new MessageChannel();
  port1.onmessage = ({ data: { token, bytes } }) => {
    decodeJpeg(bytes).then(
      (img) => {
        decoded.set(token, img);
        port1.postMessage({ token, decoded: true });
      },
      () => port1.postMessage({ token, decoded: false }),
    );
  };
  worker.postMessage({ pageImages: port2 }, [port2]);
}

// Resolves to the decoded element, or for a picture over the budget a bitmap
// of it reduced to the budget (PDF.js draws either over the picture's place);
// rejects for bytes the engine cannot decode, which PDF.js then decodes itself.
async function decodeJpeg(bytes) {
  const img = new Image();
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  img.src = url;
  try {
    await img.decode();
  } finally {
    // The element keeps the loaded bytes; the address is no longer needed.
    URL.revokeObjectURL(url);
  }
  const reduced = reducedSize(img.naturalWidth, img.naturalHeight);
  if (reduced) {
    try {
      return await createImageBitmap(img, { resizeWidth: reduced.width, resizeHeight: reduced.height, resizeQuality: 'medium' });
    } finally {
      img.removeAttribute('src');
    }
  }
  // PDF.js closes the bitmaps it lets go of: the element lets its decoded
  // pixels go then, not whenever it is collected.
  img.close = () => img.removeAttribute('src');
  return img;
}

// The size a picture of `width` × `height` is kept at when it has more pixels
// than a decoded picture handed over for drawing may, its shape kept; null
// when it is within.
function reducedSize(width, height) {
  const scale = Math.sqrt(MAX_IMAGE_BITMAP_BYTES / 4 / (width * height));
  if (!(scale < 1)) return null;
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

// Puts the decoded element in place of the token in an image PDF.js's worker
// sent, taking it out of the waiting ones.
export function swapIn(imageData) {
  const token = imageData?.bitmap?.pageImage;
  if (token === undefined) return;
  imageData.bitmap = decoded.get(token) ?? null;
  decoded.delete(token);
}

// Lets go of decodings no image will claim any more (their document closed).
export function forgetPageImages() {
  decoded.clear();
}

globalThis.folvanePageImages = { swapIn };
