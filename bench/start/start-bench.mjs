// Start-up, in rounds taking turns, on an X screen of its own:
// - start → interface ready: from starting the process until the page has
//   loaded and a script run in it has answered (the test build's
//   --page-script), against the smallest GTK4 + WebKitGTK program
//   (minimal_webview.cpp) timed to the same mark, as it comes and drawing
//   as the editor does when OpenGL runs in software;
// - cold start → first page of a small PDF: from starting the process until
//   the page, filled with one colour, shows on the screen (first_colour.py),
//   the editor opening it through Open… as soon as its interface is there,
//   against evince and MuPDF given the file on their command lines.
// Every process starts afresh with an empty home folder; a first round, not
// counted, brings the files each reads into the page cache, as on a desktop
// where these programs have run before.
//
//   node start-bench.mjs [--rounds 5] [--binary PATH] [--minimal PATH]
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PDFDocument, rgb, StandardFonts } from '../../ui/node_modules/pdf-lib/cjs/index.js';
import { TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { run, startProcess, stopProcess, waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { median, printHeader, printRow } from '../render/report.mjs';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    binary: { type: 'string', default: TEST_BINARY },
    minimal: { type: 'string' },
  },
});
const ROUNDS = Number(values.rounds);
const READY_LINE = 'page-script result:';
const TIMEOUT_MS = 120000;
// The page's colour: pure blue, which nothing else on the screen shows.
const PAGE_COLOUR = '0000ff';
const FIRST_COLOUR = new URL('./first_colour.py', import.meta.url).pathname;
// Debian's interpreter, which has python3-xlib.
const PYTHON = '/usr/bin/python3';

async function startDocument(dir) {
  const pdf = await PDFDocument.create();
  const page = pdf.addPage([612, 792]);
  page.drawRectangle({ x: 36, y: 36, width: 540, height: 700, color: rgb(0, 0, 1) });
  page.drawText('Start-up page', { x: 36, y: 750, size: 24, font: await pdf.embedFont(StandardFonts.Helvetica) });
  const path = join(dir, 'start.pdf');
  await writeFile(path, await pdf.save());
  return path;
}

// Milliseconds from starting `command` until it prints a line starting with READY_LINE.
async function untilReadyLine(command, args, env) {
  const started = performance.now();
  const program = startProcess(command, args, { env });
  try {
    await waitUntil(() => program.output.stdout.includes(READY_LINE) || program.exitCode !== null, {
      timeout: TIMEOUT_MS,
      interval: 2,
      message: `${command} to load its page`,
    });
    if (!program.output.stdout.includes(READY_LINE)) throw new Error(`${command} ended: ${program.output.stderr.slice(-300)}`);
    return performance.now() - started;
  } finally {
    await stopProcess(program);
  }
}

// Milliseconds from starting `command` until the page's colour shows (first_colour.py).
async function untilPageShown(command, args, env) {
  const line = await run(PYTHON, [FIRST_COLOUR, PAGE_COLOUR, String(TIMEOUT_MS / 1000), '--', command, ...args], {
    env,
    timeout: TIMEOUT_MS + 10000,
  });
  const shown = /shown after (\d+) ms/.exec(line);
  if (!shown) throw new Error(`${command}: ${line.trim()}`);
  return Number(shown[1]);
}

// The test build's page script that opens `pdf` through Open… at the first load.
const openAtLoad = (pdf) => `if (load !== 1) return 'reloaded';
  await window.__folvaneIpc.invoke('test_queue_dialog_answers', { answers: [${JSON.stringify(pdf)}] });
  document.getElementById('open-btn').click();
  return 'opening';`;

function programs(pdf, minimal) {
  const interfaceReady = [
    { name: 'Folvane (test build)', measure: (env) => untilReadyLine(values.binary, ['--page-script', 'return 1;'], env) },
  ];
  if (minimal) {
    interfaceReady.push({ name: 'smallest GTK4 + WebKitGTK program', measure: (env) => untilReadyLine(minimal, [], env) });
    // The editor's two drawing choices where OpenGL runs in software, as under
    // Xvfb: GTK draws through cairo, WebKit without accelerated compositing.
    interfaceReady.push({
      name: 'the same, drawing as the editor does',
      measure: (env) => untilReadyLine(minimal, [], { ...env, GSK_RENDERER: 'cairo', WEBKIT_DISABLE_COMPOSITING_MODE: '1' }),
    });
  }
  const firstPage = [
    { name: 'Folvane (test build)', measure: (env) => untilPageShown(values.binary, ['--page-script', openAtLoad(pdf)], env) },
  ];
  for (const [name, command] of [
    ['evince', '/usr/bin/evince'],
    ['MuPDF', '/usr/bin/mupdf'],
  ]) {
    if (existsSync(command)) firstPage.push({ name, measure: (env) => untilPageShown(command, [pdf], env) });
    else console.log(`no ${command} (scripts/install-bench-deps.sh): no ${name} anchor`);
  }
  return { interfaceReady, firstPage };
}

// One start of `measure`'s program with an empty home folder of its own.
async function measureOnce(measure, dir, display) {
  const home = await mkdtemp(join(dir, 'home-'));
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
  };
  try {
    return await measure(env);
  } finally {
    await rm(home, { recursive: true, force: true });
  }
}

// The medians, each with its ratio to every anchor (the programs after the first).
function report(title, list, results, loads) {
  console.log(`\n${title}: medians of ${ROUNDS} rounds taking turns (each round's figure in brackets), ms`);
  console.log(`load average (1 min) at each round's start: ${loads}`);
  const anchors = list.slice(1);
  printHeader(['program', 'ms', ...anchors.map(({ name }) => `÷ ${name}`), 'note']);
  const figures = (name) => results.filter((r) => r.name === name && r.ms !== undefined).map((r) => r.ms);
  const medians = new Map(list.map(({ name }) => [name, median(figures(name))]));
  for (const { name } of list) {
    const ms = medians.get(name);
    const each = figures(name).map((value) => value.toFixed(0)).join(', ');
    const errors = [...new Set(results.filter((r) => r.name === name && r.error).map((r) => r.error))];
    const ratios = anchors.map((anchor) => {
      const to = medians.get(anchor.name);
      return ms !== null && to ? `${(ms / to).toFixed(2)}×` : '—';
    });
    printRow([name, ms === null ? '—' : `${ms.toFixed(0)} (${each})`, ...ratios, errors.join('; ')]);
  }
}

const dir = await mkdtemp(join(tmpdir(), 'folvane-start-bench-'));
const xvfb = await startXvfb();
try {
  console.log(`load average at the start: ${loadavg().map((load) => load.toFixed(2)).join(' ')}, on ${availableParallelism()} cores`);
  const pdf = await startDocument(dir);
  const minimal = values.minimal && existsSync(values.minimal) ? values.minimal : null;
  if (!minimal) console.log('no smallest GTK4 + WebKitGTK program built (run.sh builds it): no anchor for the interface');
  const { interfaceReady, firstPage } = programs(pdf, minimal);
  const loads = [];
  const results = { ready: [], page: [] };
  // Round 0 is not counted: it brings every program's files into the page
  // cache, which the first program started would otherwise pay for alone.
  for (let round = 0; round <= ROUNDS; round++) {
    if (round > 0) loads.push(loadavg()[0].toFixed(1));
    for (const [kind, list] of [
      ['ready', interfaceReady],
      ['page', firstPage],
    ]) {
      for (const { name, measure } of list) {
        const result = await measureOnce(measure, dir, xvfb.display).then(
          (ms) => ({ name, ms }),
          (error) => ({ name, error: error.message.split('\n')[0] }),
        );
        if (round > 0) results[kind].push(result);
        process.stderr.write(`round ${round}, ${kind}, ${name}: ${result.ms?.toFixed(0) ?? result.error}\n`);
      }
    }
  }
  report('start → interface ready', interfaceReady, results.ready, loads.join(', '));
  report('cold start → first page of a small PDF shown', firstPage, results.page, loads.join(', '));
  console.log(`load average at the end: ${loadavg().map((load) => load.toFixed(2)).join(' ')}`);
} finally {
  await xvfb.stop();
  await rm(dir, { recursive: true, force: true });
}
