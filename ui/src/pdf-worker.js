// The PDF rendering worker: PDF.js's own (from the folder of the build that
// render.js imports), with an ImageDecoder installed first. Imports run in
// this order.
import './image-decoder-global.js';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
