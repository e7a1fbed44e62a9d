import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { bundledLicences } from './vite/bundled-licences.js';
import { pdfLibStreamViews } from './vite/pdf-lib-stream-views.js';
import { pdfjsDrawingTurns } from './vite/pdfjs-drawing-turns.js';
import { pdfjsPageLookup } from './vite/pdfjs-page-lookup.js';
import { pdfjsPagePageImages, pdfjsWorkerPageImages } from './vite/pdfjs-page-images.js';
import { pdfjsWorkerReducedPictures } from './vite/pdfjs-reduced-pictures.js';

// The third-party packages in the bundle and their notices, beside the
// built interface (not in it): the packages' copyright file is made from them.
const licences = bundledLicences({
  outDir: fileURLToPath(new URL('../dist-third-party', import.meta.url)),
  repositoryRoot: fileURLToPath(new URL('..', import.meta.url)),
});

export default defineConfig({
  base: '/',
  // JPEG pictures decoded on the page come to PDF.js's page side as elements,
  // and its drawing turns are tasks rather than animation frames, and pdf-lib's
  // streams are views into the document it loads.
  plugins: [pdfjsPagePageImages(), pdfjsDrawingTurns(), pdfLibStreamViews(), licences.page],
  // `make dev`: the development build of the host loads the interface from
  // this address, and from no other.
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    sourcemap: false,
    // One script module: nothing to preload, and no inline polyfill in the document.
    modulePreload: false,
    // PDF.js and pdf-lib make the module large by nature.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  // The PDF rendering worker (src/viewer/pdf-worker.js) is one module script of its
  // own, under the name PDF.js's worker has, with PDF.js's page lookup
  // patched to stay fast on documents of many pages, its pictures decoded
  // on the page let through and large pictures drawn reduced.
  worker: {
    format: 'es',
    plugins: () => [pdfjsPageLookup(), pdfjsWorkerPageImages(), pdfjsWorkerReducedPictures(), licences.worker()],
    rollupOptions: {
      output: { entryFileNames: 'assets/pdf.worker.min-[hash].mjs' },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.js'],
    // A limit for hangs only: some tests inflate hundreds of megabytes, which a
    // busy machine takes many times longer to do than a quiet one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
