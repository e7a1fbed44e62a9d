// The PDF rendering worker: PDF.js's own, with an ImageDecoder installed
// first; imports run in this order. PDF.js's worker comes from the folder of
// the build render.js imports: switch them together.
import './image-decoder-global.js';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
