// Opens documents of many pages in the real window and prints what the user
// waits for and what memory the program takes, next to PDF.js alone in the
// same engine and PDF.js's own viewer in Chromium, warm and cold, measured in
// the same rounds. Device pixel ratio 2 is GTK's GDK_SCALE=2 for the program
// (see screen.mjs) and Chromium's device scale factor.
//
//   node render-bench.mjs [--binary PATH[,PATH…]] [--sizes 100,1000,100000] [--ratios 1,2] [--rounds 3]
//                         [--scroll-max-pages 200] [--sizes-max-pages 10000] [--limit-gb 12] [--reserve-gb 3]
//                         [--time-limit-s 900]
//                         [--no-scroll] [--no-alone] [--no-chromium] [--idle-s 2] [--json FILE]
import { existsSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { basename, dirname, resolve } from 'node:path';
import { startApp } from '../../tests/e2e/lib/app.mjs';
import { waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { benchDocument, sourceDocument } from './documents.mjs';
import { watchMemory } from './memory.mjs';
import { options } from './options.mjs';
import { measureAlone, startAloneServer } from './pdfjs-alone.mjs';
import { CHROMIUM, measureViewer, startViewerServer } from './pdfjs-viewer.mjs';
import { canvasCensus, installOpenProbes, jumpToPage, openMarks, placeTextOnPage } from './probes.mjs';
import { gib, median, printHeader, printRow, seconds } from './report.mjs';
import { startScreen } from './screen.mjs';
import { scrollThrough } from './scroll-through.mjs';

const DRAW_TIMEOUT_MS = 30000;
// The editor's view, for the viewer in Chromium until the editor has told it.
const EDITOR_VIEW = { top: 48, width: 1200, height: 802 };
const WARM_VIEWER = 'PDF.js viewer, Chromium, warm';
const CENSUS_TIMEOUT_MS = 10000;
const FIRST_PAGE_GRACE_MS = 5000;

class OutOfTime extends Error {}

function withDeadline(promise, deadline) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new OutOfTime()), Math.max(0, deadline - Date.now()));
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Polls the open's marks until it is done, the memory limit is reached or time
// runs out; the last answer tells how many pages were shown by then.
async function waitForOpen(app, memory, deadline) {
  let last = {};
  let loadedAt;
  return waitUntil(
    async () => {
      if (memory.limitReached) return { limited: true, pagesShown: last.pagesShown };
      if (Date.now() > deadline) return { outOfTime: true, pagesShown: last.pagesShown };
      last = await withDeadline(app.eval(openMarks), deadline).catch(() => last);
      if (last.failed) return last;
      // The first page's pixels are looked for once a frame, so they may be
      // seen a little after the open is done; a page that stays blank is not
      // waited for long.
      if (last.loaded) loadedAt ??= Date.now();
      return last.loaded && (last.firstVisible || Date.now() - loadedAt > FIRST_PAGE_GRACE_MS) && last;
    },
    { timeout: Number.MAX_SAFE_INTEGER, interval: 250, message: 'the document to open' },
  );
}

// What the page holds when a run is cut short; nothing if it does not answer.
function censusIfAnswering(app) {
  return withDeadline(app.eval(canvasCensus), Date.now() + CENSUS_TIMEOUT_MS).catch(() => undefined);
}

// A program's name in the tables: its folder and file, or its whole path
// when another program measured has the same folder and file (two builds'
// folvane-test would otherwise be counted as one).
function programName(binary) {
  const short = (path) => `${basename(dirname(path))}/${basename(path)}`;
  const sharing = options.binaries.filter((other) => short(other) === short(binary));
  return sharing.length > 1 ? resolve(binary) : short(binary);
}

async function measure({ binary, pdf, pages, ratio }) {
  const app = await startApp({ binary, env: { GDK_SCALE: String(ratio) } });
  const result = { program: programName(binary), pages, ratio, load: loadavg()[0] };
  const started = Date.now();
  const deadline = started + options.timeLimitMs;
  const elapsed = () => `${((Date.now() - started) / 1000).toFixed(0)} s`;
  let memory;
  try {
    await app.session.command('POST', '/timeouts', { script: 10 * 60 * 1000 });
    const seen = await app.eval(() => ({ ratio: window.devicePixelRatio, width: innerWidth }));
    if (seen.ratio !== ratio) throw new Error(`the page reports device pixel ratio ${seen.ratio}, not ${ratio}`);
    if (seen.width !== 1200) throw new Error(`the window is ${seen.width} CSS px wide, not 1200`);
    result.view = await app.eval(() => {
      const view = document.getElementById('viewport');
      return { top: Math.round(view.getBoundingClientRect().top), width: view.clientWidth, height: view.clientHeight };
    });

    const pid = await app.pid();
    memory = watchMemory(pid, {
      limitBytes: options.limitBytes,
      reserveBytes: options.reserveBytes,
      onLimit: () => process.kill(pid, 'SIGKILL'),
    });
    await app.eval(installOpenProbes, pages);
    await app.queueDialogAnswers([pdf]);
    await new Promise((resolve) => setTimeout(resolve, options.idleMs));
    await app.click('#open-btn');
    const marks = await waitForOpen(app, memory, deadline);
    if (marks.limited) {
      const { total, available } = memory.limitReached;
      result.stopped = `stopped after ${elapsed()} at ${gib(total)} GiB (${gib(available)} GiB left on the machine), ${marks.pagesShown} pages shown`;
      return result;
    }
    if (marks.outOfTime) {
      result.stopped = `open not done after ${elapsed()}, ${marks.pagesShown} pages shown`;
      result.census = await censusIfAnswering(app);
      return result;
    }
    const since = (mark) => (mark === undefined ? null : mark - marks.fileRead);
    result.failed = marks.failed;
    result.firstVisibleMs = since(marks.firstVisible);
    result.laidOutMs = since(marks.laidOut);
    result.loadedMs = since(marks.loaded);
    if (marks.failed) return result;

    // Right after the open, as the viewer in Chromium scrolls.
    if (options.scroll && pages <= options.scrollMaxPages) {
      try {
        result.scroll = await withDeadline(app.eval(scrollThrough, '#viewport', '#pages > .page', DRAW_TIMEOUT_MS), deadline);
      } catch (error) {
        if (!(error instanceof OutOfTime)) throw error;
        result.stopped = `scrolling not done after ${elapsed()}`;
      }
    }
    result.jumpMs = await app.eval(jumpToPage, Math.floor(pages / 2) + 1, pages, DRAW_TIMEOUT_MS);
    // The last page but one, so that the view is not held at the column's end.
    const far = Math.max(1, pages - 1);
    result.farJumpMs = await app.eval(jumpToPage, far, pages, DRAW_TIMEOUT_MS);
    result.boxPlaced = result.farJumpMs !== null && (await app.eval(placeTextOnPage, far));
    result.census = await censusIfAnswering(app);
    return result;
  } finally {
    if (memory) Object.assign(result, await memory.stop());
    await app.close();
  }
}

function row(r) {
  const notes = [r.stopped, r.failed, r.error, r.scroll?.timedOut ? 'a screen stayed blank: scrolling stopped' : ''];
  return [
    r.round,
    r.program,
    r.pages,
    r.ratio,
    r.load.toFixed(1),
    seconds(r.firstVisibleMs ?? r.firstDrawnMs),
    seconds(r.laidOutMs ?? r.sizesReadMs),
    r.jumpMs === undefined ? '—' : r.jumpMs === null ? 'never' : seconds(r.jumpMs),
    (r.farJumpMs ?? r.farPageMs) === undefined ? '—' : (r.farJumpMs ?? r.farPageMs) === null ? 'never' : seconds(r.farJumpMs ?? r.farPageMs),
    r.boxPlaced === undefined ? '—' : r.boxPlaced ? 'yes' : 'NO',
    perPage(r)?.toFixed(0) ?? '—',
    r.scroll ? `${r.scroll.blankFrames} of ${r.scroll.frames} (${r.scroll.uncoveredFrames} without a page)` : '—',
    gib(r.web),
    gib(r.total),
    r.census ? `${r.census.withPixels}/${r.census.pages}` : '—',
    notes.filter(Boolean).join('; '),
  ];
}

// Milliseconds a page while scrolling through the document until every
// screen was drawn (the editor, the viewer in Chromium), or between one page
// drawn and the next (PDF.js alone).
function perPage(r) {
  if (r.perPageMs !== undefined) return r.perPageMs;
  return r.scroll?.ms !== undefined ? r.scroll.ms / r.pages : null;
}

function medianOf(results, value) {
  return median(results.map(value).filter((figure) => figure !== null && figure !== undefined));
}

const ratioTo = (value, anchor) => (value && anchor ? `${(value / anchor).toFixed(2)}×` : '—');

// One line per program and case: the medians of its rounds, and their ratios
// to the medians of PDF.js's viewer in Chromium, warm, and of PDF.js alone in
// the same rounds. The viewer's "every page placed" is its pagesinit (every
// page in place at the first page's size, as the editor's column has its
// height); its pagesloaded (every size read) is printed beside it.
function printMedians(results) {
  console.log(`\nmedians of ${options.rounds} interleaved rounds; ratios against the warm viewer in Chromium and PDF.js alone, same rounds`);
  printHeader([
    'program',
    'pages',
    'ratio',
    'load avg',
    'first page visible, s',
    '÷ warm viewer',
    'every page placed, s',
    '÷ warm viewer',
    '÷ PDF.js alone reading every size',
    'every size read (viewer), s',
    'last page but one drawn, s',
    'scroll, ms/page',
    '÷ warm viewer',
    '÷ PDF.js alone drawing every page',
    'blank frames',
    '÷ warm viewer',
    'program peak, GiB',
  ]);
  const cases = new Map();
  for (const r of results) {
    const key = `${r.pages} ${r.ratio}`;
    if (!cases.has(key)) cases.set(key, new Map());
    const programs = cases.get(key);
    if (!programs.has(r.program)) programs.set(r.program, []);
    programs.get(r.program).push(r);
  }
  for (const programs of cases.values()) {
    const alone = programs.get('PDF.js alone') ?? [];
    const warm = programs.get(WARM_VIEWER) ?? [];
    const first = (r) => r.firstVisibleMs ?? r.firstDrawnMs;
    const laidOut = (r) => r.laidOutMs ?? r.sizesReadMs;
    const blank = (r) => r.scroll?.blankFrames;
    const anchor = { first: medianOf(warm, first), laidOut: medianOf(warm, laidOut), scroll: medianOf(warm, perPage), blank: medianOf(warm, blank) };
    const aloneSizes = medianOf(alone, (r) => r.sizesReadMs);
    const alonePerPage = medianOf(alone, perPage);
    for (const [program, runs] of programs) {
      const { pages, ratio } = runs[0];
      const figures = { first: medianOf(runs, first), laidOut: medianOf(runs, laidOut), scroll: medianOf(runs, perPage), blank: medianOf(runs, blank) };
      printRow([
        program,
        pages,
        ratio,
        medianOf(runs, (r) => r.load).toFixed(1),
        seconds(figures.first),
        ratioTo(figures.first, anchor.first),
        seconds(figures.laidOut),
        ratioTo(figures.laidOut, anchor.laidOut),
        ratioTo(figures.laidOut, aloneSizes),
        seconds(medianOf(runs, (r) => r.pagesLoadedMs)),
        seconds(medianOf(runs, (r) => r.farJumpMs ?? r.farPageMs)),
        figures.scroll?.toFixed(0) ?? '—',
        ratioTo(figures.scroll, anchor.scroll),
        ratioTo(figures.scroll, alonePerPage),
        figures.blank ?? '—',
        figures.blank === null ? '—' : anchor.blank === 0 ? (figures.blank === 0 ? 'both 0' : '—') : ratioTo(figures.blank, anchor.blank),
        gib(medianOf(runs, (r) => r.total)),
      ]);
    }
  }
}

const binaries = options.binaries.map((binary) => resolve(binary));
const screen = await startScreen();
const alone = options.alone ? await startAloneServer() : null;
const withChromium = options.chromium && existsSync(CHROMIUM);
const results = [];
let viewerServer;
try {
  const source = await sourceDocument();
  viewerServer = withChromium ? await startViewerServer(await benchDocument(source, 1)) : null;
  console.log(`pages: ${source.path} (${source.pages} pages, repeated as needed)`);
  console.log('times count from the moment the bytes are in the page; memory is resident (peak)');
  console.log('scrolling: a screen at a time, each time until every page in the view shows its drawing (scroll-through.mjs)');
  if (options.chromium && !withChromium) console.log(`no ${CHROMIUM} (scripts/install-bench-deps.sh): no Chromium anchor`);
  console.log(`load average at the start: ${loadavg().map((load) => load.toFixed(2)).join(' ')}`);
  printHeader([
    'round',
    'program',
    'pages',
    'ratio',
    'load avg',
    'first page visible, s',
    'every page placed, s',
    'jump to middle drawn, s',
    'jump to last page but one drawn, s',
    'box placed there',
    'scroll, ms/page',
    'blank frames of all frames (of them, part of the view without a page laid out)',
    'web process peak, GiB',
    'program peak, GiB',
    'canvases holding pixels / pages',
    'note',
  ]);
  let view = EDITOR_VIEW;
  for (let round = 1; round <= options.rounds; round++) {
    for (const ratio of options.ratios) {
      for (const pages of options.sizes) {
        const pdf = await benchDocument(source, pages);
        const draw = options.scroll && pages <= options.scrollMaxPages;
        const runs = binaries.map((binary) => () => measure({ binary, pdf, pages, ratio }));
        if (alone) runs.push(() => measureAlone(alone, { pdf, pages, ratio, draw }));
        if (viewerServer) {
          for (const mode of ['warm', 'cold']) {
            runs.push(() => measureViewer(viewerServer, { pdf, pages, ratio, mode, scroll: draw, view }));
          }
        }
        for (const runOne of runs) {
          const result = Object.assign(await runOne(), { round });
          view = result.view ?? view;
          results.push(result);
          printRow(row(result));
        }
      }
    }
  }
  printMedians(results);
  console.log(`load average at the end: ${loadavg().map((load) => load.toFixed(2)).join(' ')}`);
} finally {
  alone?.close();
  viewerServer?.close();
  await screen.stop();
}
if (options.json) await writeFile(options.json, JSON.stringify(results, null, 2));
