// This engine's workers have no ImageDecoder, so PDF.js decoded every JPEG in
// JavaScript: seconds for one scanned page. PDF.js hands a JPEG to an
// ImageDecoder whenever its worker has one, for the images whose samples it
// can take as they are (RGB and greyscale frames without a Decode array or a
// mask; CMYK stays with its own decoder), and draws the picture it gets. This
// one is the engine's own decoding (see jpeg-decoding.js), in the decoder
// workers of `JpegImageDecoder.decoders` when set, else on this thread.
import { decodeJpeg } from './jpeg-decoding.js';

const JPEG_TYPE = 'image/jpeg';

export class JpegImageDecoder {
  // A DecoderPool, or null to decode on the thread that asks.
  static decoders = null;

  static isTypeSupported(type) {
    return Promise.resolve(type === JPEG_TYPE);
  }

  #bytes;

  // `data` is an ArrayBuffer or a view of one, copied here as an ImageDecoder
  // copies it: the caller may reuse its buffer once this returns. The copy
  // holds only the view's bytes, for a decoder worker to get no more.
  constructor({ data, type }) {
    if (type !== JPEG_TYPE) throw new DOMException(`No decoder for ${type}`, 'NotSupportedError');
    this.#bytes = ArrayBuffer.isView(data)
      ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice()
      : new Uint8Array(data.slice(0));
  }

  // Rejects for bytes the engine cannot decode; PDF.js then decodes them itself.
  async decode() {
    const bytes = this.#bytes;
    if (!bytes) throw new DOMException('The decoder is closed', 'InvalidStateError');
    const image = (await JpegImageDecoder.decoders?.decode(bytes)) ?? (await decodeJpeg(bytes));
    return { image, complete: true };
  }

  close() {
    this.#bytes = null;
  }
}
