// Gives the PDF.js worker the engine's JPEG decoding as its ImageDecoder when
// the engine offers no ImageDecoder of its own. A module of its own because
// PDF.js reads whether one exists while its worker module loads: this must
// run before it (see pdf-worker.js).
import { JpegImageDecoder } from './jpeg-decoder.js';

globalThis.ImageDecoder ??= JpegImageDecoder;
