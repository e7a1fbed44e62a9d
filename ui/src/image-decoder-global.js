// Gives the PDF.js worker the engine's JPEG decoding as its ImageDecoder when
// the engine offers no ImageDecoder of its own, decoding in workers of its own
// where this engine lets a worker start one. A module of its own because
// PDF.js reads whether one exists while its worker module loads: this must
// run before it (see pdf-worker.js).
import { DecoderPool } from './jpeg-decoder-pool.js';
import { JpegImageDecoder } from './jpeg-decoder.js';

if (globalThis.ImageDecoder === undefined) {
  globalThis.ImageDecoder = JpegImageDecoder;
  JpegImageDecoder.decoders = new DecoderPool(
    () => new Worker(new URL('./jpeg-decoder-worker.js', import.meta.url), { type: 'module' }),
  );
}
