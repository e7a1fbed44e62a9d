// Opens documents of many pages in the real window and prints what the user
// waits for and what memory the program takes. Device pixel ratio 2 is GTK's
// GDK_SCALE=2 for the program (see screen.mjs).
//
//   node render-bench.mjs [--binary PATH] [--sizes 50,200,1000] [--ratios 1,2]
//                         [--limit-gb 12] [--reserve-gb 3] [--no-scroll] [--json FILE]
import { writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { startApp } from '../../tests/e2e/lib/app.mjs';
import { waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { benchDocument, sourceDocument } from './documents.mjs';
import { watchMemory } from './memory.mjs';
import { options } from './options.mjs';
import { canvasCensus, installOpenProbes, jumpToPage, openMarks, scrollDown, scrollToTop } from './probes.mjs';
import { gib, printHeader, printRow, seconds } from './report.mjs';
import { startScreen } from './screen.mjs';

const OPEN_TIMEOUT_MS = 20 * 60 * 1000;
const DRAW_TIMEOUT_MS = 30000;
const SCROLL_STEPS_PER_CALL = 20;

async function waitForOpen(app, memory) {
  return waitUntil(
    async () => {
      if (memory.limitReached) return { limited: true };
      const marks = await app.eval(openMarks);
      return (marks.loaded || marks.failed) && marks;
    },
    { timeout: OPEN_TIMEOUT_MS, interval: 250, message: 'the document to open' },
  );
}

async function scrollThrough(app) {
  await app.eval(scrollToTop);
  const started = Date.now();
  let blank = 0;
  for (;;) {
    const progress = await app.eval(scrollDown, SCROLL_STEPS_PER_CALL, DRAW_TIMEOUT_MS);
    blank += progress.blank;
    if (progress.atEnd) return { seconds: (Date.now() - started) / 1000, blank };
  }
}

async function measure({ binary, pdf, pages, ratio }) {
  const app = await startApp({ binary, env: { GDK_SCALE: String(ratio) } });
  const result = { pages, ratio };
  let memory;
  try {
    await app.session.command('POST', '/timeouts', { script: 10 * 60 * 1000 });
    const seen = await app.eval(() => ({ ratio: window.devicePixelRatio, width: innerWidth, height: innerHeight }));
    if (seen.ratio !== ratio) throw new Error(`the page reports device pixel ratio ${seen.ratio}, not ${ratio}`);
    if (seen.width !== 1200) throw new Error(`the window is ${seen.width} CSS px wide, not 1200`);

    const pid = await app.pid();
    memory = watchMemory(pid, {
      limitBytes: options.limitBytes,
      reserveBytes: options.reserveBytes,
      onLimit: () => process.kill(pid, 'SIGKILL'),
    });
    await app.eval(installOpenProbes, pages);
    await app.queueDialogAnswers([pdf]);
    const clicked = Date.now();
    await app.click('#open-btn');
    const marks = await waitForOpen(app, memory);
    if (marks.limited) {
      const { total, available } = memory.limitReached;
      result.stopped = `stopped after ${((Date.now() - clicked) / 1000).toFixed(0)} s at ${gib(total)} GiB (${gib(available)} GiB left on the machine)`;
      return result;
    }
    const since = (mark) => (mark === undefined ? null : mark - marks.fileRead);
    result.failed = marks.failed;
    result.firstVisibleMs = since(marks.firstVisible);
    result.laidOutMs = since(marks.laidOut);
    result.loadedMs = since(marks.loaded);
    if (marks.failed) return result;

    result.jumpMs = await app.eval(jumpToPage, Math.floor(pages / 2), DRAW_TIMEOUT_MS);
    if (options.scroll) result.scroll = await scrollThrough(app);
    result.census = await app.eval(canvasCensus);
    return result;
  } finally {
    if (memory) Object.assign(result, await memory.stop());
    await app.close();
  }
}

function row(r) {
  const note = r.stopped ?? r.failed ?? (r.scroll?.blank ? `${r.scroll.blank} scroll steps found a blank page` : '');
  return [
    r.pages,
    r.ratio,
    seconds(r.firstVisibleMs),
    seconds(r.laidOutMs),
    seconds(r.loadedMs),
    r.jumpMs === null ? 'never' : seconds(r.jumpMs),
    r.scroll ? r.scroll.seconds.toFixed(1) : '—',
    gib(r.web),
    gib(r.total),
    r.census ? `${r.census.withPixels}/${r.census.pages}` : '—',
    note,
  ];
}

const binary = resolve(options.binary);
const screen = await startScreen();
const results = [];
try {
  const source = await sourceDocument();
  console.log(`Folvane: ${binary}`);
  console.log(`pages: ${source.path} (${source.pages} pages, repeated as needed)`);
  console.log('times count from the moment read_file answered; memory is resident (peak)');
  printHeader([
    'pages',
    'ratio',
    'first page visible, s',
    'all laid out, s',
    'open done, s',
    'jump to middle drawn, s',
    'scroll through, s',
    'web process peak, GiB',
    'program peak, GiB',
    'canvases holding pixels',
    'note',
  ]);
  for (const ratio of options.ratios) {
    for (const pages of options.sizes) {
      const pdf = await benchDocument(source, pages);
      const result = await measure({ binary, pdf, pages, ratio });
      results.push(result);
      printRow(row(result));
    }
  }
} finally {
  await screen.stop();
}
if (options.json) await writeFile(options.json, JSON.stringify(results, null, 2));
