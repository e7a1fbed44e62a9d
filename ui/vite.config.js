import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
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
