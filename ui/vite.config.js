import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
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
  // The PDF rendering worker (src/pdf-worker.js) is one module script of its
  // own, under the name PDF.js's worker has.
  worker: {
    format: 'es',
    rollupOptions: {
      output: { entryFileNames: 'assets/pdf.worker.min-[hash].mjs' },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.js'],
  },
});
