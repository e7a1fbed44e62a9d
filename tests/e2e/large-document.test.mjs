// A 300-page document in the real window: every page laid out at once, pages
// drawn as they come into view, memory bounded while scrolling, and an
// annotation on a late page exported to that page; at pixel ratios 1 and 2,
// pages in view end up sharp without going blank on the way.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from './lib/app.mjs';
import { descendantPids, run } from './lib/processes.mjs';

const PAGE_COUNT = 300;
const PAGE_WIDTH_PT = 612;
const PAGE_HEIGHT_PT = 792;
// The window is 1200 CSS px wide: pages get the largest width, 1000 px.
const PAGE_WIDTH_PX = 1000;
const PAGE_HEIGHT_PX = (PAGE_WIDTH_PX * PAGE_HEIGHT_PT) / PAGE_WIDTH_PT;
const TARGET_PAGE = 250;
const NOTE = 'LateNote';
const GIB = 1024 ** 3;
// Every page drawn once and kept would take about 5 MB a page here; a bounded
// renderer stays far below this whatever the scrolling.
const WEB_PROCESS_LIMIT = 1.5 * GIB;
// Growth allowed from the first trip through the document to the second.
const SECOND_TRIP_GROWTH_LIMIT = 0.3 * GIB;
const DRAW_TIMEOUT_MS = 30000;
const PAGES_PER_CALL = 25;
const UPWARD_STRIDE = 10;

// Pages with a heading and a dark band, so that a drawn canvas is plainly not
// blank; vector shapes draw fast, which keeps 300 pages quick to scroll through.
function pagesPostScript(count) {
  const pages = [];
  for (let page = 1; page <= count; page++) {
    pages.push(`0.1 0.1 0.3 setrgbcolor 72 560 468 120 rectfill
/Helvetica-Bold findfont 28 scalefont setfont 72 720 moveto (Page ${page}) show
showpage`);
  }
  return ['%!PS', `<< /PageSize [${PAGE_WIDTH_PT} ${PAGE_HEIGHT_PT}] >> setpagedevice`, ...pages, ''].join('\n');
}

async function makeLargeDocument(dir, count = PAGE_COUNT) {
  const source = join(dir, `large-${count}.ps`);
  const path = join(dir, `large-${count}.pdf`);
  await writeFile(source, pagesPostScript(count));
  await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${path}`, source], {
    timeout: 120000,
  });
  return path;
}

// Runs in the page: installs the check that a canvas holds a drawn page. A
// copy scaled down to a small probe is read, which keeps checking cheap; the
// page's dark band covers over a tenth of it.
function installDrawnCheck() {
  const probe = document.createElement('canvas');
  probe.width = 100;
  probe.height = 130;
  const context = probe.getContext('2d', { willReadFrequently: true });
  window.__e2eCanvasDrawn = (canvas) => {
    if (canvas.width === 0 || canvas.height === 0) return false;
    context.clearRect(0, 0, probe.width, probe.height);
    context.drawImage(canvas, 0, 0, probe.width, probe.height);
    const { data } = context.getImageData(0, 0, probe.width, probe.height);
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 200 && data[i] < 100 && data[i + 1] < 100 && data[i + 2] < 100) dark += 1;
    }
    return dark > 500;
  };
}

// Runs in the page.
function pageDrawn(index) {
  return window.__e2eCanvasDrawn(document.querySelectorAll('#pages > .page canvas')[index]);
}

// Runs in the page: puts page `index`'s top at the top of the view.
function scrollToPage(index) {
  const page = document.querySelectorAll('#pages > .page')[index];
  document.getElementById('viewport').scrollTop = page.offsetTop;
}

// Runs in the page: brings each page of `indexes` in turn to the top of the
// view and waits until it and its `neighbours` pages either side (drawn with it,
// being within a screen of the view) hold drawn pages; returns the numbers of
// the pages that never did.
async function visitPages(indexes, neighbours, timeout) {
  const viewport = document.getElementById('viewport');
  const pages = [...document.querySelectorAll('#pages > .page')];
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const blank = new Set();
  for (const index of indexes) {
    viewport.scrollTop = pages[index].offsetTop;
    const near = pages.slice(Math.max(0, index - neighbours), index + neighbours + 1);
    // A finished drawing takes its page's place whole, so the canvas is looked up each time.
    const drawn = (page) => window.__e2eCanvasDrawn(page.querySelector('canvas'));
    const start = performance.now();
    while (!near.every(drawn) && performance.now() - start < timeout) await nextFrame();
    for (const page of near) {
      if (!drawn(page)) blank.add(pages.indexOf(page) + 1);
    }
  }
  return [...blank];
}

// Resident memory of the program's web process, now and at its peak so far.
async function webProcessMemory(app) {
  for (const pid of await descendantPids(await app.pid())) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    if (/^Name:\s+WebKitWebProces/m.test(status)) {
      const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
      return { rss: kib('VmRSS'), peak: kib('VmHWM') };
    }
  }
  throw new Error('no web process below the program');
}

// Visits the pages at `indexes` (see visitPages), a batch per call; returns the
// numbers of the pages left blank.
async function visitInBatches(app, indexes, neighbours) {
  const blank = [];
  for (let first = 0; first < indexes.length; first += PAGES_PER_CALL) {
    const batch = indexes.slice(first, first + PAGES_PER_CALL);
    blank.push(...(await app.eval(visitPages, batch, neighbours, DRAW_TIMEOUT_MS)));
  }
  return blank;
}

function wordsOnPage(pdf, page) {
  return run('pdftotext', ['-f', String(page), '-l', String(page), '-bbox', pdf, '-']);
}

describe('a 300-page document', () => {
  let app;
  let dir;
  let pdf;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-large-'));
    pdf = await makeLargeDocument(dir);
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: 120000 });
    await app.eval(installDrawnCheck);
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('opens with every page laid out and the first page drawn', async () => {
    const notice = await app.open(pdf);
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    const pages = await app.pages();
    assert.equal(pages.length, PAGE_COUNT);
    for (const [index, page] of pages.entries()) {
      assert.equal(page.width, PAGE_WIDTH_PX, `page ${index + 1} width`);
      assert.ok(Math.abs(page.height - PAGE_HEIGHT_PX) < 1e-6, `page ${index + 1} height ${page.height}`);
    }
    assert.equal(await app.eval(() => document.querySelectorAll('#pages > .page > .layer').length), PAGE_COUNT);
    assert.ok(await app.eval(pageDrawn, 0), 'the first page is drawn once the open is done');
    assert.equal(pages.at(-1).canvasWidth, 0, 'the last page holds no pixels yet');
  });

  test('a jump to page 250 draws it', async () => {
    await app.eval(scrollToPage, TARGET_PAGE - 1);
    await app.waitFor(pageDrawn, { args: [TARGET_PAGE - 1], timeout: DRAW_TIMEOUT_MS, message: 'page 250 to be drawn' });
    const drawnPages = await app.eval(() =>
      [...document.querySelectorAll('#pages > .page canvas')].flatMap((canvas, i) => (canvas.width > 0 ? [i + 1] : [])),
    );
    assert.ok(!drawnPages.includes(1), `page 1 has let go of its pixels (pages holding pixels: ${drawnPages})`);
  });

  test('a text placed on page 250 is exported onto page 250 where it was placed', async () => {
    await app.eval(scrollToPage, TARGET_PAGE - 1);
    const point = await app.eval((index) => {
      const box = document.querySelectorAll('#pages > .page')[index].getBoundingClientRect();
      return { x: box.left + 300, y: box.top + 200 };
    }, TARGET_PAGE - 1);
    const input = await app.input();
    await input.click(point, { button: 'right' });
    await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the context menu' });
    await app.click('.context-item[data-action="insert-text"]');
    await app.waitFor(() => document.querySelector('.annotation.text.editing'), { message: 'the new text' });
    await input.type(NOTE);
    const placed = await app.eval(() => {
      const text = document.querySelector('.annotation.text');
      const page = text.closest('.page');
      return {
        pageIndex: [...document.querySelectorAll('#pages > .page')].indexOf(page),
        left: text.offsetLeft,
        top: text.offsetTop,
        text: [...text.childNodes]
          .filter((node) => !node.classList?.contains('handle'))
          .map((node) => node.textContent)
          .join(''),
        fontSize: parseFloat(text.style.fontSize),
        layerWidth: text.parentElement.clientWidth,
        layerHeight: text.parentElement.clientHeight,
      };
    });
    assert.equal(placed.pageIndex, TARGET_PAGE - 1);
    assert.equal(placed.text, NOTE);

    const output = join(dir, 'large-completed.pdf');
    await app.queueDialogAnswers([output]);
    const notice = await app.nextNotice(() => app.click('#save-btn'), { timeout: 60000 });
    assert.equal(notice.text, 'Saved to large-completed.pdf');

    const words = await wordsOnPage(output, TARGET_PAGE);
    const word = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">LateNote<\/word>/.exec(words);
    assert.ok(word, 'the text is on page 250');
    const [xMin, yMin, yMax] = word.slice(1).map(Number);
    const left = (placed.left * PAGE_WIDTH_PT) / placed.layerWidth;
    const top = (placed.top * PAGE_HEIGHT_PT) / placed.layerHeight;
    const size = (placed.fontSize * PAGE_HEIGHT_PT) / placed.layerHeight;
    assert.ok(Math.abs(xMin - left) < 2, `left edge ${xMin} pt, placed at ${left} pt`);
    assert.ok(yMin >= top - 1 && yMax <= top + size * 1.25 + 1, `word from ${yMin} to ${yMax} pt, box from ${top} pt`);
    for (const page of [TARGET_PAGE - 1, TARGET_PAGE + 1]) {
      assert.ok(!(await wordsOnPage(output, page)).includes(NOTE), `page ${page} has no note`);
    }
    // The source's own streams draw warnings from qpdf; errors still fail the check.
    await run('qpdf', ['--check', '--warning-exit-0', output]);
  });

  test('a page coming into view shows its drawing whole, never blank or half drawn', async () => {
    const watched = await app.eval(watchPageUntilSharp, 150, PAGE_WIDTH_PX, DRAW_TIMEOUT_MS);
    assertShownWithoutBlank(watched, PAGE_WIDTH_PX, PAGE_WIDTH_PX);
  });

  test('scrolling end to end twice draws every page with bounded memory', async () => {
    // Every third page with its neighbours: every page of the document.
    const downwards = Array.from({ length: PAGE_COUNT / 3 }, (_, i) => 3 * i + 1);
    assert.deepEqual(await visitInBatches(app, downwards, 1), [], 'pages never drawn going down');
    const afterFirst = await webProcessMemory(app);

    // Back up in long strides, which keeps the test short on a busy machine.
    const upwards = Array.from({ length: PAGE_COUNT / UPWARD_STRIDE }, (_, i) => PAGE_COUNT - 1 - i * UPWARD_STRIDE);
    assert.deepEqual(await visitInBatches(app, upwards, 0), [], 'pages never drawn going up');
    const afterSecond = await webProcessMemory(app);

    assert.ok(afterSecond.peak < WEB_PROCESS_LIMIT, `web process peak ${afterSecond.peak} bytes`);
    assert.ok(
      afterSecond.rss - afterFirst.rss < SECOND_TRIP_GROWTH_LIMIT,
      `resident memory went from ${afterFirst.rss} to ${afterSecond.rss} bytes on the second trip`,
    );
    const painted = await app.eval(
      () => [...document.querySelectorAll('#pages > .page canvas')].filter((canvas) => canvas.width > 0).length,
    );
    assert.ok(painted <= 20, `${painted} canvases hold pixels`);
  });
});

// Runs in the page: scrolls page `index` to the top of the view and records
// its canvas, [width, drawn], each time the page shows another one, until it shows a drawing `sharpWidth`
// pixels wide or `timeout` passes. The records are taken before the engine
// paints again, so a canvas put in place blank is seen as blank.
async function watchPageUntilSharp(index, sharpWidth, timeout) {
  const viewport = document.getElementById('viewport');
  const page = document.querySelectorAll('#pages > .page')[index];
  const shownCanvas = () => page.querySelector('canvas');
  const shown = [];
  const record = () => shown.push([shownCanvas().width, window.__e2eCanvasDrawn(shownCanvas())]);
  const observer = new MutationObserver(record);
  observer.observe(page, { childList: true });
  const sharp = () => shownCanvas().width === sharpWidth && window.__e2eCanvasDrawn(shownCanvas());
  viewport.scrollTop = page.offsetTop;
  const start = performance.now();
  while (!sharp() && performance.now() - start < timeout) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  observer.disconnect();
  return { shown, final: [shownCanvas().width, window.__e2eCanvasDrawn(shownCanvas())] };
}

// A page that comes into view shows either its sharp drawing at once, or a
// quick one at one canvas pixel per CSS pixel first, which is put in place
// blank (the page was blank already) and drawn there; the sharp drawing then
// takes its place whole, so a page once shown never goes blank on the way.
function assertShownWithoutBlank({ shown, final }, cssWidth, sharpWidth) {
  assert.deepEqual(final, [sharpWidth, true], 'the page ends up drawn at full resolution');
  const expected = shown.length === 2 ? [[Math.floor(cssWidth), false]] : [];
  assert.deepEqual(shown, [...expected, [sharpWidth, true]]);
}

describe('a document on a screen of pixel ratio 2', () => {
  const PAGES = 40;
  let app;
  let dir;
  let pdf;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-dense-'));
    pdf = await makeLargeDocument(dir, PAGES);
    app = await startApp({ env: { GDK_SCALE: '2' } });
    await app.session.command('POST', '/timeouts', { script: 120000 });
    await app.eval(installDrawnCheck);
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('pages in view end up sharp, and a page once shown never goes blank on the way', async () => {
    assert.equal(await app.eval(() => window.devicePixelRatio), 2);
    const notice = await app.open(pdf);
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    // The test screen is too small for the whole window at this ratio, so the
    // page width comes from the page itself.
    const { cssWidth, canvasWidth } = await app.eval(() => {
      const page = document.querySelector('#pages > .page');
      return { cssWidth: parseFloat(page.style.width), canvasWidth: page.querySelector('canvas').width };
    });
    const sharpWidth = Math.floor(2 * cssWidth);
    assert.equal(canvasWidth, sharpWidth, 'the first page is drawn at full resolution once the open is done');
    assert.ok(await app.eval(pageDrawn, 0), 'the first page is drawn once the open is done');

    const watched = await app.eval(watchPageUntilSharp, 29, sharpWidth, DRAW_TIMEOUT_MS);
    assertShownWithoutBlank(watched, cssWidth, sharpWidth);
  });
});
