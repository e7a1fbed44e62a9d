// Save As… and Save Project… in the real window: files written through the
// bridge, checked with poppler and qpdf; projects reopened at other widths; and
// every failure notice a user can cause.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { pagePointInWindow } from './lib/page-points.mjs';
import { run, waitUntil } from './lib/processes.mjs';

// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
// poppler boxes a Helvetica word from its AFM ascender to its descender.
const HELVETICA_ASCENT = 0.718;
const HELVETICA_DESCENT = -0.207;
const BASELINE_RATIO = 0.9;
const LINE_HEIGHT = 1.25;
const TOLERANCE_PT = 0.5;
// Pages are rendered at 2 px per point to find drawn images: one pixel is half a point.
const RENDER_DPI = 144;
const MAGENTA = ([r, g, b]) => r > 200 && g < 80 && b > 200;
const GREEN = ([r, g, b]) => r < 80 && g > 200 && b < 80;
const PDF_FILTERS = [{ name: 'PDF', extensions: ['pdf'] }];
const PROJECT_FILTERS = [{ name: 'Folvane Project', extensions: ['folvane'] }];
const PROJECT_KEYS = ['formatVersion', 'appId', 'sourceName', 'pdfBase64', 'annotations'];
const TEXT_RECORD_KEYS = ['type', 'id', 'pageIndex', 'text', 'fontSizePt', 'color', 'xPt', 'topPt'];
const IMAGE_RECORD_KEYS = ['type', 'id', 'pageIndex', 'imageBase64', 'isPng', 'xPt', 'topPt', 'widthPt', 'heightPt'];
const LOADED = 'PDF loaded — add text or images, then Save As.';
const MISSING_FILE = 'No such file or directory (os error 2)';
const ENCRYPTED =
  'Error: Input document to `PDFDocument.load` is encrypted. You can use ' +
  '`PDFDocument.load(..., { ignoreEncryption: true })` if you wish to load the document anyways.';

// ---------------------------------------------------------------- fixtures

async function pdfFromPostScript(dir, name, postScript) {
  const source = join(dir, `${name}.ps`);
  const pdf = join(dir, `${name}.pdf`);
  await writeFile(source, postScript);
  await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, source]);
  return pdf;
}

// One 600 × 800 pt page with a pale fill, so that drawn images stand out.
function examplePostScript() {
  return `%!PS
<< /PageSize [600 800] >> setpagedevice
0.95 0.95 0.9 setrgbcolor 20 20 560 760 rectfill
showpage
`;
}

async function image(dir, file, size, colour) {
  const path = join(dir, file);
  await run(CONVERT, ['-size', size, `xc:${colour}`, path]);
  return path;
}

// Offset of the first frame header (SOFn) of a JPEG, found by walking its segments.
function frameHeaderOffset(jpeg) {
  let at = 2;
  while (at < jpeg.length) {
    const marker = jpeg.readUInt16BE(at);
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) return at;
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

async function damagedJpegs(dir, jpegPath) {
  const jpeg = await readFile(jpegPath);
  const frame = frameHeaderOffset(jpeg);
  const truncated = join(dir, 'cut-before-frame.jpg');
  await writeFile(truncated, jpeg.subarray(0, frame));
  const twoChannels = Buffer.from(jpeg);
  twoChannels[frame + 9] = 2; // the frame header's component count
  const twoChannelPath = join(dir, 'two-channels.jpg');
  await writeFile(twoChannelPath, twoChannels);
  return { truncated, twoChannels: twoChannelPath };
}

async function makeSaveFixtures() {
  const shared = await fixtures();
  const dir = await mkdtemp(join(tmpdir(), 'folvane-save-'));
  const example = await pdfFromPostScript(dir, 'example', examplePostScript());
  const form = join(dir, 'Form.PDF');
  await copyFile(shared.multiPage.path, form);
  const ownerOnly = join(dir, 'owner-only.pdf');
  await run('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', example, ownerOnly]);
  const magenta = await image(dir, 'magenta.png', '400x300', '#ff00ff');
  const green = await image(dir, 'green.jpg', '300x300', '#00ff00');
  const jpegNamedPng = join(dir, 'jpeg-inside.png');
  await copyFile(green, jpegNamedPng);
  const pngNamedJpeg = join(dir, 'png-inside.jpg');
  await run(CONVERT, ['-size', '40x30', 'xc:#ff00ff', `png:${pngNamedJpeg}`]);
  return {
    dir,
    example,
    form: { path: form, pages: shared.multiPage.pages },
    ownerOnly,
    magenta,
    green,
    jpegNamedPng,
    pngNamedJpeg,
    ...(await damagedJpegs(dir, green)),
  };
}

// ---------------------------------------------------------------- tools nobody here wrote

// Every word pdftotext finds, with its box in points from the page's top-left corner.
async function pdfWords(pdf) {
  const html = await run('pdftotext', ['-bbox', pdf, '-']);
  const words = [];
  let page = -1;
  for (const line of html.split('\n')) {
    if (line.includes('<page ')) page += 1;
    const word = /<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*)<\/word>/.exec(line);
    if (word) {
      const [xMin, yMin, xMax, yMax] = word.slice(1, 5).map(Number);
      words.push({ page, text: word[5], xMin, yMin, xMax, yMax });
    }
  }
  return words;
}

// pdfimages -list as objects: page (0-based), type, width, height, enc, xPpi, yPpi.
async function pdfImages(pdf) {
  const rows = (await run('pdfimages', ['-list', pdf])).trim().split('\n').slice(2);
  return rows.map((row) => {
    const cells = row.trim().split(/\s+/);
    return {
      page: Number(cells[0]) - 1,
      type: cells[2],
      width: Number(cells[3]),
      height: Number(cells[4]),
      enc: cells[8],
      xPpi: Number(cells[12]),
      yPpi: Number(cells[13]),
    };
  });
}

async function pdfPageCount(pdf) {
  return Number(/^Pages:\s+(\d+)/m.exec(await run('pdfinfo', [pdf]))[1]);
}

async function qpdfCheck(pdf) {
  const report = await run('qpdf', ['--check', pdf]);
  assert.match(report, /No syntax or stream encoding errors found/);
}

// The box, in points from the page's top-left corner, of the pixels that match
// `isColour` when poppler renders the page.
async function renderedBox(pdf, pageIndex, isColour) {
  const root = `${pdf}-page${pageIndex + 1}`;
  const page = String(pageIndex + 1);
  await run('pdftoppm', ['-r', String(RENDER_DPI), '-f', page, '-l', page, '-singlefile', pdf, root]);
  const ppm = await readFile(`${root}.ppm`);
  const [header, width, height] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 64));
  const pixels = ppm.subarray(header.length);
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let y = 0; y < Number(height); y += 1) {
    for (let x = 0; x < Number(width); x += 1) {
      const at = (y * Number(width) + x) * 3;
      if (!isColour(pixels.subarray(at, at + 3))) continue;
      box.left = Math.min(box.left, x);
      box.top = Math.min(box.top, y);
      box.right = Math.max(box.right, x + 1);
      box.bottom = Math.max(box.bottom, y + 1);
    }
  }
  const scale = 72 / RENDER_DPI;
  return Object.fromEntries(Object.entries(box).map(([side, px]) => [side, px * scale]));
}

function assertNear(actual, expected, message, tolerance = TOLERANCE_PT) {
  const within = Math.abs(actual - expected) <= tolerance;
  assert.ok(within, `${message}: ${actual} is not within ${tolerance} of ${expected}`);
}

function assertBoxNear(actual, expected, message) {
  for (const side of Object.keys(expected)) assertNear(actual[side], expected[side], `${message}, ${side}`);
}

// ---------------------------------------------------------------- the page

// Runs in the page: every annotation as it stands on screen, in page and then
// layer order: its place and size in the layer as laid out, to a fraction of
// a pixel.
function annotationsOnScreen() {
  return [...document.querySelectorAll('#pages .annotation')].map((el) => {
    const layer = el.closest('.layer');
    const copy = el.cloneNode(true);
    copy.querySelectorAll('.handle').forEach((handle) => handle.remove());
    const box = el.getBoundingClientRect();
    const layerBox = layer.getBoundingClientRect();
    return {
      pageIndex: Number(layer.closest('.page').dataset.pageNumber) - 1,
      type: el.classList.contains('text') ? 'text' : 'image',
      left: box.left - layerBox.left,
      top: box.top - layerBox.top,
      width: box.width,
      height: box.height,
      fontSize: parseFloat(el.style.fontSize),
      color: el.style.color,
      text: copy.textContent,
      layerWidth: layer.clientWidth,
      layerHeight: layer.clientHeight,
    };
  });
}

// Runs in the page: the bytes behind each image annotation, as Base64, in page order.
async function imageBytesOnScreen() {
  const images = [...document.querySelectorAll('#pages .annotation.image img')];
  const encoded = [];
  for (const img of images) {
    const bytes = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    encoded.push(btoa(binary));
  }
  return encoded;
}

function editorSummary() {
  return {
    docName: document.getElementById('doc-name').textContent,
    pages: document.querySelectorAll('#pages .page').length,
    annotations: document.querySelectorAll('#pages .annotation').length,
  };
}

// Runs in the page: the characters of the selected annotation, handles left out.
function selectedText() {
  const copy = document.querySelector('#pages .annotation.selected').cloneNode(true);
  copy.querySelectorAll('.handle').forEach((handle) => handle.remove());
  return copy.textContent;
}

// Runs in the page: sets the colour field as its chooser would, with an input event.
function pickColour(value) {
  const field = document.getElementById('text-color');
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

class Editor {
  constructor(app) {
    this.app = app;
  }

  async openExpecting(path, text) {
    const notice = await this.app.open(path);
    assert.equal(notice.text, text);
    return notice;
  }

  async resizeWindow(width) {
    await this.app.session.command('POST', '/window/rect', { width, height: 850 });
    await this.app.waitFor((expected) => window.innerWidth === expected, {
      args: [width],
      message: `a ${width} px window`,
    });
  }

  // Right-clicks the point (x, y) of a page's layer and chooses a menu item.
  async fromContextMenu(pageIndex, x, y, action) {
    const input = await this.app.input();
    await input.click(await this.app.eval(pagePointInWindow, pageIndex, x, y), { button: 'right' });
    await this.app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the context menu' });
    await this.app.click(`[data-action="${action}"]`);
  }

  // A text typed into a new box at (x, y) on the page, in the size typed into the
  // toolbar and, when given, a colour picked with the box selected.
  async placeText(pageIndex, x, y, lines, { size, colour } = {}) {
    await this.fromContextMenu(pageIndex, x, y, 'insert-text');
    const input = await this.app.input();
    for (const [i, line] of lines.entries()) {
      if (i > 0) await input.keys('Return');
      // xdotool types a character outside the keymap by remapping a key for a
      // moment, which a busy machine loses; such a character goes in, one at a
      // time, by the editing command a key press runs.
      for (const run of line.match(/[\x20-\x7e]+|[^\x20-\x7e]/gu) ?? []) {
        if (/^[\x20-\x7e]/.test(run)) await input.type(run);
        else await this.app.eval((character) => document.execCommand('insertText', false, character), run);
      }
    }
    const typed = await this.app.eval(selectedText);
    assert.equal(typed, lines.join(''), 'the text box holds what was typed');
    if (size) {
      await this.app.click('#font-size');
      await input.keys('ctrl+a');
      await input.type(String(size));
    }
    if (colour) await this.app.eval(pickColour, colour);
  }

  // An image chosen through the context menu, its top-left corner at (x, y).
  async placeImage(pageIndex, x, y, path) {
    const before = await this.app.eval(() => document.querySelectorAll('.annotation.image').length);
    await this.fromContextMenu(pageIndex, x, y, 'insert-image');
    await this.app.chooseFile(path);
    await this.app.waitFor(
      (count) => {
        const images = document.querySelectorAll('.annotation.image');
        return images.length > count && images[images.length - 1].querySelector('img').complete;
      },
      { args: [before], message: 'the image to load' },
    );
  }

  // Drags the selected image's resize handle `dx` px sideways.
  async resizeSelectedImage(dx) {
    const corner = await this.app.eval(() => {
      const box = document.querySelector('.annotation.image.selected').getBoundingClientRect();
      return { x: box.right, y: box.bottom };
    });
    const input = await this.app.input();
    await input.drag(corner, [{ x: corner.x + dx / 2, y: corner.y }, { x: corner.x + dx, y: corner.y }]);
  }

  // Clicks a save button with the dialog answered by `answer`; resolves to the notice.
  async save(button, answer) {
    await this.app.queueDialogAnswers([answer]);
    return this.app.nextNotice(() => this.app.click(button));
  }

  async lastDialog() {
    return (await this.app.dialogLog()).at(-1);
  }

  onScreen() {
    return this.app.eval(annotationsOnScreen);
  }

  summary() {
    return this.app.eval(editorSummary);
  }
}

// ---------------------------------------------------------------- expectations

// Points of an annotation read from the screen, by the page's two factors.
function inPoints(annotation, { pw, ph }) {
  const fx = pw / annotation.layerWidth;
  const fy = ph / annotation.layerHeight;
  return {
    x: annotation.left * fx,
    top: annotation.top * fy,
    width: annotation.width * fx,
    height: annotation.height * fy,
    size: annotation.fontSize * fy,
  };
}

// The box poppler gives a Helvetica word drawn from (x, baseline), both measured
// on the page as shown (baseline upwards from its bottom edge), on a page shown
// ph points high, from the page's top-left corner.
function wordBox(x, baseline, size, ph) {
  return { xMin: x, yMin: ph - baseline - HELVETICA_ASCENT * size, yMax: ph - baseline - HELVETICA_DESCENT * size };
}

// Line m of a text box at (x, top) pt with `size`: its baseline by the export's rule.
function expectedWordBox({ x, top, size }, m, ph) {
  return wordBox(x, ph - top - size * (BASELINE_RATIO + LINE_HEIGHT * m), size, ph);
}

function expectedImageBox({ x, top, width, height }) {
  return { left: x, top, right: x + width, bottom: top + height };
}

function findWord(words, page, text) {
  const found = words.filter((word) => word.page === page && word.text === text);
  assert.equal(found.length, 1, `"${text}" on page ${page + 1} once, found ${JSON.stringify(found)}`);
  return found[0];
}

// What the project file should hold for an annotation on screen.
function expectedRecord(annotation, pageSize) {
  const pt = inPoints(annotation, pageSize);
  const common = { pageIndex: annotation.pageIndex, xPt: pt.x, topPt: pt.top };
  if (annotation.type === 'text') return { ...common, type: 'text', text: annotation.text, fontSizePt: pt.size };
  return { ...common, type: 'image', widthPt: pt.width, heightPt: pt.height };
}

// The engine lays boxes out on a grid of 1/64 px, while records hold the exact
// place; a pixel is at most about a point on these pages.
const LAYOUT_GRID_PT = 1 / 64;

function assertRecordMatches(record, expected, message) {
  for (const [key, value] of Object.entries(expected)) {
    if (typeof value === 'number') assertNear(record[key], value, `${message}: ${key}`, LAYOUT_GRID_PT);
    else assert.equal(record[key], value, `${message}: ${key}`);
  }
}

async function readProject(path) {
  const bytes = await readFile(path);
  const text = bytes.toString('utf8');
  return { bytes, text, file: JSON.parse(text) };
}

function base64Of(buffer) {
  return Buffer.from(buffer).toString('base64');
}

// ---------------------------------------------------------------- tests

describe('Save As… and Save Project… in the real window', () => {
  let app;
  let editor;
  let files;
  const out = (name) => join(files.dir, 'out', name);

  before(async () => {
    files = await makeSaveFixtures();
    await mkdir(join(files.dir, 'out'));
    app = await startApp();
    editor = new Editor(app);
  });
  after(async () => {
    await app?.close();
    if (files) await rm(files.dir, { recursive: true, force: true });
  });

  test('Save As… draws the 600 × 800 pt example on a 750 × 1000 px page exactly as computed', async (t) => {
    // 798 px leave a fit width of 750 px, the example's factor of 0.8 on both axes.
    await editor.resizeWindow(798);
    t.after(() => editor.resizeWindow(1200));
    await editor.openExpecting(files.example, LOADED);
    await editor.placeImage(0, 50, 100, files.magenta);
    await editor.resizeSelectedImage(-20);
    await editor.placeText(0, 50, 100, ['Hello', '', 'World'], { size: 20 });
    const [picture, text] = await editor.onScreen();
    assert.deepEqual(
      [picture.layerWidth, picture.layerHeight, picture.left, picture.top, picture.width, picture.height],
      [750, 1000, 50, 100, 200, 150],
    );
    assert.deepEqual([text.left, text.top, text.fontSize], [50, 100, 20]);

    const pdf = out('example-completed.pdf');
    assert.equal((await editor.save('#save-btn', pdf)).text, 'Saved to example-completed.pdf');
    assert.deepEqual(await editor.lastDialog(), {
      command: 'plugin:dialog|save',
      options: { defaultPath: join(files.dir, 'example-completed.pdf'), filters: PDF_FILTERS },
    });

    await qpdfCheck(pdf);
    assert.equal(await pdfPageCount(pdf), 1);
    const words = await pdfWords(pdf);
    assertBoxNear(findWord(words, 0, 'Hello'), wordBox(40, 705.6, 16, 800), 'Hello');
    assertBoxNear(findWord(words, 0, 'World'), wordBox(40, 665.6, 16, 800), 'World');
    // 400 × 300 px drawn 160 × 120 pt: 180 pixels per inch both ways.
    assert.deepEqual(await pdfImages(pdf), [
      { page: 0, type: 'image', width: 400, height: 300, enc: 'image', xPpi: 180, yPpi: 180 },
    ]);
    // Lower-left corner at (40, 600): 80 pt below the top edge.
    assertBoxNear(await renderedBox(pdf, 0, MAGENTA), { left: 40, top: 80, right: 200, bottom: 200 }, 'the image');
  });

  describe('a multi-page document', () => {
    // Placed in page order, so that screen order is creation order:
    // a text on the Letter page, one on the turned page, a PNG and a JPEG on the last.
    let placed;

    before(async () => {
      await editor.openExpecting(files.form.path, LOADED);
      await editor.placeText(1, 120, 200, ['Signed'], { size: 24, colour: '#c02020' });
      await editor.placeText(2, 300, 150, ['Approved'], { size: 18, colour: '#2050c0' });
      await editor.placeImage(3, 100, 80, files.magenta);
      await editor.placeImage(3, 500, 300, files.green);
      placed = await editor.onScreen();
    });

    test('Save As… proposes Form-completed.pdf and draws every annotation where it was placed', async () => {
      const pdf = out('first.pdf');
      assert.equal((await editor.save('#save-btn', pdf)).text, 'Saved to first.pdf');
      assert.deepEqual(await editor.lastDialog(), {
        command: 'plugin:dialog|save',
        options: { defaultPath: join(files.dir, 'Form-completed.pdf'), filters: PDF_FILTERS },
      });
      await qpdfCheck(pdf);
      assert.equal(await pdfPageCount(pdf), 4);

      const [signed, approved, magenta, green] = placed;
      const { pages } = files.form;
      const words = await pdfWords(pdf);
      assertBoxNear(
        findWord(words, 1, 'Signed'),
        expectedWordBox(inPoints(signed, pages[1]), 0, pages[1].ph),
        'on the Letter page',
      );
      assertBoxNear(
        findWord(words, 2, 'Approved'),
        expectedWordBox(inPoints(approved, pages[2]), 0, pages[2].ph),
        'upright on the turned page',
      );
      assert.deepEqual(
        (await pdfImages(pdf)).map(({ page, width, height, enc }) => ({ page, width, height, enc })),
        [
          { page: 3, width: 400, height: 300, enc: 'image' },
          { page: 3, width: 300, height: 300, enc: 'jpeg' },
        ],
      );
      assertBoxNear(await renderedBox(pdf, 3, MAGENTA), expectedImageBox(inPoints(magenta, pages[3])), 'the PNG');
      assertBoxNear(await renderedBox(pdf, 3, GREEN), expectedImageBox(inPoints(green, pages[3])), 'the JPEG');
    });

    test('a second Save As… starts afresh from the source', async () => {
      const [first, second] = [out('first.pdf'), out('second.pdf')];
      assert.equal((await editor.save('#save-btn', second)).text, 'Saved to second.pdf');
      await qpdfCheck(second);
      const wordsOf = async (pdf) => (await pdfWords(pdf)).map(({ page, text }) => `${page}:${text}`).sort();
      assert.deepEqual(await wordsOf(second), await wordsOf(first));
      assert.equal((await pdfImages(second)).length, 2);
    });

    test('Save Project… writes compact JSON with the source and every annotation in points', async () => {
      const path = out('Form.folvane');
      assert.equal((await editor.save('#save-project-btn', path)).text, 'Saved to Form.folvane');
      assert.deepEqual(await editor.lastDialog(), {
        command: 'plugin:dialog|save',
        options: { defaultPath: join(files.dir, 'Form.folvane'), filters: PROJECT_FILTERS },
      });

      const { bytes, text, file } = await readProject(path);
      assert.notEqual(bytes[0], 0xef, 'no byte-order mark');
      assert.equal(text, JSON.stringify(file), 'no blanks or line breaks, numbers in their shortest form');
      assert.deepEqual(Object.keys(file), PROJECT_KEYS);
      assert.deepEqual([file.formatVersion, file.appId, file.sourceName], [1, 'folvane-project', 'Form.PDF']);
      assert.ok(Buffer.from(file.pdfBase64, 'base64').equals(await readFile(files.form.path)), 'the source PDF as opened');

      assert.deepEqual(
        file.annotations.map((record) => Object.keys(record)),
        [TEXT_RECORD_KEYS, TEXT_RECORD_KEYS, IMAGE_RECORD_KEYS, IMAGE_RECORD_KEYS],
      );
      const ids = file.annotations.map((record) => record.id);
      assert.equal(new Set(ids).size, 4, `ids ${ids} are distinct`);
      assert.ok(ids.every((id, i) => i === 0 || id > ids[i - 1]), `ids ${ids} grow in creation order`);
      file.annotations.forEach((record, i) =>
        assertRecordMatches(record, expectedRecord(placed[i], files.form.pages[placed[i].pageIndex]), `record ${i}`),
      );
      assert.deepEqual(
        file.annotations.map(({ color, isPng }) => [color, isPng]),
        [['#c02020', undefined], ['#2050c0', undefined], [undefined, true], [undefined, false]],
      );
      assert.equal(file.annotations[2].imageBase64, base64Of(await readFile(files.magenta)));
      assert.equal(file.annotations[3].imageBase64, base64Of(await readFile(files.green)));
    });

    test('opening the project after another document restores every annotation in place', async () => {
      await editor.openExpecting(files.example, LOADED);
      await editor.openExpecting(out('Form.folvane'), 'Project loaded — 4 annotation(s) restored.');
      assert.deepEqual(await editor.summary(), { docName: 'Form.PDF', pages: 4, annotations: 4 });

      const restored = await editor.onScreen();
      restored.forEach((annotation, i) => {
        const { left, top, width, height, fontSize, ...exact } = annotation;
        const { left: l, top: t, width: w, height: h, fontSize: f, ...placedExact } = placed[i];
        assert.deepEqual(exact, placedExact, `annotation ${i}: page, type, text and colour`);
        const sides = { left: [left, l], top: [top, t], width: [width, w], height: [height, h] };
        for (const [what, [now, then]] of Object.entries(sides)) assertNear(now, then, `annotation ${i}: ${what} in px`, 1);
        if (annotation.type === 'text') assertNear(fontSize, f, `annotation ${i}: font size`, 0.01);
      });
      assert.deepEqual(await app.eval(imageBytesOnScreen), [
        base64Of(await readFile(files.magenta)),
        base64Of(await readFile(files.green)),
      ]);

      // Saved again, the project keeps its ids and its records exactly, now named after itself.
      const again = out('again.folvane');
      assert.equal((await editor.save('#save-project-btn', again)).text, 'Saved to again.folvane');
      assert.equal((await editor.lastDialog()).options.defaultPath, out('Form.folvane'));
      const first = (await readProject(out('Form.folvane'))).file;
      const second = (await readProject(again)).file;
      assert.equal(second.sourceName, 'Form.folvane');
      assert.equal(second.pdfBase64, first.pdfBase64);
      assert.deepEqual(second.annotations, first.annotations);
    });

    test('the project opened in a narrower window sits at the same place on each page', async (t) => {
      const { file } = await readProject(out('Form.folvane'));
      await editor.resizeWindow(900);
      t.after(() => editor.resizeWindow(1200));
      await editor.openExpecting(out('Form.folvane'), 'Project loaded — 4 annotation(s) restored.');
      const onScreen = await editor.onScreen();
      assert.deepEqual(onScreen.map(({ layerWidth }) => layerWidth), [852, 852, 852, 852]);
      file.annotations.forEach((record, i) => {
        const annotation = onScreen[i];
        const { pw, ph } = files.form.pages[record.pageIndex];
        const fx = annotation.layerWidth / pw;
        const fy = annotation.layerHeight / ph;
        assert.equal(annotation.pageIndex, record.pageIndex);
        assertNear(annotation.left, record.xPt * fx, `record ${i}: left in px`, 1);
        assertNear(annotation.top, record.topPt * fy, `record ${i}: top in px`, 1);
        if (record.type === 'text') {
          assertNear(annotation.fontSize, record.fontSizePt * fy, `record ${i}: font size in px`, 0.01);
        } else {
          assertNear(annotation.width, record.widthPt * fx, `record ${i}: width in px`, 1);
          assertNear(annotation.height, record.heightPt * fy, `record ${i}: height in px`, 1);
        }
      });
    });

    test('a cancelled save dialog writes nothing and shows nothing', async (t) => {
      // The project opened last names the defaults now.
      const cases = [
        { button: '#save-btn', answer: null, defaultPath: `${out('Form.folvane')}-completed.pdf`, then: 'then.pdf' },
        { button: '#save-btn', answer: '', defaultPath: `${out('Form.folvane')}-completed.pdf`, then: 'then.pdf' },
        { button: '#save-project-btn', answer: null, defaultPath: out('Form.folvane'), then: 'then.folvane' },
      ];
      for (const { button, answer, defaultPath, then } of cases) {
        await t.test(`${button} answered ${JSON.stringify(answer)}`, async () => {
          const folders = [files.dir, join(files.dir, 'out')];
          const before = await Promise.all(folders.map((folder) => readdir(folder)));
          const calls = (await app.dialogLog()).length;
          const shown = (await app.noticeLog()).length;
          await app.queueDialogAnswers([answer]);
          await app.click(button);
          const log = await waitUntil(async () => {
            const entries = await app.dialogLog();
            return entries.length > calls && entries;
          }, { message: 'the save dialog' });
          assert.equal(log.at(-1).options.defaultPath, defaultPath);
          assert.deepEqual(await Promise.all(folders.map((folder) => readdir(folder))), before);

          // A save that follows shows the first notice since the cancelled one.
          const path = join(files.dir, 'later', then);
          await mkdir(join(files.dir, 'later'), { recursive: true });
          await editor.save(button, path);
          const notices = (await app.noticeLog()).slice(shown).filter(({ className }) => className.includes('show'));
          assert.deepEqual(notices.map(({ text }) => text), [`Saved to ${then}`]);
        });
      }
    });
  });

  describe('failures a user can cause', () => {
    // Clicks a button whose command fails before any dialog; resolves to the notice.
    // Clicks a button whose command should fail before any dialog; resolves to
    // the notice. A cancel stays queued meanwhile, so that a dialog asked for by
    // mistake cannot block the window with a real chooser.
    async function failingBeforeDialog(button) {
      const calls = (await app.dialogLog()).length;
      await app.queueDialogAnswers([null]);
      const notice = await app.nextNotice(() => app.click(button));
      const asked = (await app.dialogLog()).length > calls;
      if (!asked) await app.invoke('plugin:dialog|save', { options: {} }); // takes the cancel back
      assert.equal(asked, false, 'no dialog was asked for');
      assert.equal(notice.className, 'status show error');
      return notice.text;
    }

    test('a character WinAnsi cannot encode stops Save As…, and Save Project… keeps it', async () => {
      await editor.openExpecting(files.example, LOADED);
      await editor.placeText(0, 60, 60, ['Café ā']);
      assert.equal(await failingBeforeDialog('#save-btn'), 'Could not save: Error: WinAnsi cannot encode "ā" (0x0101)');

      const project = out('accents.folvane');
      assert.equal((await editor.save('#save-project-btn', project)).text, 'Saved to accents.folvane');
      await editor.openExpecting(project, 'Project loaded — 1 annotation(s) restored.');
      assert.deepEqual((await editor.onScreen()).map(({ text }) => text), ['Café ā']);
    });

    test('a save path in a missing folder is refused with the system text', async (t) => {
      await editor.openExpecting(files.example, LOADED);
      const missing = join(files.dir, 'no-such-folder');
      for (const [button, file, prefix] of [
        ['#save-btn', 'x.pdf', 'Could not save: '],
        ['#save-project-btn', 'x.folvane', 'Could not save project: '],
      ]) {
        await t.test(button, async () => {
          const notice = await editor.save(button, join(missing, file));
          assert.deepEqual([notice.text, notice.className], [prefix + MISSING_FILE, 'status show error']);
          await assert.rejects(readdir(missing), { code: 'ENOENT' });
        });
      }
    });

    test('an encrypted source opens without a password but cannot be saved as PDF', async () => {
      await editor.openExpecting(files.ownerOnly, LOADED);
      assert.equal(await failingBeforeDialog('#save-btn'), `Could not save: ${ENCRYPTED}`);
    });

    test('an image pdf-lib cannot embed stops Save As… with its own message', async (t) => {
      const cases = [
        ['a JPEG named .png', files.jpegNamedPng, 'Could not save: The input is not a PNG file!'],
        ['a PNG named .jpg', files.pngNamedJpeg, 'Could not save: Error: SOI not found in JPEG'],
        ['a JPEG cut before its frame header', files.truncated, 'Could not save: Error: Invalid JPEG'],
        ['a JPEG with two colour components', files.twoChannels, 'Could not save: Error: Unknown JPEG channel.'],
      ];
      for (const [name, path, message] of cases) {
        await t.test(name, async () => {
          await editor.openExpecting(files.example, LOADED);
          await editor.placeImage(0, 100, 100, path);
          assert.equal(await failingBeforeDialog('#save-btn'), message);
        });
      }
    });
  });

  describe('opening a project', () => {
    let examplePdf;
    const textRecord = (pageIndex, id) => ({
      type: 'text', id, pageIndex, text: 'Kept', fontSizePt: 12, color: '#111111', xPt: 30, topPt: 30,
    });
    const project = (overrides = {}) =>
      JSON.stringify({
        formatVersion: 1,
        appId: 'folvane-project',
        sourceName: 'broken.pdf',
        pdfBase64: examplePdf.toString('base64'),
        annotations: [textRecord(0, 1)],
        ...overrides,
      });
    const writeProject = async (name, text) => {
      const path = join(files.dir, name);
      await writeFile(path, text);
      return path;
    };

    before(async () => {
      examplePdf = await readFile(files.example);
    });

    test('a hand-edited file (byte-order mark, wrapped Base64, version 1.0) opens', async () => {
      const wrapped = examplePdf.toString('base64').replace(/.{76}/g, '$&\r\n');
      const json = project({ sourceName: 'edited.pdf', pdfBase64: wrapped }).replace('"formatVersion":1', '"formatVersion":1.0');
      const path = await writeProject('edited.folvane', `\ufeff${json}`);
      await editor.openExpecting(path, 'Project loaded — 1 annotation(s) restored.');
      assert.deepEqual(await editor.summary(), { docName: 'edited.pdf', pages: 1, annotations: 1 });
    });

    test('each failing step shows its error and leaves the editor as it was', async (t) => {
      const invalid = 'Could not open: Error: not a valid Folvane project file';
      const cases = [
        { name: 'an unreadable file', path: join(files.dir, 'missing.folvane'), notice: `Could not open: ${MISSING_FILE}` },
        { name: 'text that is not JSON', text: 'not json', notice: /^Could not open: SyntaxError: ./ },
        { name: 'formatVersion "1"', text: project({ formatVersion: '1' }), notice: invalid },
        { name: 'appId in capitals', text: project({ appId: 'FOLVANE-PROJECT' }), notice: invalid },
        { name: 'pdfBase64 that is not Base64', text: project({ pdfBase64: 'JVBE*' }), notice: /^Could not open: ./ },
        {
          name: 'bytes PDF.js cannot open',
          text: project({ pdfBase64: Buffer.from('not a PDF').toString('base64') }),
          notice: 'Could not open: InvalidPDFException: Invalid PDF structure.',
        },
        {
          name: 'a record on a page the document lacks',
          text: project({ annotations: [textRecord(0, 1), textRecord(1, 2), textRecord(0, 3)] }),
          notice: 'Could not open: Error: annotation 2: pageIndex 1 does not exist; the document has 1 page (pageIndex 0)',
        },
      ];
      for (const [i, { name, path, text, notice }] of cases.entries()) {
        await t.test(name, async () => {
          const before = await editor.summary();
          const shown = await app.open(path ?? (await writeProject(`broken-${i}.folvane`, text)));
          assert.equal(shown.className, 'status show error');
          if (notice instanceof RegExp) assert.match(shown.text, notice);
          else assert.equal(shown.text, notice);
          assert.deepEqual(await editor.summary(), before);
        });
      }
    });
  });
});
