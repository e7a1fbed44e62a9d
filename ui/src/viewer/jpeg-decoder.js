// This engine's workers have no ImageDecoder, so PDF.js decoded every JPEG in
// JavaScript: seconds for one scanned page. PDF.js hands a JPEG to an
// ImageDecoder whenever its worker has one, for the images whose samples it
// can take as they are (RGB and greyscale frames without a Decode array or a
// mask; CMYK stays with its own decoder), and draws the picture it gets. This
// one is the engine's own decoding: as an <img> on the page (page-images.js),
// or createImageBitmap on a Blob where the page could not decode it.
//
// The engine turns the picture by its EXIF orientation and converts it by its
// embedded ICC profile whatever either way's options ask, while in a
// PDF only the image's colour space and the page's matrix count. Those
// segments are blanked before decoding, so that the pixels are the samples as
// coded, as PDF.js's decoder and other PDF readers give them.

const JPEG_TYPE = 'image/jpeg';

// The page's port for decodings (see page-images.js), once the page has sent it.
let pagePort = null;
// Decodings asked of the page, by token: each settles with whether it decoded.
const askedOfPage = new Map();
let lastToken = 0;

export function decodeOnPage(port) {
  pagePort = port;
  port.onmessage = ({ data: { token, decoded } }) => {
    askedOfPage.get(token)?.(decoded);
    askedOfPage.delete(token);
  };
}

// Resolves to the token the page keeps the decoded picture under, or null
// when the engine could not decode it there.
function decodeOnThePage(bytes) {
  lastToken += 1;
  const token = lastToken;
  const copy = bytes.slice();
  return new Promise((resolve) => {
    askedOfPage.set(token, (decoded) => resolve(decoded ? token : null));
    pagePort.postMessage({ token, bytes: copy }, [copy.buffer]);
  });
}

export class JpegImageDecoder {
  static isTypeSupported(type) {
    return Promise.resolve(type === JPEG_TYPE);
  }

  #bytes;

  // `data` is an ArrayBuffer or a view of one, copied here as an ImageDecoder
  // copies it: the caller may reuse its buffer once this returns.
  constructor({ data, type }) {
    if (type !== JPEG_TYPE) throw new DOMException(`No decoder for ${type}`, 'NotSupportedError');
    const bytes = ArrayBuffer.isView(data)
      ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new Uint8Array(data);
    this.#bytes = withoutOrientationOrProfile(bytes).slice();
  }

  // The picture decoded on the page, named by its token (PDF.js's page side
  // puts the decoded element in its place), or else decoded here into an
  // ImageBitmap. Rejects for bytes the engine cannot decode; PDF.js then
  // decodes them itself.
  async decode() {
    if (!this.#bytes) throw new DOMException('The decoder is closed', 'InvalidStateError');
    if (pagePort) {
      const token = await decodeOnThePage(this.#bytes);
      if (token !== null) return { image: { pageImage: token }, complete: true };
    }
    return { image: await createImageBitmap(new Blob([this.#bytes], { type: JPEG_TYPE })), complete: true };
  }

  close() {
    this.#bytes = null;
  }
}

const SOI = 0xd8;
const EOI = 0xd9;
const SOS = 0xda;
const APP1 = 0xe1;
const APP2 = 0xe2;
const EXIF_ID = [...'Exif\0'].map((c) => c.charCodeAt(0));
const ICC_ID = [...'ICC_PROFILE\0'].map((c) => c.charCodeAt(0));

// `bytes`, or a copy of them in which the contents of every EXIF and ICC
// profile segment before the first scan are zeros. Bytes that do not read as
// a JPEG come back as they are, for the decoder to refuse.
export function withoutOrientationOrProfile(bytes) {
  const blanked = [...headerSegments(bytes)].filter(
    ({ marker, start }) =>
      (marker === APP1 && startsWith(bytes, start, EXIF_ID)) || (marker === APP2 && startsWith(bytes, start, ICC_ID)),
  );
  if (blanked.length === 0) return bytes;
  const copy = bytes.slice();
  for (const { start, end } of blanked) copy.fill(0, start, end);
  return copy;
}

// The marker segments from the start of image to the first scan, each as its
// marker and the range of its contents. Like the engine's decoder, bytes
// between segments that are not a marker are passed over.
function* headerSegments(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== SOI) return;
  let offset = 2;
  for (;;) {
    while (offset < bytes.length && bytes[offset] !== 0xff) offset++;
    // A marker may be padded with any number of 0xff fill bytes.
    while (bytes[offset] === 0xff) offset++;
    if (offset >= bytes.length) return;
    const marker = bytes[offset++];
    if (marker === SOS || marker === EOI) return;
    if (hasNoContents(marker)) continue;
    const length = (bytes[offset] << 8) | bytes[offset + 1];
    const end = offset + length;
    if (length < 2 || end > bytes.length) return;
    yield { marker, start: offset + 2, end };
    offset = end;
  }
}

// TEM, the restart markers and a stuffed zero stand alone.
function hasNoContents(marker) {
  return marker === 0x00 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

function startsWith(bytes, offset, id) {
  return id.every((byte, i) => bytes[offset + i] === byte);
}
