// The editor in the real window: opening documents, placing, moving, resizing
// and deleting annotations, the context menu and the editor's keys, all through
// real pointer and keyboard input.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeSlowDocument } from './editor-fixtures.mjs';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { run } from './lib/processes.mjs';
import { xdotool } from './lib/x11.mjs';

const LOADED = 'PDF loaded — add text or images, then Save As.';
const IMAGE_TYPE_REFUSED = 'Only PNG and JPEG images are supported.';
const VIEWPORT_SIDE_PADDING = 48;
const MAX_PAGE_WIDTH = 1000;
const PAGE_GAP = 20;
const MENU_EDGE_MARGIN = 8;
const MIN_IMAGE_WIDTH = 24;
// The toolbar fields' values at start-up: size 16, colour #111111.
const DEFAULT_FONT_SIZE = '16px';
const DEFAULT_COLOR = 'rgb(17, 17, 17)';
const WHEEL_DOWN = 5;
// Longer than GTK's default double-click time of 400 ms.
const DOUBLE_CLICK_QUIET_MS = 500;

// The first baseline's depth below a text box's top, and Helvetica's ascender,
// from which poppler boxes a word, as multiples of the font size.
const BASELINE_RATIO = 0.9;
const HELVETICA_ASCENT = 0.718;

// The words pdftotext finds on page `page` (1-based), each with its box in
// points from the page's top-left corner.
async function pdfWords(pdf, page) {
  const html = await run('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), pdf, '-']);
  return [...html.matchAll(/<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="[\d.-]+" yMax="[\d.-]+">(.*?)<\/word>/g)].map(
    ([, xMin, yMin, text]) => ({ text, xMin: Number(xMin), yMin: Number(yMin) }),
  );
}

// ------------------------------------------------------------ page-side probes

// Runs in the page: every annotation as the DOM shows it, in document order.
function annotationsShown() {
  const px = (value) => (value === '' ? null : parseFloat(value));
  return [...document.querySelectorAll('.annotation')].map((el) => ({
    kind: el.classList.contains('text') ? 'text' : 'image',
    page: Number(el.closest('.page').dataset.pageNumber) - 1,
    inLayer: el.parentElement.classList.contains('layer'),
    left: px(el.style.left),
    top: px(el.style.top),
    width: px(el.style.width),
    height: px(el.style.height),
    fontSize: el.style.fontSize || null,
    color: el.style.color || null,
    text: [...el.childNodes]
      .filter((node) => !(node instanceof Element && node.classList.contains('handle')))
      .map((node) => node.textContent)
      .join(''),
    selected: el.classList.contains('selected'),
    editing: el.classList.contains('editing'),
    focused: document.activeElement === el,
  }));
}

// Runs in the page: keeps the time of the last pointer press.
function installPressClock() {
  window.__e2eLastPress = 0;
  window.addEventListener('pointerdown', () => (window.__e2eLastPress = performance.now()), true);
}

// Runs in the page: scrolls the viewport so that the point (x, y) of page
// `index`'s layer sits mid-view, lets the scroll's events pass, and returns the
// point in window coordinates.
async function pointOnPage(index, x, y) {
  const viewport = document.getElementById('viewport');
  const layer = document.querySelector(`#pages > .page[data-page-number="${index + 1}"] .layer`);
  const view = viewport.getBoundingClientRect();
  viewport.scrollTop += layer.getBoundingClientRect().top + y - (view.top + viewport.clientHeight / 2);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = layer.getBoundingClientRect();
  return { x: box.left + x, y: box.top + y };
}

// Runs in the page: the middle of the part of the first page layer in view, as
// a window point; nothing scrolls.
function visibleLayerPoint() {
  const view = document.getElementById('viewport').getBoundingClientRect();
  for (const layer of document.querySelectorAll('.layer')) {
    const box = layer.getBoundingClientRect();
    const top = Math.max(box.top, view.top);
    const bottom = Math.min(box.bottom, view.bottom);
    if (bottom - top > 40) return { x: Math.round(box.left + box.width / 3), y: Math.round((top + bottom) / 2) };
  }
  throw new Error('no page in view');
}

// Runs in the page: scrolls the viewport to `top` and lets the scroll's events pass.
async function scrollViewportTo(top) {
  document.getElementById('viewport').scrollTop = top;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// Runs in the page: a window point as an offset within page `index`'s layer.
function offsetOnPage(index, point) {
  const box = document.querySelector(`#pages > .page[data-page-number="${index + 1}"] .layer`).getBoundingClientRect();
  return { left: point.x - box.left, top: point.y - box.top };
}

// Runs in the page: the box of the first element matching `selector`.
function boxOf(selector) {
  const box = document.querySelector(selector).getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height };
}

// Runs in the page: the text shown on top at the middle of the text box that
// holds `word`, scrolled into view first; null when no text box is there.
async function textOnTopOf(word) {
  const textOf = (el) =>
    [...el.childNodes].filter((node) => !(node instanceof Element && node.classList.contains('handle'))).map((node) => node.textContent).join('');
  const el = [...document.querySelectorAll('.annotation.text')].find((box) => textOf(box) === word);
  el.scrollIntoView({ block: 'center' });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = el.getBoundingClientRect();
  const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('.annotation.text');
  return top ? textOf(top) : null;
}

// Runs in the page: the context menu's state.
function menuShown() {
  const menu = document.getElementById('context-menu');
  return {
    shown: !menu.hidden && getComputedStyle(menu).display !== 'none',
    left: parseFloat(menu.style.left),
    top: parseFloat(menu.style.top),
    width: menu.offsetWidth,
    height: menu.offsetHeight,
  };
}

// ------------------------------------------------------------------ the tests

// Pixels of the view below `top` that differ between two screenshots by more
// than 2 % of the range, leaving out the right edge where the overlay
// scrollbar comes and goes (ImageMagick's compare, which exits 1 when they
// differ at all).
function differingPixels(first, second, top) {
  const region = (file) => `${file}[1180x${850 - top}+0+${top}]`;
  const args = ['-metric', 'AE', '-fuzz', '2%', region(first), region(second), 'null:'];
  const { status, stderr } = spawnSync('compare', args, { encoding: 'utf8' });
  assert.ok(status === 0 || status === 1, `compare failed: ${stderr}`);
  return Number(stderr.trim());
}

// Runs in the page: replaces the style sheet's page shadow with `css`, or
// restores it when `css` is null.
function overridePageShadow(css) {
  document.getElementById('e2e-shadow')?.remove();
  if (css === null) return;
  const style = document.createElement('style');
  style.id = 'e2e-shadow';
  style.textContent = css;
  document.head.append(style);
}

describe('the editor in the real window', () => {
  let app;
  let files;
  let slow;

  before(async () => {
    files = await fixtures();
    slow = await makeSlowDocument(files.dir);
    app = await startApp();
    await app.eval(installPressClock);
  });
  after(() => app?.close());

  const annotations = () => app.eval(annotationsShown);
  const menu = () => app.eval(menuShown);
  const input = () => app.input();

  // The driver's snapshot can lag the page by a frame: let two frames pass first.
  async function screenshot(name) {
    await app.eval(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    return app.screenshot(name);
  }

  // Every notice shown since recording began (hiding a notice is not one).
  async function shownNotices() {
    return (await app.noticeLog()).filter((entry) => entry.className.split(' ').includes('show'));
  }

  async function openDocument(path) {
    const notice = await app.open(path);
    assert.equal(notice.text, LOADED);
  }

  // A real click at point (x, y) of page `index`'s layer; resolves to the
  // offset within the layer where the page saw the press.
  async function clickOnPage(index, x, y, options) {
    const seen = await (await input()).click(await app.eval(pointOnPage, index, x, y), options);
    return app.eval(offsetOnPage, index, seen);
  }

  // GTK may pair the first press of a double-click with a press made within its
  // double-click time before, and then count the second as a single click; so
  // the pair starts only after that long without a press, the pointer already there.
  async function doubleClick(point) {
    const [x, y] = await (await input()).toScreen(point);
    await xdotool(app.display, 'mousemove', x, y);
    await app.waitFor((quiet) => performance.now() - window.__e2eLastPress > quiet, {
      args: [DOUBLE_CLICK_QUIET_MS],
      message: 'a pause after the last press',
    });
    await xdotool(app.display, 'click', '--repeat', '2', '--delay', '60', '1');
  }

  // + Image with `path` chosen; resolves once the image has its default size.
  async function insertImageFromToolbar(path) {
    const count = (await annotations()).length;
    await app.click('#add-image-btn');
    await app.chooseFile(path);
    await app.waitFor((n) => document.querySelectorAll('.annotation.image')[n]?.style.width, {
      args: [count],
      message: 'the image to get its size',
    });
  }

  // Ends the editing of a text by a press on the toolbar's blank brand label:
  // the text loses focus and stays selected.
  async function pressOnToolbar() {
    await app.click('.brand');
  }

  describe('opening documents', () => {
    test('pages of mixed sizes, one turned a quarter, all get the fit width and their own shape', async () => {
      await openDocument(files.multiPage.path);
      const clientWidth = await app.eval(() => document.getElementById('viewport').clientWidth);
      const fitWidth = Math.min(clientWidth - VIEWPORT_SIDE_PADDING, MAX_PAGE_WIDTH);
      const pages = await app.allPages();
      assert.equal(pages.length, files.multiPage.pages.length);
      assert.equal(await app.eval(() => document.getElementById('doc-name').textContent), 'multi-page.pdf');

      files.multiPage.pages.forEach(({ pw, ph }, i) => {
        assert.equal(pages[i].width, fitWidth, `page ${i + 1} width`);
        const expectedHeight = (fitWidth * ph) / pw;
        const message = `page ${i + 1}: ${pages[i].height} ≠ ${expectedHeight}`;
        assert.ok(Math.abs(pages[i].height - expectedHeight) < 0.01, message);
      });
      assert.ok(pages[2].height < pages[2].width, 'the page turned a quarter is laid out by its turned width');
      assert.ok(pages[3].height < pages[0].height, 'the landscape page is shorter than the portrait one');

      const layout = await app.eval(() => {
        const pageEls = [...document.querySelectorAll('#pages > .page')];
        const viewport = document.getElementById('viewport').getBoundingClientRect();
        return pageEls.map((page) => {
          const box = page.getBoundingClientRect();
          const layer = page.querySelector('.layer');
          return {
            top: box.top,
            bottom: box.bottom,
            marginLeft: box.left - viewport.left,
            marginRight: viewport.right - box.right,
            layer: [layer.clientWidth, layer.clientHeight],
            page: [page.clientWidth, page.clientHeight],
          };
        });
      });
      layout.forEach((page, i) => {
        assert.deepEqual(page.layer, page.page, `page ${i + 1}'s layer covers the page`);
        assert.ok(Math.abs(page.marginLeft - page.marginRight) <= 1, `page ${i + 1} is centred`);
        if (i > 0) assert.ok(Math.abs(page.top - layout[i - 1].bottom - PAGE_GAP) < 1, `gap above page ${i + 1}`);
      });
    });

    test('pages cast the shadow 0 2px 10px #0000002e, drawn once and laid around each page', async () => {
      await openDocument(files.multiPage.path);
      const drawnOnce = await screenshot('page-shadow-drawn-once');
      await app.eval(overridePageShadow, '.page { box-shadow: 0 2px 10px #0000002e } .page::before { display: none }');
      const blurredByTheEngine = await screenshot('page-shadow-box-shadow');
      await app.eval(overridePageShadow, '.page::before { display: none }');
      const none = await screenshot('page-shadow-none');
      await app.eval(overridePageShadow, null);
      const top = await app.eval(() => Math.ceil(document.getElementById('viewport').getBoundingClientRect().top));
      assert.equal(differingPixels(drawnOnce, blurredByTheEngine, top), 0, 'the same look as the CSS shadow');
      assert.ok(differingPixels(drawnOnce, none, top) > 1000, 'a shadow is there at all');
    });

    test('every page gets a canvas at device resolution once it is in view', async () => {
      await openDocument(files.multiPage.path);
      const ratio = await app.eval(() => window.devicePixelRatio || 1);
      const pages = await app.pages();
      for (const [i, page] of pages.entries()) {
        await app.eval(pointOnPage, i, 0, 0);
        const size = [Math.floor(page.width * ratio), Math.floor(page.height * ratio)];
        await app.waitFor(
          (index, [width, height]) => {
            const canvas = document.querySelectorAll('#pages > .page canvas')[index];
            return canvas.width === width && canvas.height === height;
          },
          { args: [i, size], timeout: 20000, message: `page ${i + 1}'s canvas to be ${size.join(' × ')}` },
        );
      }
    });

    test('a PDF with no pages opens, enables the controls, and leaves + Text nothing to place on', async () => {
      await openDocument(files.zeroPages.path);
      const shown = await app.eval(() => ({
        pages: document.querySelectorAll('#pages > .page').length,
        docName: document.getElementById('doc-name').textContent,
        emptyState: getComputedStyle(document.getElementById('empty-state')).display,
        disabled: ['add-text-btn', 'add-image-btn', 'font-size', 'text-color', 'save-project-btn', 'save-btn'].filter(
          (id) => document.getElementById(id).disabled,
        ),
      }));
      assert.deepEqual(shown, { pages: 0, docName: 'zero-pages.pdf', emptyState: 'none', disabled: [] });

      const noticesBefore = (await shownNotices()).length;
      await app.click('#add-text-btn');
      assert.deepEqual(await annotations(), []);
      assert.equal((await shownNotices()).length, noticesBefore, 'nothing is reported');
    });

    test('a second Open while an earlier document is still opening starts nothing', async () => {
      await openDocument(files.multiPage.path);
      const noticesBefore = (await app.noticeLog()).length;
      const dialogsBefore = (await app.dialogLog()).length;
      await app.queueDialogAnswers([slow.path]);
      await app.click('#open-btn');
      await app.waitFor(() => document.querySelectorAll('#pages > .page').length > 0, {
        timeout: 20000,
        message: 'the slow document to show its first page',
      });
      // Pressed in the page in the same task as the check that the open still runs.
      const pressedWhileOpening = await app.eval(() => {
        const opening = document.getElementById('open-btn').getAttribute('aria-disabled') === 'true';
        document.getElementById('open-btn').click();
        return opening;
      });
      assert.equal(pressedWhileOpening, true, 'the slow document is still opening');
      const notice = await app.waitFor(
        (from) => window.__e2eNotices.slice(from).find((entry) => entry.className.split(' ').includes('show')),
        { args: [noticesBefore], timeout: 60000, message: 'the slow document\'s notice' },
      );
      assert.equal(notice.text, LOADED);
      assert.equal((await app.dialogLog()).length, dialogsBefore + 1, 'one open dialog');
      assert.equal(await app.eval(() => document.getElementById('doc-name').textContent), 'slow.pdf');
      assert.equal((await app.allPages()).length, slow.pageCount);
    });

    test('a document opened while the window is hidden is drawn all the same', async () => {
      // A hidden window makes no animation frames: drawing must not wait for one.
      const windowId = await app.mainWindow();
      await xdotool(app.display, 'windowunmap', '--sync', windowId);
      try {
        await app.waitFor(() => document.visibilityState === 'hidden', { message: 'the page to be hidden' });
        await app.queueDialogAnswers([files.multiPage.path]);
        const notice = await app.nextNotice(() => app.eval(() => document.getElementById('open-btn').click()));
        assert.equal(notice.text, LOADED);
        const drawnWidth = await app.eval(() => document.querySelector('#pages > .page canvas').width);
        assert.ok(drawnWidth > 0, 'the first page is drawn');
      } finally {
        await xdotool(app.display, 'windowmap', '--sync', windowId);
        await app.waitFor(() => document.visibilityState === 'visible', { message: 'the page to be shown again' });
      }
    });
  });

  describe('annotations', () => {
    test('+ Text puts an editing text at 40, 40 on the page nearest the centre, and typing replaces it', async () => {
      await openDocument(files.multiPage.path);
      const pages = await app.pages();
      await app.eval(pointOnPage, 2, pages[2].width / 2, pages[2].height / 2);
      await app.click('#add-text-btn');
      assert.deepEqual(await annotations(), [
        {
          kind: 'text', page: 2, inLayer: true, left: 40, top: 40, width: null, height: null,
          fontSize: DEFAULT_FONT_SIZE, color: DEFAULT_COLOR, text: 'Type here',
          selected: true, editing: true, focused: true,
        },
      ]);
      assert.equal(await app.eval(() => String(window.getSelection())), 'Type here');

      await (await input()).type('Hello, world');
      const [typed] = await annotations();
      assert.equal(typed.text, 'Hello, world');
      await screenshot('editor-editing-text');

      await pressOnToolbar();
      assert.deepEqual(
        (({ selected, editing, focused }) => ({ selected, editing, focused }))((await annotations())[0]),
        { selected: true, editing: false, focused: false },
        'losing focus ends editing, not the selection',
      );
      await screenshot('editor-selected-text');

      const word = await app.eval(boxOf, '.annotation.text');
      await doubleClick({ x: word.left + 4, y: word.top + word.height / 2 });
      await app.waitFor(() => document.querySelector('.annotation.text.editing') === document.activeElement, {
        message: 'a double-click to start editing',
      });
    });

    test('"Insert text here" on page 3 puts the text where the right-click was', async () => {
      await openDocument(files.multiPage.path);
      const pressed = await clickOnPage(2, 100, 50, { button: 'right' });
      assert.ok(Math.abs(pressed.left - 100) <= 1 && Math.abs(pressed.top - 50) <= 1, JSON.stringify(pressed));
      const shown = await menu();
      assert.equal(shown.shown, true);

      await app.click('[data-action="insert-text"]');
      assert.equal((await menu()).shown, false);
      const [text] = await annotations();
      assert.deepEqual(
        { page: text.page, left: text.left, top: text.top, editing: text.editing, selected: text.selected },
        { page: 2, left: pressed.left, top: pressed.top, editing: true, selected: true },
      );
      await (await input()).type('At the point');
      assert.equal((await annotations())[0].text, 'At the point');
    });

    test('+ Image inserts the chosen PNG or JPEG at 40, 40 at its default size, the same file twice too', async () => {
      await openDocument(files.multiPage.path);
      const layerWidth = await app.eval(() => document.querySelector('.layer').clientWidth);
      const width = Math.min(220, 0.5 * layerWidth);
      const height = width / (files.png.width / files.png.height);

      await insertImageFromToolbar(files.png.path);
      await screenshot('editor-selected-image');
      await insertImageFromToolbar(files.png.path);
      await insertImageFromToolbar(files.jpeg.path);
      const images = await annotations();
      assert.equal(images.length, 3);
      for (const image of images) {
        const { kind, page, left, top } = image;
        assert.deepEqual(
          { kind, page, left, top, width: image.width, height: image.height },
          { kind: 'image', page: 0, left: 40, top: 40, width, height },
        );
      }
      assert.deepEqual(
        images.map((image) => [image.selected, image.editing]),
        [[false, false], [false, false], [true, false]],
        'only the last one is selected, none editing',
      );
    });

    test('an image that is neither PNG nor JPEG is refused with a notice', async () => {
      await openDocument(files.multiPage.path);
      const notice = await app.nextNotice(async () => {
        await app.click('#add-image-btn');
        await app.chooseFile(files.gif.path);
      });
      assert.deepEqual(
        { text: notice.text, className: notice.className },
        { text: IMAGE_TYPE_REFUSED, className: 'status show error' },
      );
      assert.deepEqual(await annotations(), []);
    });

    test('"Insert image here…" puts it at the right-clicked point; right-clicked, it takes a text', async () => {
      await openDocument(files.multiPage.path);
      const pressed = await clickOnPage(1, 150, 120, { button: 'right' });
      await app.click('[data-action="insert-image"]');
      await app.chooseFile(files.png.path);
      await app.waitFor(() => document.querySelector('.annotation.image')?.style.width, { message: 'the image' });
      const [image] = await annotations();
      assert.deepEqual({ page: image.page, left: image.left, top: image.top }, { page: 1, ...pressed });

      const onImage = await clickOnPage(1, pressed.left + 30, pressed.top + 20, { button: 'right' });
      await app.click('[data-action="insert-text"]');
      const text = (await annotations()).find((annotation) => annotation.kind === 'text');
      assert.deepEqual({ page: text.page, left: text.left, top: text.top }, { page: 1, ...onImage });
    });

    test('dragging moves an annotation by the pointer\'s travel; dropped off its page it comes back onto it', async (t) => {
      const kinds = [
        {
          kind: 'image',
          create: () => insertImageFromToolbar(files.png.path),
        },
        {
          kind: 'text',
          create: async () => {
            await app.click('#add-text-btn');
            await (await input()).type('Drag me');
            // A press on the page's blank area ends editing and the selection.
            await clickOnPage(0, 600, 300);
          },
        },
      ];
      for (const { kind, create } of kinds) {
        await t.test(kind, async () => {
          await openDocument(files.multiPage.path);
          await create();
          await app.eval(pointOnPage, 0, 60, 60);
          const start = await app.eval(boxOf, '.annotation');
          const from = { x: start.left + 10, y: start.top + 8 };
          const path = [
            { x: from.x + 15, y: from.y + 5 },
            { x: from.x + 70, y: from.y + 40 },
            { x: from.x + 90, y: from.y + 55 },
          ];
          const { down, up } = await (await input()).drag(from, path);
          let [moved] = await annotations();
          const { left, top, selected, editing, focused } = moved;
          assert.deepEqual(
            { left, top, selected, editing, focused },
            { left: 40 + up.x - down.x, top: 40 + up.y - down.y, selected: true, editing: false, focused: false },
          );

          // Dropped with its centre left of the page, it comes back until its
          // centre is on the page's left edge, on its own layer.
          const layer = await app.eval(boxOf, '.layer');
          const now = await app.eval(boxOf, '.annotation');
          // Held by its right part, clear of the handles, and dropped wholly left of the page.
          const grab = { x: now.right - 30, y: now.top + 15 };
          const offPage = [{ x: grab.x - 50, y: grab.y }, { x: layer.left - 25, y: grab.y + 10 }];
          await (await input()).drag(grab, offPage);
          [moved] = await annotations();
          const box = await app.eval(boxOf, '.annotation');
          assert.ok(Math.abs(box.left + box.width / 2 - layer.left) < 0.01, `centre ${box.left + box.width / 2}, edge ${layer.left}`);
          assert.deepEqual({ page: moved.page, inLayer: moved.inLayer }, { page: 0, inLayer: true });
        });
      }
    });

    test('a text dragged from page 1 onto page 2 stays in sight, moves onto page 2 and is exported there', async () => {
      await openDocument(files.multiPage.path);
      const pages = await app.pages();
      await clickOnPage(0, 200, pages[0].height - 60, { button: 'right' });
      await app.click('[data-action="insert-text"]');
      const keys = await input();
      await keys.type('MovedDown');
      await pressOnToolbar();

      // Held over page 2: the box, not page 2's canvas, is what the pointer is over.
      const start = await app.eval(boxOf, '.annotation');
      const grab = { x: start.left + 10, y: start.top + start.height / 2 };
      const [x, y] = await keys.toScreen(grab);
      await xdotool(app.display, 'mousemove', x, y, 'mousedown', 1, 'mousemove', x, y + 100, 'mousemove', x, y + 200);
      let held;
      try {
        await app.waitFor((top) => document.querySelector('.annotation').getBoundingClientRect().top > top + 150, {
          args: [start.top],
          message: 'the box to follow the pointer',
        });
        held = await app.eval(() => {
          const el = document.querySelector('.annotation');
          const box = el.getBoundingClientRect();
          const page2 = document.querySelector('#pages > .page[data-page-number="2"]').getBoundingClientRect();
          const centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
          return {
            overPage2: centre.y > page2.top && centre.y < page2.bottom,
            inSight: document.elementFromPoint(centre.x, centre.y)?.closest('.annotation') === el,
            box: { left: box.left, top: box.top },
          };
        });
        assert.deepEqual({ overPage2: held.overPage2, inSight: held.inSight }, { overPage2: true, inSight: true });
      } finally {
        // Released whatever happened, so that no later test starts with the button down.
        await xdotool(app.display, 'mouseup', 1);
      }
      await app.waitFor(() => document.querySelector('.annotation').closest('.page').dataset.pageNumber === '2', {
        message: 'the box to move onto page 2',
      });

      const [moved] = await annotations();
      const dropped = await app.eval(boxOf, '.annotation');
      assert.deepEqual(
        { page: moved.page, inLayer: moved.inLayer, selected: moved.selected, text: moved.text },
        { page: 1, inLayer: true, selected: true, text: 'MovedDown' },
      );
      assert.ok(Math.abs(dropped.left - held.box.left) < 0.01 && Math.abs(dropped.top - held.box.top) < 0.01, 'it stays where it was dropped');

      const output = join(files.dir, 'moved-down.pdf');
      await app.queueDialogAnswers([output]);
      assert.equal((await app.nextNotice(() => app.click('#save-btn'))).text, 'Saved to moved-down.pdf');
      const layer = await app.eval(() => {
        const el = document.querySelector('.annotation');
        return { width: el.parentElement.clientWidth, height: el.parentElement.clientHeight, left: el.offsetLeft, top: el.offsetTop };
      });
      const { pw, ph } = files.multiPage.pages[1];
      const size = (16 * ph) / layer.height;
      const expected = {
        xMin: (layer.left * pw) / layer.width,
        yMin: (layer.top * ph) / layer.height + size * (BASELINE_RATIO - HELVETICA_ASCENT),
      };
      const words = await pdfWords(output, 2);
      const word = words.find((candidate) => candidate.text === 'MovedDown');
      assert.ok(word, `MovedDown is on page 2: ${JSON.stringify(words)}`);
      for (const side of ['xMin', 'yMin']) {
        assert.ok(Math.abs(word[side] - expected[side]) < 1, `${side} ${word[side]}, expected ${expected[side]}`);
      }
      assert.ok(!(await pdfWords(output, 1)).some((candidate) => candidate.text === 'MovedDown'), 'and not on page 1');
    });

    test('a text dragged onto another page goes on top there: on screen, in the export and reopened', async () => {
      await openDocument(files.multiPage.path);
      const pages = await app.pages();
      const keys = await input();
      // AAAA is made first, so that it would be under BBBB in creation order.
      for (const [index, y, word] of [[0, pages[0].height - 60, 'AAAA'], [1, 100, 'BBBB']]) {
        await clickOnPage(index, 200, y, { button: 'right' });
        await app.click('[data-action="insert-text"]');
        await keys.type(word);
        await pressOnToolbar();
      }
      const [moving, staying] = await app.eval(() =>
        [...document.querySelectorAll('.annotation.text')].map((el) => {
          const box = el.getBoundingClientRect();
          return { left: box.left, top: box.top, centre: { x: box.left + box.width / 2, y: box.top + box.height / 2 } };
        }),
      );
      const grab = { x: moving.left + 10, y: moving.centre.y };
      const shift = { x: staying.centre.x - moving.centre.x, y: staying.centre.y - moving.centre.y };
      const drop = { x: grab.x + shift.x, y: grab.y + shift.y };
      await keys.drag(grab, [{ x: grab.x + shift.x / 2, y: grab.y + shift.y / 2 }, drop]);
      const onPage2 = await annotations();
      assert.deepEqual(onPage2.map(({ text, page }) => ({ text, page })), [
        { text: 'BBBB', page: 1 },
        { text: 'AAAA', page: 1 },
      ], 'AAAA last on page 2');
      assert.equal(await app.eval(textOnTopOf, 'BBBB'), 'AAAA', 'on screen');

      // The PDF paints in the order of its content: AAAA after BBBB.
      const output = join(files.dir, 'stacked.pdf');
      await app.queueDialogAnswers([output]);
      assert.equal((await app.nextNotice(() => app.click('#save-btn'))).text, 'Saved to stacked.pdf');
      const painted = await run('pdftotext', ['-raw', '-f', '2', '-l', '2', output, '-']);
      assert.match(painted, /BBBB[\s\S]*AAAA/, `in the export: ${JSON.stringify(painted)}`);

      const project = join(files.dir, 'stacked.folvane');
      await app.queueDialogAnswers([project]);
      assert.equal((await app.nextNotice(() => app.click('#save-project-btn'))).text, 'Saved to stacked.folvane');
      assert.equal((await app.open(project)).text, 'Project loaded — 2 annotation(s) restored.');
      assert.equal(await app.eval(textOnTopOf, 'BBBB'), 'AAAA', 'reopened');
    });

    test('the resize handle scales an image with its aspect and stops at 24 px wide', async () => {
      await openDocument(files.multiPage.path);
      await insertImageFromToolbar(files.png.path);
      const aspect = files.png.width / files.png.height;
      const [before] = await annotations();

      const handle = await app.eval(boxOf, '.annotation.selected .handle.resize');
      const grab = { x: handle.left + handle.width / 2, y: handle.top + handle.height / 2 };
      const outAndAbout = [{ x: grab.x + 40, y: grab.y + 30 }, { x: grab.x + 80, y: grab.y - 20 }];
      const wider = await (await input()).drag(grab, outAndAbout);
      let [image] = await annotations();
      const widened = before.width + wider.up.x - wider.down.x;
      assert.deepEqual([image.width, image.height], [widened, widened / aspect], 'only horizontal travel counts');

      const grown = await app.eval(boxOf, '.annotation.selected .handle.resize');
      const grab2 = { x: grown.left + grown.width / 2, y: grown.top + grown.height / 2 };
      await (await input()).drag(grab2, [{ x: grab2.x - 100, y: grab2.y }, { x: grab2.x - widened - 60, y: grab2.y }]);
      [image] = await annotations();
      assert.deepEqual(
        { width: image.width, height: image.height, left: image.left, top: image.top },
        { width: MIN_IMAGE_WIDTH, height: MIN_IMAGE_WIDTH / aspect, left: before.left, top: before.top },
      );
    });

    test('the delete handle removes a text being edited and a selected image', async (t) => {
      await openDocument(files.multiPage.path);
      const kinds = [
        { kind: 'image', create: () => insertImageFromToolbar(files.png.path) },
        { kind: 'text', create: () => app.click('#add-text-btn') },
      ];
      for (const { kind, create } of kinds) {
        await t.test(kind, async () => {
          await create();
          const before = await annotations();
          await app.click(`.annotation.${kind}.selected .handle.delete`);
          const after = await annotations();
          assert.equal(after.length, before.length - 1);
          assert.ok(after.every((annotation) => annotation.kind !== kind));
        });
      }
    });

    test('Delete and Backspace edit a text being edited, and remove a selection that is not', async () => {
      await openDocument(files.multiPage.path);
      const keys = await input();
      await app.click('#add-text-btn');
      await keys.type('Hello');
      await keys.keys('BackSpace', 'Delete');
      let [text] = await annotations();
      assert.deepEqual([text.text, text.editing], ['Hell', true], 'the keys went to the text');

      await pressOnToolbar();
      [text] = await annotations();
      assert.deepEqual([text.selected, text.editing, text.focused], [true, false, false]);
      await keys.keys('Delete');
      assert.deepEqual(await annotations(), []);

      await insertImageFromToolbar(files.png.path);
      await keys.keys('BackSpace');
      assert.deepEqual(await annotations(), []);
    });

    test('a press on another annotation ends the editing of a text, so Delete removes the pressed one', async (t) => {
      const others = [
        { kind: 'image', create: () => insertImageFromToolbar(files.png.path) },
        {
          kind: 'text',
          create: async () => {
            await app.click('#add-text-btn');
            await (await input()).type('Other');
            await pressOnToolbar();
          },
        },
      ];
      for (const { kind, create } of others) {
        await t.test(kind, async () => {
          await openDocument(files.multiPage.path);
          const keys = await input();
          await create();
          // Out from under the text about to be placed at 40, 40.
          const other = await app.eval(boxOf, '.annotation');
          await keys.drag({ x: other.left + 5, y: other.top + 5 }, [{ x: other.left + 105, y: other.top + 205 }]);
          await app.click('#add-text-btn');
          await keys.type('Kept');

          await app.click(`.annotation.${kind}:not(.editing)`);
          const [pressed, edited] = await annotations();
          assert.deepEqual(
            [pressed.selected, edited.selected, edited.editing, edited.focused],
            [true, false, false, false],
            'the pressed one is selected, the text no longer edited',
          );
          await keys.keys('Delete');
          assert.deepEqual(
            (await annotations()).map((annotation) => annotation.text),
            ['Kept'],
            'Delete removed the pressed annotation and left the text whole',
          );
        });
      }
    });

    test('keys typed into the size field edit the field, never delete the selection, and size the text', async () => {
      await openDocument(files.multiPage.path);
      const keys = await input();
      await insertImageFromToolbar(files.png.path);
      await app.click('#font-size');
      await keys.keys('ctrl+a', 'BackSpace', 'Delete');
      await keys.type('28');
      assert.equal(await app.eval(() => document.getElementById('font-size').value), '28');
      let shown = await annotations();
      assert.deepEqual(shown.map((a) => [a.kind, a.selected]), [['image', true]], 'the image stays, selected');

      await app.click('#add-text-btn');
      shown = await annotations();
      assert.equal(shown[1].fontSize, '28px', 'a new text takes the typed size');

      await pressOnToolbar();
      await app.click('#font-size');
      await keys.keys('ctrl+a');
      await keys.type('40');
      assert.equal((await annotations())[1].fontSize, '40px');
      await keys.keys('BackSpace');
      shown = await annotations();
      assert.deepEqual(
        shown.map((a) => [a.kind, a.selected, a.fontSize]),
        [['image', false, null], ['text', true, '4px']],
      );
      await keys.type('8');
      assert.equal((await annotations())[1].fontSize, '48px');
    });
  });

  describe('the context menu', () => {
    test('opens at the pointer on a page; Escape closes it and leaves an edited text editing', async () => {
      await openDocument(files.multiPage.path);
      const keys = await input();
      await app.click('#add-text-btn');
      // Left of the delete handle, which a press of any button would act on.
      const text = await app.eval(boxOf, '.annotation.text');
      const seen = await keys.click({ x: text.left + 3, y: text.top + text.height / 2 }, { button: 'right' });
      const shown = await menu();
      assert.deepEqual([shown.shown, shown.left, shown.top], [true, seen.x, seen.y]);

      await keys.keys('Escape');
      assert.equal((await menu()).shown, false);
      const [after] = await annotations();
      assert.deepEqual([after.selected, after.editing, after.focused], [true, true, true]);

      await keys.keys('Escape');
      assert.equal((await menu()).shown, false, 'Escape with no menu open changes nothing');
      assert.equal((await annotations()).length, 1);
    });

    test('a scroll of the viewport closes it', async () => {
      await openDocument(files.multiPage.path);
      const onPage = await app.eval(pointOnPage, 0, 300, 300);
      await (await input()).click(onPage, { button: 'right' });
      assert.equal((await menu()).shown, true);
      const scrollTop = await app.eval(() => document.getElementById('viewport').scrollTop);

      // Away from the menu, still over the page.
      const [x, y] = await (await input()).toScreen({ x: onPage.x + 500, y: onPage.y });
      await xdotool(app.display, 'mousemove', x, y, 'click', WHEEL_DOWN);
      await app.waitFor((before) => document.getElementById('viewport').scrollTop !== before, {
        args: [scrollTop],
        message: 'the wheel to scroll the pages',
      });
      await app.waitFor(() => document.getElementById('context-menu').hidden, { message: 'the menu to close' });
    });

    test('a right-click near the bottom-right corner keeps the menu 8 px inside the window', async () => {
      await openDocument(files.multiPage.path);
      // Page 1 reaches below the window's bottom edge at the top of the document.
      await app.eval(scrollViewportTo, 0);
      const corner = await app.eval(() => {
        const layer = document.querySelector('.layer').getBoundingClientRect();
        return { x: Math.floor(layer.right) - 2, y: window.innerHeight - 2 };
      });
      await (await input()).click(corner, { button: 'right' });
      const shown = await menu();
      const windowSize = await app.eval(() => [window.innerWidth, window.innerHeight]);
      assert.equal(shown.shown, true);
      assert.deepEqual(
        [shown.left + shown.width, shown.top + shown.height],
        [windowSize[0] - MENU_EDGE_MARGIN, windowSize[1] - MENU_EDGE_MARGIN],
      );
    });

    test('a right-click outside every page hides the menu and shows no native one', async (t) => {
      await openDocument(files.multiPage.path);
      const outside = [
        { name: 'the toolbar', point: () => app.eval(boxOf, '.brand').then((b) => ({ x: b.left + 5, y: b.top + 5 })) },
        {
          name: 'the gap between pages',
          point: async () => {
            const [first] = await app.pages();
            return app.eval(pointOnPage, 0, 500, first.height + PAGE_GAP / 2);
          },
        },
      ];
      for (const { name, point } of outside) {
        await t.test(name, async () => {
          // Found first: finding it may scroll, and a scroll would close the menu itself.
          const target = await point();
          await (await input()).click(await app.eval(visibleLayerPoint), { button: 'right' });
          assert.equal((await menu()).shown, true);
          await (await input()).click(target, { button: 'right' });
          assert.equal((await menu()).shown, false);
          assert.equal((await app.windows()).length, 1, 'no native context menu');
        });
      }
    });
  });

  describe('a narrower window', () => {
    test('pages take the viewport width less the padding, and images half the page up to 220 px', async (t) => {
      const windowId = await app.mainWindow();
      const cases = [
        { windowWidth: 900, pageWidth: 852, imageWidth: 220 },
        { windowWidth: 420, pageWidth: 372, imageWidth: 186 },
      ];
      for (const { windowWidth, pageWidth, imageWidth } of cases) {
        await t.test(`${windowWidth} px wide`, async () => {
          await xdotool(app.display, 'windowsize', windowId, windowWidth, 850);
          await app.waitFor((width) => document.getElementById('viewport').clientWidth === width, {
            args: [windowWidth],
            message: `the viewport to be ${windowWidth} px wide`,
          });
          await openDocument(files.multiPage.path);
          assert.deepEqual((await app.pages()).map((page) => page.width), files.multiPage.pages.map(() => pageWidth));
          await insertImageFromToolbar(files.png.path);
          const [image] = await annotations();
          assert.deepEqual([image.width, image.height], [imageWidth, imageWidth / 2]);
        });
      }
    });
  });
});
