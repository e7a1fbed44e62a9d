// The PDF rendering worker: PDF.js's own, with an ImageDecoder installed
// first; imports run in this order. PDF.js's worker comes from the folder of
// the build render.js imports: switch them together. Its readable build is
// taken (Vite minifies it) so that it can be patched at build time: its page
// lookup (vite/pdfjs-page-lookup.js) and its passing on of pictures decoded on
// the page (vite/pdfjs-page-images.js).
import './image-decoder-global.js';
import 'pdfjs-dist/build/pdf.worker.mjs';
