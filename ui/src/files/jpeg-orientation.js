// Phone cameras store pixels as the sensor saw them and record in the EXIF
// orientation tag how to turn them upright. The web view shows a JPEG turned
// that way, so the export turns its drawing the same way; the JPEG's bytes are
// embedded unchanged.

const SOI = 0xffd8;
const APP1 = 0xffe1;
const SOS = 0xffda;
const EOI = 0xffd9;
const EXIF_HEADER = [0x45, 0x78, 0x69, 0x66, 0, 0]; // "Exif\0\0"
const ORIENTATION_TAG = 0x0112;
const SHORT_TYPE = 3;

function startsWith(bytes, at, prefix) {
  return prefix.every((byte, i) => bytes[at + i] === byte);
}

// The orientation recorded in one APP1 segment's TIFF block, or null if it holds none.
function orientationInExif(bytes, start, end) {
  const tiff = start + EXIF_HEADER.length;
  if (end - tiff < 8) return null;
  const order = String.fromCharCode(bytes[tiff], bytes[tiff + 1]);
  if (order !== 'II' && order !== 'MM') return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset + tiff, end - tiff);
  const little = order === 'II';
  if (view.getUint16(2, little) !== 42) return null;
  const ifd = view.getUint32(4, little);
  if (ifd + 2 > view.byteLength) return null;
  const count = view.getUint16(ifd, little);
  for (let i = 0; i < count; i += 1) {
    const entry = ifd + 2 + 12 * i;
    if (entry + 12 > view.byteLength) break;
    const tag = view.getUint16(entry, little);
    const type = view.getUint16(entry + 2, little);
    const values = view.getUint32(entry + 4, little);
    if (tag === ORIENTATION_TAG && type === SHORT_TYPE && values === 1) {
      return view.getUint16(entry + 8, little);
    }
  }
  return null;
}

// The EXIF orientation (1 to 8) of a JPEG file, 1 when it records none or a
// value outside that range. Only segments before the image data are read, as
// decoders do; the first EXIF segment that names an orientation counts.
export function jpegOrientation(bytes) {
  const word = (at) => (bytes[at] << 8) | bytes[at + 1];
  if (bytes.length < 4 || word(0) !== SOI) return 1;
  let at = 2;
  while (at + 4 <= bytes.length) {
    const marker = word(at);
    if ((marker & 0xff00) !== 0xff00 || marker === SOS || marker === EOI) break;
    // Fill bytes may pad the space between segments.
    if (marker === 0xffff) {
      at += 1;
      continue;
    }
    const end = at + 2 + word(at + 2);
    if (end > bytes.length) break;
    const body = at + 4;
    if (marker === APP1 && startsWith(bytes, body, EXIF_HEADER)) {
      const orientation = orientationInExif(bytes, body, end);
      if (orientation !== null) return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    at = end;
  }
  return 1;
}

// For each orientation, the map of the image's unit square (as a PDF image is
// painted: its first pixel row at the top, y upwards) onto itself that turns
// or mirrors the stored pixels upright. Stretched over an annotation, the upright
// picture fills it.
const UPRIGHT = {
  1: [1, 0, 0, 1, 0, 0],
  2: [-1, 0, 0, 1, 1, 0], // mirrored left to right
  3: [-1, 0, 0, -1, 1, 1], // half a turn
  4: [1, 0, 0, -1, 0, 1], // mirrored top to bottom
  5: [0, -1, -1, 0, 1, 1], // mirrored across the top-left diagonal
  6: [0, -1, 1, 0, 0, 1], // a quarter turn clockwise
  7: [0, 1, 1, 0, 0, 0], // mirrored across the top-right diagonal
  8: [0, 1, -1, 0, 1, 0], // a quarter turn anticlockwise
};

export function uprightTransform(orientation) {
  return UPRIGHT[orientation] ?? UPRIGHT[1];
}
