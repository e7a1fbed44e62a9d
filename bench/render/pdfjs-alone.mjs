// PDF.js alone in the same engine, the anchor the editor is compared with:
// WebKitGTK's MiniBrowser loads a page from a local server that reads every
// page's size and draws every page of the document into one reused canvas, at
// the editor's page width and the same pixel ratio.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { startApp } from '../../tests/e2e/lib/app.mjs';
import { waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { watchMemory } from './memory.mjs';
import { options } from './options.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const PDFJS_BUILD = new URL('../../ui/node_modules/pdfjs-dist/build/', import.meta.url);
const PAGE_WIDTH = 1000;
// The editor's page area: MiniBrowser's window comes smaller (1024 × 730), and
// every frame of a smaller window paints fewer pixels.
const VIEW = { width: 1200, height: 850 };

// Sizes MiniBrowser's window so that the page inside it is VIEW, whatever its
// toolbar takes.
async function matchEditorView(app) {
  const rect = await app.session.command('GET', '/window/rect');
  const inner = await app.eval(() => ({ width: innerWidth, height: innerHeight }));
  await app.session.command('POST', '/window/rect', {
    width: rect.width + VIEW.width - inner.width,
    height: rect.height + VIEW.height - inner.height,
  });
  await app.waitFor((view) => innerWidth === view.width && innerHeight === view.height, {
    args: [VIEW],
    message: `the page to be ${VIEW.width} × ${VIEW.height}`,
  });
}

// Serves the bench page, PDF.js and whichever document `served.document` names;
// resolves to the server and its address.
export async function startAloneServer() {
  const served = {};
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
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    serve: (pdf) => (served.document = pdf),
    close: () => server.close(),
  };
}

// One run of PDF.js alone on `pdf`; draws every page when `draw` is set.
export async function measureAlone(server, { pdf, pages, ratio, draw }) {
  server.serve(pdf);
  // The editor paints on the processor without compositing layers whenever
  // OpenGL runs in software, as it does under Xvfb; so does the anchor.
  const env = { GDK_SCALE: String(ratio), WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const app = await startApp({ binary: MINIBROWSER, env });
  const result = { program: 'PDF.js alone', pages, ratio, load: loadavg()[0] };
  const deadline = Date.now() + options.timeLimitMs;
  let memory;
  try {
    await app.session.navigate(server.url);
    await matchEditorView(app);
    await app.waitFor(() => window.benchReady, { timeout: 30000, message: 'the bench page' });
    const pid = await app.pid();
    memory = watchMemory(pid, {
      limitBytes: options.limitBytes,
      reserveBytes: options.reserveBytes,
      onLimit: () => process.kill(pid, 'SIGKILL'),
    });
    await app.eval(
      (width, drawEvery, sizesMaxPages) => {
        window.benchRun(width, drawEvery, sizesMaxPages).then(
          (value) => (window.benchResult = value),
          (error) => (window.benchResult = { error: String(error) }),
        );
      },
      PAGE_WIDTH,
      draw,
      options.sizesMaxPages,
    );
    const outcome = await waitUntil(
      async () => {
        if (memory.limitReached) return { error: 'memory limit reached' };
        if (Date.now() > deadline) return { error: `not done after ${options.timeLimitMs / 1000} s` };
        return app.eval(() => window.benchResult);
      },
      { timeout: Number.MAX_SAFE_INTEGER, interval: 250, message: 'PDF.js to finish' },
    );
    return Object.assign(result, outcome);
  } finally {
    if (memory) Object.assign(result, await memory.stop());
    await app.close();
  }
}
