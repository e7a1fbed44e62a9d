// What the memory bombs cost the whole program (the program, its web and
// network processes: peak of their summed resident memory), what the user
// sees meanwhile, and how long the boxes take to come back after the web
// process is killed. Prints Markdown rows.
//
//   node memory-bench.mjs [--only big-image,flate,many-pages,huge,big-png,recovery]
//                         [--limit-gb 4] [--watch-s 20]
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readFile } from 'node:fs/promises';
import { fixtures } from '../../tests/e2e/fixtures.mjs';
import { startApp } from '../../tests/e2e/lib/app.mjs';
import { descendantPids, waitUntil } from '../../tests/e2e/lib/processes.mjs';
import * as bombs from '../../tests/e2e/memory-bombs.mjs';
import { watchMemory } from '../render/memory.mjs';
import { gib, printHeader, printRow, seconds } from '../render/report.mjs';

const GIB = 1024 ** 3;
const argument = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const only = argument('only', 'big-image,flate,many-pages,huge,big-png,recovery').split(',');
const limitBytes = Number(argument('limit-gb', '4')) * GIB;
// How long the program is watched after the open settles (scrolling, drawing).
const watchMs = Number(argument('watch-s', '20')) * 1000;

// Runs in the page: the notice shown, pages laid out and drawn, boxes.
function pageState() {
  const status = document.getElementById('status');
  const canvases = [...document.querySelectorAll('#pages canvas')];
  return {
    notice: status.classList.contains('show') ? status.textContent : '',
    pages: document.querySelectorAll('#pages > .page').length,
    drawn: canvases.filter((canvas) => canvas.width > 0).length,
    controls: !document.getElementById('add-text-btn').disabled,
  };
}

// Runs in the page: scrolls a screen down, waits two frames and returns how long that took.
async function scrollStep() {
  const started = performance.now();
  const viewport = document.getElementById('viewport');
  viewport.scrollTop += viewport.clientHeight;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return performance.now() - started;
}

// Run by the program after each reload of the page (WebDriver's session ends
// with the web process): reports the first notice the reloaded page shows.
const AFTER_RELOAD = `
  if (load === 1) return null;
  const status = document.getElementById('status');
  await new Promise((resolve) => {
    const look = () => (status.classList.contains('show') ? resolve() : requestAnimationFrame(look));
    look();
  });
  return { load, notice: status.textContent };`;

function pageScriptResults(app) {
  return app.driver.process.output.stdout
    .split('\n')
    .filter((line) => line.startsWith('page-script result: '))
    .map((line) => JSON.parse(line.slice('page-script result: '.length)))
    .filter(Boolean);
}

// After the web process died: the notices of the reloads, once the program
// has given up on the document (or a minute has passed).
async function noticesAfterReloads(app) {
  const gaveUp = () => pageScriptResults(app).some(({ notice }) => !notice.startsWith('Recovered'));
  await waitUntil(gaveUp, { timeout: 60000, interval: 250 }).catch(() => {});
  return pageScriptResults(app)
    .map(({ load, notice }) => `after reload ${load - 1}: ${notice}`)
    .join(' / ');
}

async function measureOpen(name, path, { pick = false } = {}) {
  const app = await startApp({ args: ['--automation', '--page-script', AFTER_RELOAD] });
  const pid = await app.pid();
  const memory = watchMemory(pid, {
    limitBytes,
    reserveBytes: 3 * GIB,
    onLimit: () => process.kill(pid, 'SIGKILL'),
  });
  const started = Date.now();
  const row = { name, notice: '—', settle: null, slowestFrame: null };
  try {
    if (pick) {
      const opened = await app.open((await fixtures()).multiPage.path);
      row.opened = opened.text;
      await app.click('#add-image-btn');
      await app.chooseFile(path);
    } else {
      await app.queueDialogAnswers([path]);
      await app.click('#open-btn');
    }
    const settled = await waitUntil(
      async () =>
        memory.limitReached ||
        pageScriptResults(app).length > 0 ||
        (await app.eval(pageState).then((state) => state.notice && state)),
      { timeout: 180000, interval: 250, message: 'a notice' },
    );
    row.settle = Date.now() - started;
    if (settled === true) throw new Error('the web process ended');
    row.notice = memory.limitReached ? 'memory limit reached: program killed' : settled.notice;
    const { notice } = row;
    const until = Date.now() + watchMs;
    let slowest = 0;
    while (!memory.limitReached && Date.now() < until) {
      slowest = Math.max(slowest, await app.eval(scrollStep));
    }
    row.slowestFrame = slowest;
    if (!memory.limitReached) Object.assign(row, await app.eval(pageState), { notice });
  } catch (error) {
    row.notice = pageScriptResults(app).length
      ? `web process ended; ${await noticesAfterReloads(app)}`
      : `failed: ${error.message.split('\n')[0]}`;
  } finally {
    const peaks = await memory.stop();
    row.peak = peaks.total;
    row.webPeak = peaks.web;
    await app.close();
  }
  return row;
}

async function webProcesses(pid) {
  const found = [];
  for (const child of await descendantPids(pid)) {
    const status = await readFile(`/proc/${child}/status`, 'utf8').catch(() => '');
    if (/^Name:\s+WebKitWebProces/m.test(status)) found.push(child);
  }
  return found;
}

// Kill -9 of the web process with a text and an image on a page; the time
// until the reloaded page shows them again (its clock and ours are the
// machine's, so the page reports Date.now()).
async function measureRecovery() {
  const files = await fixtures();
  const script = `
    if (load === 1) return null;
    const done = () => document.querySelectorAll('.annotation').length === 2 && document.querySelector('.annotation.image img')?.complete;
    await new Promise((resolve) => {
      const look = () => (done() ? resolve() : requestAnimationFrame(look));
      look();
    });
    return { load, at: Date.now() };`;
  const app = await startApp({ args: ['--automation', '--page-script', script] });
  try {
    await app.open(files.multiPage.path);
    await app.click('#add-text-btn');
    await (await app.input()).type('Kept');
    await app.click('#add-image-btn');
    await app.chooseFile(files.png.path);
    await waitUntil(async () => (await app.invoke('test_snapshot_summary')).value.snapshot.boxes.length === 2);
    const pids = await webProcesses(await app.pid());
    const killedAt = Date.now();
    pids.forEach((pid) => process.kill(pid, 'SIGKILL'));
    const back = await waitUntil(
      () =>
        app.driver.process.output.stdout
          .split('\n')
          .filter((line) => line.startsWith('page-script result: '))
          .map((line) => JSON.parse(line.slice('page-script result: '.length)))
          .find((result) => result?.load === 2),
      { timeout: 60000, interval: 20, message: 'the boxes to come back' },
    );
    return back.at - killedAt;
  } finally {
    await app.close();
  }
}

const dir = join(tmpdir(), 'folvane-memory-bombs');
await mkdir(dir, { recursive: true });
const cases = {
  'big-image': async () => measureOpen('one 20000 × 20000 image page (1.1 MB)', await bombs.bigImagePdf(dir)),
  flate: async () => measureOpen('content stream inflating to 500 MB (0.5 MB)', await bombs.flateBombPdf(dir)),
  'many-pages': async () => measureOpen('100,000 pages claimed (0.6 MB)', await bombs.manyPagesPdf(dir)),
  huge: async () => measureOpen('2 GB file', await bombs.hugePdf(dir)),
  'big-png': async () => measureOpen('20000 × 20000 PNG picked as an image', await bombs.bigPng(dir), { pick: true }),
};

console.log(`Whole-program resident peak per bomb (killed above ${gib(limitBytes)} GiB); watched ${watchMs / 1000} s after the open, scrolling.\n`);
printHeader(['bomb', 'peak GiB', 'web process peak GiB', 'notice', 's to notice', 'pages laid out', 'pages drawn', 'slowest scroll frame ms']);
for (const [key, run] of Object.entries(cases)) {
  if (!only.includes(key)) continue;
  const row = await run();
  printRow([row.name, gib(row.peak), gib(row.webPeak), row.notice, seconds(row.settle), row.pages ?? '—', row.drawn ?? '—', row.slowestFrame?.toFixed(0) ?? '—']);
}
if (only.includes('recovery')) {
  const runs = [];
  for (let i = 0; i < 3; i++) runs.push(await measureRecovery());
  console.log(`\nWeb process killed → both boxes back on screen: ${runs.map((ms) => `${ms} ms`).join(', ')}`);
}
