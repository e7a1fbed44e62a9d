// Scanned pages: how long a page of a 300 dpi colour scan takes to show in the
// editor and, measured in the same rounds, in PDF.js alone in the same engine
// (WebKitGTK's MiniBrowser, whose workers have no ImageDecoder, so PDF.js
// decodes JPEG in JavaScript there), in PDF.js in Chromium (which has one) and
// in poppler's pdftoppm; and in PDF.js alone in MiniBrowser with the editor's
// worker (PDF.js's, with the engine's JPEG decoding as its ImageDecoder),
// which tells the decoding apart from the rest of the editor. Every figure of
// the editor and of PDF.js ends at the first animation frame in which the
// page's pixels show (the centre pixel of its canvas, read once a frame), so
// that each counts the frame that puts the drawing on screen. Each round runs
// every program once, in turn, so that they meet the same load on the
// machine; the table gives the medians of the rounds, each round's figure and
// the load average. Then where a page's time goes, in this engine and in
// Chromium: PDF.js's steps with the decoded picture, each timed on its own
// (stages.html).
//
//   node scan-bench.mjs [--binary PATH[,PATH…]] [--rounds 3] [--pages 10] [--ratios 1,2]
//                       [--idle-s 2] [--jump-after-s 0] [--no-chromium]
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { startApp, TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { startFiguresServer } from '../figures-server.mjs';
import { run, startProcess, stopProcess, waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { printHeader, printRow, seconds } from '../render/report.mjs';
import { startScreen } from '../render/screen.mjs';
import { installScanProbes, jumpToPage, scanMarks } from './probes.mjs';
import { scanDocument, scanFirstPage } from './scan-document.mjs';

const { values } = parseArgs({
  options: {
    binary: { type: 'string', default: TEST_BINARY },
    rounds: { type: 'string', default: '3' },
    pages: { type: 'string', default: '10' },
    ratios: { type: 'string', default: '1,2' },
    'idle-s': { type: 'string', default: '2' },
    'jump-after-s': { type: 'string', default: '0' },
    'no-chromium': { type: 'boolean', default: false },
  },
});
const options = {
  binaries: values.binary.split(',').map((binary) => resolve(binary)),
  rounds: Number(values.rounds),
  pages: Number(values.pages),
  ratios: values.ratios.split(',').map(Number),
  // How long each window stands idle before the open, as a person choosing a
  // file would take; the editor warms its renderer up meanwhile.
  idleMs: Number(values['idle-s']) * 1000,
  // How long each program rests with its first page shown before the jump:
  // right away, the editor is still drawing the pages below the first;
  // after a rest, as someone reading the first page first, it has drawn them.
  jumpAfterMs: Number(values['jump-after-s']) * 1000,
};

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const CHROMIUM = '/usr/bin/chromium';
const PDFJS_BUILD = new URL('../../ui/node_modules/pdfjs-dist/build/', import.meta.url);
const DIST_ASSETS = new URL('../../dist/assets/', import.meta.url).pathname;
// The width the editor gives pages in its 1200 px window.
const PAGE_WIDTH = 1000;
const MEASURE_TIMEOUT_MS = 180000;
// The page in the middle, as the editor's jump (index `pages / 2`) reaches it.
const jumpPage = Math.floor(options.pages / 2) + 1;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The editor: from read_file's answer until the first page shows, then, once
// the open is done and the rest asked for is over, from scrolling the middle
// page to the top of the view until it shows.
async function measureEditor(binary, pdf, ratio) {
  const app = await startApp({ binary, env: { GDK_SCALE: String(ratio) } });
  try {
    await app.session.command('POST', '/timeouts', { script: MEASURE_TIMEOUT_MS });
    const seen = await app.eval(() => ({ ratio: window.devicePixelRatio, width: innerWidth }));
    if (seen.ratio !== ratio) throw new Error(`the page reports device pixel ratio ${seen.ratio}, not ${ratio}`);
    await app.eval(installScanProbes);
    await app.queueDialogAnswers([pdf]);
    await delay(options.idleMs);
    await app.click('#open-btn');
    const marks = await waitUntil(
      async () => {
        const found = await app.eval(scanMarks);
        if (found.failed) throw new Error(found.failed);
        return found.firstShown && found.loaded && found;
      },
      { timeout: MEASURE_TIMEOUT_MS, interval: 100, message: 'the scan to open' },
    );
    await delay(options.jumpAfterMs);
    const jumpMs = await app.eval(jumpToPage, jumpPage - 1, MEASURE_TIMEOUT_MS);
    return { firstMs: marks.firstShown - marks.fileRead, jumpMs };
  } finally {
    await app.close();
  }
}

// The editor's built PDF rendering worker.
async function editorWorker() {
  const name = (await readdir(DIST_ASSETS)).find((file) => file.startsWith('pdf.worker.min-'));
  if (!name) throw new Error(`no PDF worker in ${DIST_ASSETS}: build the interface first`);
  return join(DIST_ASSETS, name);
}

// Serves pdfjs-scan.html, stages.html, PDF.js's own build, the editor's
// worker, the document and its first page's JPEG; the page posts its figures
// to /result.
async function startServer(pdf, firstPage) {
  const files = {
    '/': [new URL('./pdfjs-scan.html', import.meta.url), 'text/html'],
    '/stages': [new URL('./stages.html', import.meta.url), 'text/html'],
    '/page.jpg': [firstPage, 'image/jpeg'],
    '/pdf.mjs': [new URL('pdf.mjs', PDFJS_BUILD), 'text/javascript'],
    '/pdf.worker.mjs': [new URL('pdf.worker.mjs', PDFJS_BUILD), 'text/javascript'],
    '/editor-worker.mjs': [await editorWorker(), 'text/javascript'],
    '/document.pdf': [pdf, 'application/pdf'],
  };
  const server = await startFiguresServer((path) => files[path]);
  return {
    // Runs the page at `path` (with `worker`) in `command` and resolves to what it posted.
    async measure(command, args, env, ratio, worker = '/pdf.worker.mjs', path = '/') {
      const query = new URLSearchParams({
        width: PAGE_WIDTH,
        jump: jumpPage,
        idleMs: options.idleMs,
        jumpAfterMs: options.jumpAfterMs,
        worker,
      });
      const url = `${server.origin}${path}?${query}`;
      const posted = server.posted();
      const browser = startProcess(command, [...args, url], { env: { ...process.env, ...env } });
      // Cleared once done: a timer left running kept the bench from ending for minutes.
      let timer;
      const timedOut = new Promise((done) => {
        timer = setTimeout(() => done({ error: 'no result in time' }), MEASURE_TIMEOUT_MS);
      });
      try {
        const result = await Promise.race([
          posted,
          timedOut,
          browser.exited.then(({ code }) => ({ error: `ended early (${code}): ${browser.output.stderr.slice(-500)}` })),
        ]);
        if (!result.error && result.ratio !== ratio) result.error = `device pixel ratio ${result.ratio}, not ${ratio}`;
        return result;
      } finally {
        clearTimeout(timer);
        await stopProcess(browser);
      }
    },
    stop: server.close,
  };
}

async function measurePdftoppm(pdf, ratio) {
  const out = mkdtempSync(join(tmpdir(), 'folvane-scan-pdftoppm-'));
  const timePage = async (page) => {
    const started = performance.now();
    const size = ['-scale-to-x', String(PAGE_WIDTH * ratio), '-scale-to-y', '-1'];
    await run('pdftoppm', ['-f', String(page), '-l', String(page), ...size, pdf, join(out, 'page')]);
    return performance.now() - started;
  };
  try {
    return { firstMs: await timePage(1), jumpMs: await timePage(jumpPage) };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// PDF.js's steps with a decoded page, timed on their own in each engine, at ratio 1.
function stageProbes(server, profile) {
  const probes = [
    {
      name: 'WebKitGTK (MiniBrowser)',
      measure: () => server.measure(MINIBROWSER, [], miniBrowserEnv(1), 1, undefined, '/stages'),
    },
  ];
  if (profile) {
    probes.push({
      name: 'Chromium',
      measure: () => server.measure(CHROMIUM, chromiumArgs(profile, 1), {}, 1, undefined, '/stages'),
    });
  }
  return probes;
}

// Without accelerated compositing, as the editor runs when OpenGL renders in
// software (as under Xvfb).
const miniBrowserEnv = (ratio) => ({
  DISPLAY: process.env.FOLVANE_E2E_DISPLAY,
  GDK_SCALE: String(ratio),
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
});

const chromiumArgs = (profile, ratio) => [
  '--headless=new',
  '--no-sandbox',
  '--no-first-run',
  `--user-data-dir=${profile}`,
  `--force-device-scale-factor=${ratio}`,
  '--window-size=1200,850',
];

function programs(server, profile) {
  const list = options.binaries.map((binary) => ({
    name: basename(binary),
    measure: (pdf, ratio) => measureEditor(binary, pdf, ratio),
  }));
  const miniBrowser = (ratio, worker) => server.measure(MINIBROWSER, [], miniBrowserEnv(ratio), ratio, worker);
  list.push({ name: 'PDF.js alone, MiniBrowser', measure: (pdf, ratio) => miniBrowser(ratio) });
  list.push({
    name: "PDF.js with the editor's worker, MiniBrowser",
    measure: (pdf, ratio) => miniBrowser(ratio, '/editor-worker.mjs'),
  });
  if (profile) {
    const chromium = (ratio) => server.measure(CHROMIUM, chromiumArgs(profile, ratio), {}, ratio);
    list.push({ name: 'PDF.js in Chromium', measure: (pdf, ratio) => chromium(ratio) });
  }
  list.push({ name: 'pdftoppm', measure: measurePdftoppm });
  return list;
}

function median(numbers) {
  const sorted = numbers.filter((n) => typeof n === 'number').sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ratioTo = (value, anchor) => (value === null || !anchor ? '—' : `${(value / anchor).toFixed(2)}×`);

function report(list, results, ratio) {
  console.log(`\nratio ${ratio}: medians of ${options.rounds} rounds (each round's figure in brackets), seconds`);
  printHeader([
    'program',
    'first page drawn',
    `jump to page ${jumpPage} drawn`,
    'first ÷ Chromium',
    'jump ÷ Chromium',
    'first ÷ PDF.js alone',
    'note',
  ]);
  const medians = new Map(
    list.map(({ name }) => {
      const rows = results.filter((r) => r.program === name && r.ratio === ratio);
      return [name, { first: median(rows.map((r) => r.firstMs)), jump: median(rows.map((r) => r.jumpMs)), rows }];
    }),
  );
  const chromium = medians.get('PDF.js in Chromium');
  const alone = medians.get('PDF.js alone, MiniBrowser');
  for (const [name, { first, jump, rows }] of medians) {
    const each = (key) => rows.map((r) => seconds(r[key])).join(', ');
    const notes = [...new Set(rows.flatMap((r) => (r.error ? [r.error] : [])))];
    if (rows.some((r) => r.imageDecoder)) notes.push(`ImageDecoder: ${rows[0].imageDecoder}`);
    printRow([
      name,
      `${seconds(first)} (${each('firstMs')})`,
      `${seconds(jump)} (${each('jumpMs')})`,
      ratioTo(first, chromium?.first),
      ratioTo(jump, chromium?.jump),
      ratioTo(first, alone?.first),
      notes.join('; '),
    ]);
  }
}

const STAGES = [
  ['decodeMs', 'decoding (worker)'],
  ['transferMs', 'transfer to the page'],
  ['halveMs', 'halving (for a page drawn at less than half its size)'],
  ['drawMs', `drawing ${PAGE_WIDTH} px wide`],
  ['drawSharpMs', `drawing ${2 * PAGE_WIDTH} px wide (ratio 2)`],
  ['halfDecodeMs', 'decoding at half size'],
  ['elementDecodeMs', 'decoding as an <img> (page)'],
  ['elementDrawMs', `drawing that <img> ${PAGE_WIDTH} px wide`],
  ['elementBitmapMs', 'an ImageBitmap of that <img>'],
];

function reportStages(probes, results) {
  console.log(`\nwhere a page's time goes: medians of ${options.rounds} rounds (each round's figure in brackets), ms`);
  printHeader(['step', ...probes.map(({ name }) => name)]);
  const ms = (value) => (typeof value === 'number' ? value.toFixed(0) : '—');
  for (const [key, label] of STAGES) {
    printRow([
      label,
      ...probes.map(({ name }) => {
        const rows = results.filter((r) => r.probe === name);
        return `${ms(median(rows.map((r) => r[key])))} (${rows.map((r) => ms(r[key])).join(', ')})`;
      }),
    ]);
  }
  const errors = [...new Set(results.flatMap((r) => (r.error ? [`${r.probe}: ${r.error}`] : [])))];
  for (const error of errors) console.log(error);
}

const screen = await startScreen();
const withChromium = !values['no-chromium'] && existsSync(CHROMIUM);
const profile = withChromium ? mkdtempSync(join(tmpdir(), 'folvane-scan-chromium-')) : null;
let server;
try {
  const pdf = await scanDocument(options.pages);
  console.log(`scan: ${pdf}, ${options.pages} pages of 2550 × 3300 px colour JPEG, drawn ${PAGE_WIDTH} px wide`);
  console.log("the editor's times count from read_file's answer, PDF.js's from the bytes in hand;");
  console.log('both until the first animation frame in which the page shows;');
  console.log(`the jump comes ${options.jumpAfterMs / 1000} s after the open is done (--jump-after-s);`);
  console.log("pdftoppm's are whole runs, one page each");
  if (!values['no-chromium'] && !withChromium) {
    console.log('Chromium is not installed (apt-get install chromium): no Chromium anchor');
  }
  server = await startServer(pdf, await scanFirstPage());
  const list = programs(server, profile);
  const probes = stageProbes(server, profile);
  const results = [];
  const stageResults = [];
  const loads = [];
  for (let round = 1; round <= options.rounds; round++) {
    loads.push(loadavg()[0]);
    for (const ratio of options.ratios) {
      for (const { name, measure } of list) {
        const result = await measure(pdf, ratio).catch((error) => ({ error: error.message.split('\n')[0] }));
        results.push({ program: name, ratio, round, ...result });
        const figures = `${seconds(result.firstMs)} / ${seconds(result.jumpMs)} s`;
        process.stderr.write(`round ${round}, ratio ${ratio}, ${name}: ${figures}\n`);
      }
    }
    for (const { name, measure } of probes) {
      const result = await measure().catch((error) => ({ error: error.message.split('\n')[0] }));
      stageResults.push({ probe: name, round, ...result });
      process.stderr.write(`round ${round}, steps, ${name}: ${result.error ?? 'done'}\n`);
    }
  }
  const rounded = loads.map((load) => load.toFixed(1)).join(', ');
  console.log(`load average (1 min) at the start of each round: ${rounded}, on ${availableParallelism()} cores`);
  for (const ratio of options.ratios) report(list, results, ratio);
  reportStages(probes, stageResults);
} finally {
  server?.stop();
  if (profile) rmSync(profile, { recursive: true, force: true });
  await screen.stop();
}
