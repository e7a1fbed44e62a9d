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
  // own, under the name PDF.js's worker has; the JPEG decoder workers it
  // starts (src/jpeg-decoder-worker.js) are another.
  worker: {
    format: 'es',
    rollupOptions: {
      output: {
        entryFileNames: ({ name }) =>
          name === 'pdf-worker' ? 'assets/pdf.worker.min-[hash].mjs' : 'assets/[name]-[hash].mjs',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.js'],
  },
});
