// PDF.js's own viewer component (PDFViewer from pdfjs-dist/web/pdf_viewer.mjs)
// in headless Chromium, the anchor of the fastest browser: pdfjs-viewer.html,
// served from here, opens the document, times it and scrolls it with the same
// function as the editor (scroll-through.mjs), then posts its figures. Every
// run is a fresh browser with a fresh profile; "warm" opens and closes a
// first document in it before the timed one.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProcess, stopProcess } from '../../tests/e2e/lib/processes.mjs';
import { startFiguresServer } from '../figures-server.mjs';
import { options } from './options.mjs';

export const CHROMIUM = '/usr/bin/chromium';
const PDFJS = new URL('../../ui/node_modules/pdfjs-dist/', import.meta.url);
const PAGE_WIDTH = 1000;
const SCROLL_TIMEOUT_MS = 30000;

// Serves the page, PDF.js's build and viewer, the warm-up document and
// whichever document `serve` names; `run` resolves to what the page posted.
export async function startViewerServer(warmUpPdf) {
  const served = { document: null };
  const files = {
    '/': [new URL('./pdfjs-viewer.html', import.meta.url), 'text/html'],
    '/scroll-through.mjs': [new URL('./scroll-through.mjs', import.meta.url), 'text/javascript'],
    '/pdf.mjs': [new URL('build/pdf.mjs', PDFJS), 'text/javascript'],
    '/pdf.worker.mjs': [new URL('build/pdf.worker.mjs', PDFJS), 'text/javascript'],
    '/pdf_viewer.mjs': [new URL('web/pdf_viewer.mjs', PDFJS), 'text/javascript'],
    '/pdf_viewer.css': [new URL('web/pdf_viewer.css', PDFJS), 'text/css'],
    '/warm-up.pdf': [warmUpPdf, 'application/pdf'],
  };
  // The viewer's images and locale files are not needed for the figures.
  const server = await startFiguresServer((path) =>
    path === '/document.pdf' ? [served.document, 'application/pdf'] : files[path],
  );
  return {
    serve: (pdf) => (served.document = pdf),
    posted: server.posted,
    url: (query) => `${server.origin}/?${new URLSearchParams(query)}`,
    close: server.close,
  };
}

const chromiumArgs = (profile, ratio) => [
  '--headless=new',
  '--no-sandbox',
  '--no-first-run',
  '--no-default-browser-check',
  `--user-data-dir=${profile}`,
  `--force-device-scale-factor=${ratio}`,
  '--window-size=1200,850',
];

// One run of the viewer on `pdf` (`mode` warm or cold), scrolled through when
// `scroll` is set, in a view of the size and place `view` gives (the editor's).
export async function measureViewer(server, { pdf, pages, ratio, mode, scroll, view }) {
  server.serve(pdf);
  const result = { program: `PDF.js viewer, Chromium, ${mode}`, pages, ratio, load: loadavg()[0] };
  const profile = mkdtempSync(join(tmpdir(), 'folvane-viewer-chromium-'));
  const query = {
    mode,
    scroll: scroll ? '1' : '0',
    pageWidth: PAGE_WIDTH,
    viewTop: view.top,
    viewWidth: view.width,
    viewHeight: view.height,
    timeout: SCROLL_TIMEOUT_MS,
  };
  const posted = server.posted();
  const browser = startProcess(CHROMIUM, [...chromiumArgs(profile, ratio), server.url(query)]);
  let timer;
  const timedOut = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ error: `no result after ${options.timeLimitMs / 1000} s` }), options.timeLimitMs);
  });
  try {
    const outcome = await Promise.race([
      posted,
      timedOut,
      browser.exited.then(({ code }) => ({ error: `Chromium ended (${code}): ${browser.output.stderr.slice(-300)}` })),
    ]);
    if (!outcome.error && outcome.ratio !== ratio) outcome.error = `device pixel ratio ${outcome.ratio}, not ${ratio}`;
    return Object.assign(result, outcome);
  } finally {
    clearTimeout(timer);
    await stopProcess(browser);
    rmSync(profile, { recursive: true, force: true });
  }
}
