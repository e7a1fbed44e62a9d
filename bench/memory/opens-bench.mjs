// Memory over many opens in one window, as a user runs the program (the test
// build without WebDriver, so read_file hands each file to the engine): varied
// documents opened in turn (a text manual of 233 pages, a scanned book of 20
// pages, the tests' document of turned pages), each brought to its last page
// until it is drawn. After each open the web process's RSS and PSS and the
// whole program's RSS are taken. Prints, for each document, its level (at its
// second open), the highest figure after that and the last, and their ratio to
// the level (the goal: within 1.5), with the load average.
//
//   node opens-bench.mjs [--opens 200] [--settle-ms 1000]
import { mkdir, readFile, writeFile, rm, mkdtemp } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fixtures } from '../../tests/e2e/fixtures.mjs';
import { TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { descendantPids } from '../../tests/e2e/lib/processes.mjs';
import { runPageScript } from '../../tests/e2e/lib/program.mjs';
import { writeScannedBook } from '../../tests/e2e/lib/scanned-book.mjs';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { benchDocument, sourceDocument } from '../render/documents.mjs';

const MIB = 1024 ** 2;
const argument = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const opens = Number(argument('opens', '200'));
const settleMs = Number(argument('settle-ms', '1000'));

// Runs in the page: opens `paths` in turn, `opens` times in all, each brought
// to its last page until that is drawn; after each, once it has settled, asks
// the benchmark (through a marker file) to take its figures and waits for them.
async function openInTurn(paths, opens, settleMs, markers) {
  const invoke = window.__folvaneIpc.invoke;
  const status = document.getElementById('status');
  const viewport = document.getElementById('viewport');
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let open = 1; open <= opens; open++) {
    status.textContent = '';
    await invoke('test_queue_dialog_answers', { answers: [paths[(open - 1) % paths.length]] });
    document.getElementById('open-btn').click();
    while (!status.textContent.startsWith('PDF loaded')) {
      if (status.textContent.startsWith('Could not')) return { error: `open ${open}: ${status.textContent}` };
      await pause(50);
    }
    for (let tries = 0; tries < 400; tries++) {
      viewport.scrollTop = viewport.scrollHeight;
      const pages = document.querySelectorAll('#pages > .page');
      if (pages.length > 0 && pages[pages.length - 1].querySelector('canvas')?.width > 0) break;
      await pause(50);
    }
    await pause(settleMs);
    await invoke('write_file', { path: `${markers}/opened`, contents: new TextEncoder().encode(String(open)) });
    for (;;) {
      const taken = await invoke('read_file', { path: `${markers}/taken` }).catch(() => new ArrayBuffer(0));
      if (new TextDecoder().decode(taken) === String(open)) break;
      await pause(50);
    }
  }
  return { opens };
}

const kib = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) * 1024;

async function figures(pid) {
  let program = 0;
  let web = null;
  for (const each of [pid, ...(await descendantPids(pid))]) {
    const status = await readFile(`/proc/${each}/status`, 'utf8').catch(() => '');
    program += kib(status, 'VmRSS');
    if (/^Name:\s+WebKitWebProces/m.test(status)) {
      const rollup = await readFile(`/proc/${each}/smaps_rollup`, 'utf8').catch(() => '');
      web = { rss: kib(status, 'VmRSS'), pss: kib(rollup, 'Pss') };
    }
  }
  return { program, ...web };
}

const mib = (bytes) => `${Math.round(bytes / MIB)} MiB`;
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');

const dir = join(tmpdir(), 'folvane-opens-bench');
await mkdir(dir, { recursive: true });
const scan = join(dir, 'scan-20.pdf');
writeScannedBook(scan, 20);
const paths = [await benchDocument(await sourceDocument(), 233), scan, (await fixtures()).multiPage.path];
const markers = await mkdtemp(join(tmpdir(), 'folvane-opens-markers-'));
const xvfb = await startXvfb();
process.env.FOLVANE_E2E_DISPLAY = xvfb.display;
const taken = [];
try {
  console.log(`== ${opens} opens of ${paths.length} documents in turn in one window; load average at start ${load()}`);
  const script = `return (${openInTurn})(${JSON.stringify(paths)}, ${opens}, ${settleMs}, ${JSON.stringify(markers)});`;
  const result = await runPageScript(TEST_BINARY, script, {
    timeout: opens * 60000,
    alongside: async ({ child }) => {
      while (taken.length < opens) {
        const opened = await readFile(join(markers, 'opened'), 'utf8').catch(() => '');
        if (Number(opened) === taken.length + 1) {
          taken.push(await figures(child.pid));
          await writeFile(join(markers, 'taken'), opened);
        } else {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      }
    },
  });
  if (result.error) throw new Error(result.error);
  // Each document against itself: its level is its figure at its second open.
  paths.forEach((path, document) => {
    console.log(`${basename(path)}, opens ${document + 1}, ${document + 1 + paths.length}, …:`);
    const own = taken.filter((_, i) => i % paths.length === document);
    for (const kind of ['rss', 'pss', 'program']) {
      const series = own.map((each) => each[kind]);
      const level = series[1];
      const highest = Math.max(...series.slice(2));
      const name = kind === 'program' ? 'whole program RSS' : `web process ${kind.toUpperCase()}`;
      console.log(
        `  ${name}: level ${mib(level)}; highest after that ${mib(highest)} (${(highest / level).toFixed(2)}×); ` +
          `last ${mib(series.at(-1))} (${(series.at(-1) / level).toFixed(2)}×)`,
      );
    }
  });
  const every = Math.max(1, Math.floor(opens / 20));
  const rows = taken.filter((_, i) => i % every === 0 || i === opens - 1);
  console.log(`web process RSS every ${every} opens: ${rows.map((each) => Math.round(each.rss / MIB)).join(' ')} MiB`);
  console.log(`load average at the end ${load()}`);
} finally {
  await xvfb.stop();
  await rm(markers, { recursive: true, force: true });
}
