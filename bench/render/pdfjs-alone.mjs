// PDF.js alone in the same engine, for comparison: WebKitGTK's MiniBrowser
// loads a page from a local server that draws every page of the document into
// one reused canvas, at the editor's page width and the same pixel ratios.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { startApp } from '../../tests/e2e/lib/app.mjs';
import { waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { benchDocument, sourceDocument } from './documents.mjs';
import { watchMemory } from './memory.mjs';
import { options } from './options.mjs';
import { gib, printHeader, printRow, seconds } from './report.mjs';
import { startScreen } from './screen.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const PDFJS_BUILD = new URL('../../ui/node_modules/pdfjs-dist/build/', import.meta.url);
const PAGE_WIDTH = 1000;

// Serves the bench page, PDF.js and whichever document `served.document` names.
function serve(served) {
  const files = {
    '/': [new URL('./pdfjs-alone.html', import.meta.url), 'text/html'],
    '/pdf.mjs': [new URL('pdf.mjs', PDFJS_BUILD), 'text/javascript'],
    '/pdf.worker.mjs': [new URL('pdf.worker.mjs', PDFJS_BUILD), 'text/javascript'],
  };
  const server = createServer(async (request, response) => {
    const [file, type] = request.url === '/document.pdf' ? [served.document, 'application/pdf'] : files[request.url] ?? [];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': type }).end(await readFile(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function measure(url, { pages, ratio }) {
  const app = await startApp({ binary: MINIBROWSER, env: { GDK_SCALE: String(ratio) } });
  const result = { pages, ratio, load: loadavg()[0] };
  const deadline = Date.now() + options.timeLimitMs;
  let memory;
  try {
    await app.session.navigate(url);
    await app.waitFor(() => window.benchReady, { timeout: 30000, message: 'the bench page' });
    const pid = await app.pid();
    memory = watchMemory(pid, {
      limitBytes: options.limitBytes,
      reserveBytes: options.reserveBytes,
      onLimit: () => process.kill(pid, 'SIGKILL'),
    });
    await app.eval((width) => {
      window.benchRun(width).then(
        (value) => (window.benchResult = value),
        (error) => (window.benchResult = { error: String(error) }),
      );
    }, PAGE_WIDTH);
    const outcome = await waitUntil(
      async () => {
        if (memory.limitReached) return { error: 'memory limit reached' };
        if (Date.now() > deadline) return { error: `not done after ${options.timeLimitMs / 1000} s` };
        return app.eval(() => window.benchResult);
      },
      { timeout: Number.MAX_SAFE_INTEGER, interval: 250, message: 'PDF.js to draw every page' },
    );
    return Object.assign(result, outcome);
  } finally {
    if (memory) Object.assign(result, await memory.stop());
    await app.close();
  }
}

const screen = await startScreen();
const served = {};
const server = await serve(served);
try {
  const source = await sourceDocument();
  const url = `http://127.0.0.1:${server.address().port}/`;
  console.log('PDF.js alone in MiniBrowser, every page into one reused canvas');
  printHeader([
    'pages',
    'ratio',
    'load avg',
    'first page drawn, s',
    'last page drawn, s',
    'web process peak, GiB',
    'browser peak, GiB',
    'note',
  ]);
  for (const ratio of options.ratios) {
    for (const pages of options.sizes) {
      served.document = await benchDocument(source, pages);
      const r = await measure(url, { pages, ratio });
      const cells = [seconds(r.firstDrawnMs), seconds(r.lastDrawnMs), gib(r.web), gib(r.total), r.error ?? ''];
      printRow([pages, ratio, r.load.toFixed(1), ...cells]);
    }
  }
} finally {
  server.close();
  await screen.stop();
}
