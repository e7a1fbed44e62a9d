// JPEG pictures decoded on the page for PDF.js. The engine decodes a picture
// given to an <img> off the page's thread, as fast as any engine's decoder,
// and draws it from there without a copy; createImageBitmap in a worker reads
// the picture's Blob through the page and copies the whole decoded picture
// into the bitmap, which made it take about twice as long. So PDF.js's worker
// asks the page (over a port of its own) to decode each JPEG it would hand to
// an ImageDecoder, and sends the page a token in place of the bitmap; PDF.js's
// page side, patched at build time (vite/pdfjs-page-images.js), puts the
// decoded element in its place before it draws.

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

// Resolves to the decoded element; rejects for bytes the engine cannot
// decode, which PDF.js then decodes itself.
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
  // PDF.js closes the bitmaps it lets go of: the element lets its decoded
  // pixels go then, not whenever it is collected.
  img.close = () => img.removeAttribute('src');
  return img;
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
