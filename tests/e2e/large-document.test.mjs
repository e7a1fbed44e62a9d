// Long documents in the real window: only the pages near the view laid out,
// pages drawn as they come into view, memory bounded while scrolling, and
// boxes on late pages, placed or from a project, exported to their pages; a
// file claiming 100,000 pages reached to its end; at pixel ratios 1 and 2,
// pages in view end up sharp without going blank on the way.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from './lib/app.mjs';
import { descendantPids, run } from './lib/processes.mjs';
import { CLAIMED_PAGES, manyPagesPdf, pdfFile } from './memory-bombs.mjs';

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

// Runs in the page: installs the look-ups of the pages of a document of
// `pageCount` pages of one size by number. Only pages near the view (and those
// holding boxes) are in the document.
function installPageHelpers(pageCount) {
  const viewport = document.getElementById('viewport');
  const column = document.getElementById('pages');
  const gap = 20;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  window.__e2ePage = (number) => document.querySelector(`#pages > .page[data-page-number="${number}"]`);
  // Brings page `number` to the top of the view (as near as the end of the
  // document allows), however far it is: to where the pages laid out say it
  // stands, then to the page itself once it is laid out. A column too tall
  // for the engine is squeezed into a shorter scroll range, over which short
  // scrolls move the view as far as they scroll and longer ones in proportion.
  window.__e2eGoToPage = async (number, timeout = 30000) => {
    const start = performance.now();
    for (;;) {
      const page = window.__e2ePage(number);
      const { scrollTop, clientHeight, scrollHeight } = viewport;
      const scrollEnd = scrollHeight - clientHeight;
      if (page && (Math.abs(scrollTop - page.offsetTop) < 1 || scrollTop >= scrollEnd - 1)) return;
      if (performance.now() - start > timeout) throw new Error(`page ${number} was never brought into view`);
      const known = page ?? document.querySelector('#pages > .page');
      const pitch = known.offsetHeight + gap;
      const target = known.offsetTop + (number - Number(known.dataset.pageNumber)) * pitch;
      const height = pageCount * pitch - gap;
      const squeezed = height > parseFloat(column.style.height) + 1;
      const short = 1.5 * clientHeight;
      if (!squeezed) {
        viewport.scrollTop = target;
      } else if (Math.abs(target - scrollTop) <= short || page) {
        viewport.scrollTop = scrollTop + Math.max(-short, Math.min(short, target - scrollTop));
      } else {
        const origin = column.offsetTop;
        viewport.scrollTop = (scrollEnd * ((number - 1) * pitch + origin)) / (height + 2 * origin - clientHeight);
      }
      await nextFrame();
    }
  };
}

// Runs in the page: whether page `number` is laid out and drawn.
function pageDrawn(number) {
  const page = window.__e2ePage(number);
  return page !== null && window.__e2eCanvasDrawn(page.querySelector('canvas'));
}

// Runs in the page: puts page `number`'s top at the top of the view.
function scrollToPage(number) {
  return window.__e2eGoToPage(number);
}

// Runs in the page: brings each page of `numbers` in turn to the top of the
// view and waits until it and its `neighbours` pages either side (drawn with it,
// being within a screen of the view) hold drawn pages; returns the numbers of
// the pages that never did.
async function visitPages(numbers, neighbours, pageCount, timeout) {
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const blank = new Set();
  for (const number of numbers) {
    await window.__e2eGoToPage(number, timeout);
    const near = [];
    for (let n = Math.max(1, number - neighbours); n <= Math.min(pageCount, number + neighbours); n++) near.push(n);
    // A finished drawing takes its page's place whole, so the canvas is looked up each time.
    const drawn = (n) => window.__e2ePage(n) !== null && window.__e2eCanvasDrawn(window.__e2ePage(n).querySelector('canvas'));
    const start = performance.now();
    while (!near.every(drawn) && performance.now() - start < timeout) await nextFrame();
    for (const n of near) {
      if (!drawn(n)) blank.add(n);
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
    blank.push(...(await app.eval(visitPages, batch, neighbours, PAGE_COUNT, DRAW_TIMEOUT_MS)));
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
    await app.eval(installPageHelpers, PAGE_COUNT);
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('opens with a place for every page, the pages near the view laid out and the first page drawn', async () => {
    const notice = await app.open(pdf);
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    const pages = await app.pages();
    assert.ok(pages.length > 0 && pages.length < 20, `${pages.length} pages laid out`);
    for (const [index, page] of pages.entries()) {
      assert.equal(page.width, PAGE_WIDTH_PX, `page ${index + 1} width`);
      assert.ok(Math.abs(page.height - PAGE_HEIGHT_PX) < 1e-6, `page ${index + 1} height ${page.height}`);
    }
    const columnHeight = await app.eval(() => parseFloat(document.getElementById('pages').style.height));
    assert.ok(Math.abs(columnHeight - (PAGE_COUNT * (PAGE_HEIGHT_PX + 20) - 20)) < 1e-3, `column ${columnHeight} px high`);
    assert.ok(await app.eval(pageDrawn, 1), 'the first page is drawn once the open is done');
  });

  test('a jump to page 250 draws it', async () => {
    await app.eval(scrollToPage, TARGET_PAGE);
    await app.waitFor(pageDrawn, { args: [TARGET_PAGE], timeout: DRAW_TIMEOUT_MS, message: 'page 250 to be drawn' });
    const laidOut = await app.eval(() => [...document.querySelectorAll('#pages > .page')].map((page) => Number(page.dataset.pageNumber)));
    assert.ok(!laidOut.includes(1), `page 1 is laid out no more (pages laid out: ${laidOut})`);
  });

  test('a text placed on page 250 is exported onto page 250 where it was placed', async () => {
    await app.eval(scrollToPage, TARGET_PAGE);
    const point = await app.eval((number) => {
      const box = window.__e2ePage(number).getBoundingClientRect();
      return { x: box.left + 300, y: box.top + 200 };
    }, TARGET_PAGE);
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
        pageIndex: Number(page.dataset.pageNumber) - 1,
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
    const watched = await app.eval(watchPageUntilSharp, 151, PAGE_WIDTH_PX, DRAW_TIMEOUT_MS);
    assertShownWithoutBlank(watched, PAGE_WIDTH_PX, PAGE_WIDTH_PX);
  });

  test('scrolling end to end twice draws every page with bounded memory', async () => {
    // Every third page with its neighbours: every page of the document.
    const downwards = Array.from({ length: PAGE_COUNT / 3 }, (_, i) => 3 * i + 2);
    assert.deepEqual(await visitInBatches(app, downwards, 1), [], 'pages never drawn going down');
    const afterFirst = await webProcessMemory(app);

    // Back up in long strides, which keeps the test short on a busy machine.
    const upwards = Array.from({ length: PAGE_COUNT / UPWARD_STRIDE }, (_, i) => PAGE_COUNT - i * UPWARD_STRIDE);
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

// Runs in the page: scrolls page `number` to the top of the view and records
// its canvas, [width, drawn], each time the page shows another one, until it shows a drawing `sharpWidth`
// pixels wide or `timeout` passes. The records are taken before the engine
// paints again, so a canvas put in place blank is seen as blank; the page is
// watched from the moment it is laid out, which comes before its size is
// read and so before any drawing.
async function watchPageUntilSharp(number, sharpWidth, timeout) {
  const shown = [];
  let page = null;
  const shownCanvas = () => page.querySelector('canvas');
  const record = () => shown.push([shownCanvas().width, window.__e2eCanvasDrawn(shownCanvas())]);
  const observer = new MutationObserver(record);
  const watch = () => {
    page = window.__e2ePage(number);
    if (page) observer.observe(page, { childList: true });
    return page !== null;
  };
  const appeared = new MutationObserver(() => watch() && appeared.disconnect());
  if (!watch()) appeared.observe(document.getElementById('pages'), { childList: true });
  const sharp = () => page !== null && shownCanvas().width === sharpWidth && window.__e2eCanvasDrawn(shownCanvas());
  const goTo = window.__e2eGoToPage(number, timeout);
  const start = performance.now();
  while (!sharp() && performance.now() - start < timeout) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  observer.disconnect();
  appeared.disconnect();
  await goTo;
  return { shown, final: page ? [shownCanvas().width, window.__e2eCanvasDrawn(shownCanvas())] : null };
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
    await app.eval(installPageHelpers, PAGES);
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
    assert.ok(await app.eval(pageDrawn, 1), 'the first page is drawn once the open is done');

    const watched = await app.eval(watchPageUntilSharp, 30, sharpWidth, DRAW_TIMEOUT_MS);
    assertShownWithoutBlank(watched, cssWidth, sharpWidth);
  });
});

const LONG_PAGE_COUNT = 1500;
const EARLY_PAGE = 4;
const LATE_PAGE = 1200;

// A 1,500-page document made here, each page its own: a dark band and its
// number. Every seventh page lies in landscape, so the pages read as the view
// comes near them correct the first page's size taken for them until then.
function longDocumentPdf(count) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let number = 1; number <= count; number++) {
    const [width, height] = number % 7 === 0 ? [792, 612] : [612, 792];
    const pageObject = objects.length + 1;
    kids.push(`${pageObject} 0 R`);
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents ${pageObject + 1} 0 R ` +
        '/Resources << /Font << /F1 3 0 R >> >> >>',
    );
    const content = `0.1 0.1 0.3 rg 72 ${height - 232} 468 120 re f 0 g BT /F1 28 Tf 72 ${height - 72} Td (Page ${number}) Tj ET`;
    objects.push(['', Buffer.from(content)]);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfFile(objects);
}

function textRecord(id, pageIndex, text) {
  return { type: 'text', id, pageIndex, text, fontSizePt: 14, color: '#000000', xPt: 100, topPt: 100 };
}

// Runs in the page: each text box's text and the number of the page it stands on.
function textBoxes() {
  return [...document.querySelectorAll('.annotation.text')].map((box) => ({
    text: box.firstChild.textContent,
    page: Number(box.closest('.page').dataset.pageNumber),
  }));
}

function wordOn(bboxText, word) {
  const found = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="[\\d.]+" yMax="[\\d.]+">${word}</word>`).exec(bboxText);
  return found && { xMin: Number(found[1]), yMin: Number(found[2]) };
}

// Right-clicks page `number` (in view) at `offset` from its corner and types `text` into a new text box.
async function placeText(app, number, offset, text) {
  const point = await app.eval(
    (pageNumber, { x, y }) => {
      const box = window.__e2ePage(pageNumber).getBoundingClientRect();
      return { x: box.left + x, y: box.top + y };
    },
    number,
    offset,
  );
  const input = await app.input();
  await input.click(point, { button: 'right' });
  await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the context menu' });
  await app.click('.context-item[data-action="insert-text"]');
  await app.waitFor(() => document.querySelector('.annotation.text.editing'), { message: 'the new text' });
  await input.type(text);
}

describe('a 1,500-page document', () => {
  let app;
  let dir;
  let pdf;
  let project;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-long-'));
    pdf = join(dir, 'long.pdf');
    const bytes = longDocumentPdf(LONG_PAGE_COUNT);
    await writeFile(pdf, bytes);
    project = join(dir, 'long.folvane');
    await writeFile(
      project,
      JSON.stringify({
        formatVersion: 1,
        appId: 'folvane-project',
        sourceName: 'long.pdf',
        pdfBase64: bytes.toString('base64'),
        annotations: [textRecord(1, EARLY_PAGE - 1, 'EarlyBox'), textRecord(2, LATE_PAGE - 1, 'LateBox')],
      }),
    );
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: 120000 });
    await app.eval(installDrawnCheck);
    await app.eval(installPageHelpers, LONG_PAGE_COUNT);
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('every page can be reached: the last one is drawn, landscape pages at their own size', async () => {
    const notice = await app.open(pdf);
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    await app.eval(scrollToPage, LONG_PAGE_COUNT);
    await app.waitFor(pageDrawn, { args: [LONG_PAGE_COUNT], timeout: DRAW_TIMEOUT_MS, message: 'page 1,500 to be drawn' });
    await app.eval(scrollToPage, 1400);
    await app.waitFor(pageDrawn, { args: [1400], timeout: DRAW_TIMEOUT_MS, message: 'page 1,400 to be drawn' });
    const sizes = await app.eval(() =>
      [1399, 1400].map((number) => {
        const page = window.__e2ePage(number);
        return [parseFloat(page.style.width), parseFloat(page.style.height)];
      }),
    );
    const expected = [
      [PAGE_WIDTH_PX, PAGE_HEIGHT_PX],
      [PAGE_WIDTH_PX, (PAGE_WIDTH_PX * 612) / 792],
    ];
    sizes.flat().forEach((size, i) => assert.ok(Math.abs(size - expected.flat()[i]) < 1e-3, `${sizes} px`));
  });

  test('a project with boxes on page 4 and page 1,200 opens and saves them onto their pages', async () => {
    const notice = await app.open(project);
    assert.equal(notice.text, 'Project loaded — 2 annotation(s) restored.');
    assert.deepEqual(await app.eval(textBoxes), [
      { text: 'EarlyBox', page: EARLY_PAGE },
      { text: 'LateBox', page: LATE_PAGE },
    ]);
    await app.eval(scrollToPage, LATE_PAGE);
    await app.waitFor(pageDrawn, { args: [LATE_PAGE], timeout: DRAW_TIMEOUT_MS, message: 'page 1,200 to be drawn' });
    // Page 4 keeps its box while far from the view.
    assert.deepEqual(await app.eval(textBoxes), [
      { text: 'EarlyBox', page: EARLY_PAGE },
      { text: 'LateBox', page: LATE_PAGE },
    ]);

    const output = join(dir, 'long-completed.pdf');
    await app.queueDialogAnswers([output]);
    const saved = await app.nextNotice(() => app.click('#save-btn'), { timeout: 120000 });
    assert.equal(saved.text, 'Saved to long-completed.pdf');
    for (const [page, word] of [[EARLY_PAGE, 'EarlyBox'], [LATE_PAGE, 'LateBox']]) {
      const found = wordOn(await wordsOnPage(output, page), word);
      assert.ok(found, `${word} is on page ${page}`);
      // Placed 100 pt from the page's left and top edges, 14 pt high.
      assert.ok(Math.abs(found.xMin - 100) < 2 && found.yMin >= 99 && found.yMin <= 100 + 14 * 1.25, `${word} at ${JSON.stringify(found)}`);
    }
    const late = await run('pdftotext', ['-f', String(LATE_PAGE), '-l', String(LATE_PAGE), output, '-']);
    assert.match(late, /Page 1200/);
    for (const page of [LATE_PAGE - 1, LATE_PAGE + 1, EARLY_PAGE + 1]) {
      assert.doesNotMatch(await wordsOnPage(output, page), /EarlyBox|LateBox/, `page ${page} holds no box`);
    }
    await run('qpdf', ['--check', output]);

    const savedProject = join(dir, 'long-again.folvane');
    await app.queueDialogAnswers([savedProject]);
    const savedNotice = await app.nextNotice(() => app.click('#save-project-btn'), { timeout: 120000 });
    assert.equal(savedNotice.text, 'Saved to long-again.folvane');
    const { annotations } = JSON.parse(await readFile(savedProject, 'utf8'));
    assert.deepEqual(
      annotations.map(({ pageIndex, text }) => [pageIndex, text]),
      [[EARLY_PAGE - 1, 'EarlyBox'], [LATE_PAGE - 1, 'LateBox']],
    );
    // Within a pixel: the box's place on screen is read in whole pixels.
    for (const { xPt, topPt } of annotations) {
      assert.ok(Math.abs(xPt - 100) < 0.7 && Math.abs(topPt - 100) < 0.7, `box at ${xPt}, ${topPt} pt`);
    }
  });
});

describe('a file claiming 100,000 pages', () => {
  let app;
  let dir;
  let pdf;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-claimed-'));
    pdf = await manyPagesPdf(dir);
    app = await startApp();
    await app.session.command('POST', '/timeouts', { script: 120000 });
    await app.eval(installPageHelpers, CLAIMED_PAGES);
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  test('has a place for every page, and a box can be placed on page 99,999', async () => {
    const notice = await app.open(pdf);
    assert.equal(notice.text, 'PDF loaded — add text or images, then Save As.');
    // 131 million px of pages, squeezed into what the engine lays out.
    const columnHeight = await app.eval(() => parseFloat(document.getElementById('pages').style.height));
    assert.equal(columnHeight, 30_000_000);

    const target = CLAIMED_PAGES - 1;
    await app.eval(scrollToPage, target);
    await app.waitFor((number) => window.__e2ePage(number)?.querySelector('canvas').width > 0, {
      args: [target],
      timeout: DRAW_TIMEOUT_MS,
      message: 'page 99,999 to be drawn',
    });
    await placeText(app, target, { x: 300, y: 200 }, 'FarNote');
    assert.deepEqual(await app.eval(textBoxes), [{ text: 'FarNote', page: target }]);
    const laidOut = await app.eval(() => document.querySelectorAll('#pages > .page').length);
    assert.ok(laidOut < 20, `${laidOut} pages laid out`);
  });
});
