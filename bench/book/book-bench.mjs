// A scanned book (see tests/e2e/lib/scanned-book.mjs) opened and saved as a
// user does it: the test build without WebDriver, so that read_file hands the
// file to the engine. Prints the whole program's memory (the program, its web
// and network processes: peaks of their summed RSS and of their summed PSS,
// sampled) while it opens the book and draws its last page, and while it saves
// the book with a text on that page as a PDF and as a project, each beside its
// budget (Save As's, for the project too); and the Save As
// time beside pdf-lib in Node on the same file. The load average is printed
// with the figures: the machine is shared.
//
//   node book-bench.mjs [--pages 300] [--interval-ms 100] [--binary build/folvane-test]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, readFile, rm, stat } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { descendantPids } from '../../tests/e2e/lib/processes.mjs';
import { runPageScript } from '../../tests/e2e/lib/program.mjs';
import { writeScannedBook } from '../../tests/e2e/lib/scanned-book.mjs';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const SCENARIO_TIMEOUT_MS = 1800000;
const argument = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const pages = Number(argument('pages', '300'));
const intervalMs = Number(argument('interval-ms', '100'));
const binary = argument('binary', TEST_BINARY);
const here = fileURLToPath(new URL('.', import.meta.url));

const kib = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) * 1024;

async function processMemory(pid) {
  try {
    const [status, rollup] = await Promise.all([
      readFile(`/proc/${pid}/status`, 'utf8'),
      readFile(`/proc/${pid}/smaps_rollup`, 'utf8'),
    ]);
    return { name: /^Name:\s+(.*)$/m.exec(status)[1], rss: kib(status, 'VmRSS'), pss: kib(rollup, 'Pss') };
  } catch {
    return null; // Gone between listing and reading.
  }
}

// Runs in the page: opens `book`, brings its last page into view until it is
// drawn, places a text there, saves to `output` and as a project to
// `project`; returns the times (Date.now()) each step began and ended.
async function openScrollAndSave(book, output, project, pageCount) {
  const invoke = window.__folvaneIpc.invoke;
  const status = document.getElementById('status');
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const notice = async (prefix) => {
    while (!status.textContent.startsWith(prefix)) {
      if (status.textContent.startsWith('Could not')) throw new Error(status.textContent);
      await pause(50);
    }
    return status.textContent;
  };
  const marks = {};
  status.textContent = '';
  await invoke('test_queue_dialog_answers', { answers: [book] });
  marks.open = Date.now();
  document.getElementById('open-btn').click();
  marks.openNotice = await notice('PDF loaded');
  marks.opened = Date.now();
  const viewport = document.getElementById('viewport');
  for (;;) {
    viewport.scrollTop = viewport.scrollHeight;
    const canvas = document.querySelector(`#pages > .page[data-page-number="${pageCount}"] canvas`);
    if (canvas?.width > 0) break;
    await frame();
  }
  marks.lastDrawn = Date.now();
  document.getElementById('add-text-btn').click();
  marks.textPage = document.querySelector('.annotation.text').closest('.page').dataset.pageNumber;
  status.textContent = '';
  await invoke('test_queue_dialog_answers', { answers: [output] });
  marks.save = Date.now();
  document.getElementById('save-btn').click();
  marks.saveNotice = await notice('Saved to');
  marks.saved = Date.now();
  status.textContent = '';
  await invoke('test_queue_dialog_answers', { answers: [project] });
  marks.saveProject = Date.now();
  document.getElementById('save-project-btn').click();
  marks.projectNotice = await notice('Saved to');
  marks.projectSaved = Date.now();
  return marks;
}

// Samples the whole program every `intervalMs` until `done` resolves.
async function sampleUntil(pid, done) {
  const samples = [];
  let finished = false;
  done.finally(() => (finished = true));
  while (!finished) {
    const tree = (await Promise.all([pid, ...(await descendantPids(pid))].map(processMemory))).filter(Boolean);
    samples.push({ at: Date.now(), tree });
    if (samples.length % Math.round(10000 / intervalMs) === 0) {
      const total = tree.reduce((sum, each) => sum + each.rss, 0);
      console.error(`  … ${new Date().toISOString().slice(11, 19)} the program holds ${format(total)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  return samples;
}

// The sample of the highest summed `kind` between `from` and `to`.
function peakBetween(samples, from, to, kind) {
  let best = { total: 0, tree: [] };
  for (const { at, tree } of samples) {
    if (at < from || at > to) continue;
    const total = tree.reduce((sum, each) => sum + each[kind], 0);
    if (total > best.total) best = { total, tree };
  }
  return best;
}

// pdf-lib in a Node process of its own: load, one text on the last page, save.
async function nodeSave(book, output) {
  const child = spawn(process.execPath, [join(here, 'node-save.mjs'), book, output], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  await once(child, 'exit');
  return JSON.parse(text);
}

const format = (bytes) => `${(bytes / GIB).toFixed(2)} GiB`;
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
const shares = (tree, kind) =>
  tree
    .filter((each) => each[kind] > 8 * MIB)
    .map((each) => `${each.name} ${Math.round(each[kind] / MIB)}`)
    .join(', ');

function printPeaks(samples, from, to, budget) {
  for (const kind of ['rss', 'pss']) {
    const { total, tree } = peakBetween(samples, from, to, kind);
    console.log(`  peak ${kind.toUpperCase()} ${format(total)} (${shares(tree, kind)} MiB)`);
  }
  console.log(`  budget ${format(budget)}`);
}

const dir = join(tmpdir(), 'folvane-book-bench');
await mkdir(dir, { recursive: true });
const book = join(dir, `book-${pages}.pdf`);
const size = await stat(book).then(
  ({ size: existing }) => existing,
  () => writeScannedBook(book, pages),
);
const output = join(dir, 'book-saved.pdf');
const project = join(dir, 'book-saved.folvane');
const xvfb = await startXvfb();
process.env.FOLVANE_E2E_DISPLAY = xvfb.display;
try {
  console.log(`== Scanned book: ${pages} pages, ${(size / MIB).toFixed(0)} MiB; load average at start ${load()}`);
  let samples = [];
  const args = [book, output, project].map((path) => JSON.stringify(path)).join(', ');
  const script = `return (${openScrollAndSave})(${args}, ${pages});`;
  const marks = await runPageScript(binary, script, {
    timeout: SCENARIO_TIMEOUT_MS,
    alongside: async ({ child }) => {
      let done;
      const finished = new Promise((resolve) => (done = resolve));
      const watching = sampleUntil(child.pid, finished);
      // The page's result line ends the run; the program is sampled until then.
      const look = () => /^page-script (result|error): /m.test(child.output.stdout) && done();
      child.stdout.on('data', look);
      samples = await watching;
      child.stdout.off('data', look);
    },
  });
  const before = samples.find(({ at }) => at >= marks.open - intervalMs) ?? samples[0];
  const idle = before.tree.reduce((sum, each) => sum + each.rss, 0);
  console.log(`before opening: RSS ${format(idle)}`);
  console.log(
    `open: "${marks.openNotice}" after ${((marks.opened - marks.open) / 1000).toFixed(1)} s, ` +
      `last page drawn after ${((marks.lastDrawn - marks.open) / 1000).toFixed(1)} s (load average ${load()})`,
  );
  printPeaks(samples, marks.open, marks.lastDrawn, 1.5 * size + 0.5 * GIB);
  const saveMs = marks.saved - marks.save;
  console.log(`Save As, a text on page ${marks.textPage}: "${marks.saveNotice}" after ${(saveMs / 1000).toFixed(1)} s (load average ${load()})`);
  printPeaks(samples, marks.save, marks.saved, 3 * size + 0.5 * GIB);

  const projectMs = marks.projectSaved - marks.saveProject;
  console.log(`Save Project: "${marks.projectNotice}" after ${(projectMs / 1000).toFixed(1)} s (load average ${load()})`);
  printPeaks(samples, marks.saveProject, marks.projectSaved, 3 * size + 0.5 * GIB);

  const node = await nodeSave(book, join(dir, 'book-node.pdf'));
  console.log(`pdf-lib in Node, the same save: ${(node.ms / 1000).toFixed(1)} s, peak RSS ${format(node.peak)} (load average ${load()})`);
  console.log(`  Save As ÷ pdf-lib in Node: ${(saveMs / node.ms).toFixed(2)}`);
} finally {
  await xvfb.stop();
  await rm(output, { force: true });
  await rm(project, { force: true });
  await rm(join(dir, 'book-node.pdf'), { force: true });
}
