// Gives the PDF.js worker the engine's JPEG decoding as its ImageDecoder when
// the engine offers no ImageDecoder of its own. A module of its own because
// PDF.js reads whether one exists while its worker module loads: this must
// run before it (see pdf-worker.js).
import { decodeOnPage, JpegImageDecoder } from './jpeg-decoder.js';

if (!globalThis.ImageDecoder) {
  globalThis.ImageDecoder = JpegImageDecoder;
  // The page sends its port for decodings first; PDF.js's handlers pass over it.
  const takePort = ({ data }) => {
    if (!(data?.pageImages instanceof MessagePort)) return;
    self.removeEventListener('message', takePort);
    decodeOnPage(data.pageImages);
  };
  self.addEventListener('message', takePort);
}
