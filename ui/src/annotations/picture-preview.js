// A picked photo may have hundreds of megapixels, while an annotation on a page never
// shows more than a page's width of it. Such a picture is shown from a copy
// reduced to that size: the engine decodes it once to draw the copy and lets
// the decoded picture go at once. The annotation keeps the original bytes, which the
// export embeds.
import { imageDimensions } from '../shell/memory-budget.js';

// The longest side an annotation can need: a page's widest (1000 CSS px) at pixel
// ratio 2. Pictures with a longer side are shown reduced to it.
export const PREVIEW_MAX_SIDE = 2048;
const PREVIEW_JPEG_QUALITY = 0.92;

// Whether a picture of these bytes is shown from a reduced copy.
export function needsPreview(bytes) {
  const size = imageDimensions(bytes);
  return size !== null && Math.max(size.width, size.height) > PREVIEW_MAX_SIDE;
}

// The size of the copy for a picture of `width` × `height`: its longer side
// PREVIEW_MAX_SIDE, its shape kept.
function previewSize(width, height) {
  const scale = Math.min(1, PREVIEW_MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function canvasBlob(canvas, type) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('The reduced picture could not be made.'))), type, PREVIEW_JPEG_QUALITY);
  });
}

// Decodes the picture as the page shows it (turned by its EXIF orientation)
// and resolves to an object URL of a reduced copy and the picture's own
// size, upright. Rejects for bytes the engine cannot decode.
export async function reducedPicture(bytes, isPng) {
  const type = isPng ? 'image/png' : 'image/jpeg';
  const source = URL.createObjectURL(new Blob([bytes], { type }));
  const img = new Image();
  const canvas = document.createElement('canvas');
  try {
    img.src = source;
    await img.decode();
    const natural = { width: img.naturalWidth, height: img.naturalHeight };
    const size = previewSize(natural.width, natural.height);
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.drawImage(img, 0, 0, size.width, size.height);
    // The decoded picture goes before the copy is encoded.
    img.removeAttribute('src');
    const blob = await canvasBlob(canvas, type);
    return { url: URL.createObjectURL(blob), ...natural };
  } finally {
    img.removeAttribute('src');
    URL.revokeObjectURL(source);
    canvas.width = 0;
    canvas.height = 0;
  }
}
