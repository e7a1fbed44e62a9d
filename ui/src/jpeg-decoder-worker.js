// A JPEG decoder of its own, started by the PDF rendering worker: the engine
// decodes a picture on the thread that asks for it, so a decoding here leaves
// PDF.js's worker free to read the next page meanwhile, and a page asked for
// while another page's picture is still being decoded gets a decoder of its own.
import { decodeJpeg } from './jpeg-decoding.js';

self.addEventListener('message', async ({ data: { id, bytes } }) => {
  try {
    const image = await decodeJpeg(bytes);
    self.postMessage({ id, image }, [image]);
  } catch (error) {
    self.postMessage({ id, refused: { name: error.name, message: error.message } });
  }
});
