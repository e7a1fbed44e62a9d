// Save As… on pages stored turned (also by the page tree), shifted, cropped or
// with a user unit: every box lands in the output where the screen shows it,
// text reading upright and pictures upright, a JPEG turned by its EXIF
// orientation included. The screen is read from a screenshot and from the
// boxes' layout; the output as poppler shows it (its crop box, turned).
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGeometryFixtures, QUARTERS, QUARTER_COLOURS } from './geometry-fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { pagePointInWindow } from './lib/page-points.mjs';
import { run } from './lib/processes.mjs';

const CONVERT = '/usr/bin/convert';
const LOADED = 'PDF loaded — add text or images, then Save As.';
// poppler boxes a Helvetica word from its AFM ascender to its descender.
const HELVETICA_ASCENT = 0.718;
const HELVETICA_DESCENT = 0.207;
const BASELINE_RATIO = 0.9;
// Where the picture and the text go on every page, in px from the layer's top-left.
const PICTURE_AT = { x: 120, y: 100 };
const TEXT_AT = { x: 480, y: 300 };
// How far a picture's edge on screen may lie from its box: a pixel of blending.
const SCREEN_EDGE_PX = 1.5;
const WORD = /<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*)<\/word>/g;
const ALL_QUARTER_COLOURS = (pixel) => Object.values(QUARTER_COLOURS).some((is) => is(pixel));

// ---------------------------------------------------------------- pixels

// A binary PPM file as {width, height, rgb(x, y)}.
async function readPpm(path) {
  const ppm = await readFile(path);
  const [header, width, height] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 64));
  const pixels = ppm.subarray(header.length);
  return {
    width: Number(width),
    height: Number(height),
    rgb: (x, y) => {
      const at = 3 * (y * Number(width) + x);
      return [pixels[at], pixels[at + 1], pixels[at + 2]];
    },
  };
}

// The smallest box (right and bottom exclusive) of the pixels in `region` that pass `test`.
function boundsOf(image, test, region = { left: 0, top: 0, right: image.width, bottom: image.height }) {
  let box = null;
  for (let y = region.top; y < region.bottom; y += 1) {
    for (let x = region.left; x < region.right; x += 1) {
      if (!test(image.rgb(x, y))) continue;
      box ??= { left: x, top: y, right: x + 1, bottom: y + 1 };
      box.left = Math.min(box.left, x);
      box.top = Math.min(box.top, y);
      box.right = Math.max(box.right, x + 1);
      box.bottom = Math.max(box.bottom, y + 1);
    }
  }
  return box;
}

// The colour named for each quarter at the middle of that quarter of `box` (pixels).
function quartersAt(image, box) {
  const across = [0.25, 0.75].map((f) => Math.floor(box.left + f * (box.right - box.left)));
  const down = [0.25, 0.75].map((f) => Math.floor(box.top + f * (box.bottom - box.top)));
  const corners = { topLeft: [0, 0], topRight: [1, 0], bottomLeft: [0, 1], bottomRight: [1, 1] };
  const seen = {};
  for (const [quarter, [i, j]] of Object.entries(corners)) {
    const pixel = image.rgb(across[i], down[j]);
    const colour = Object.keys(QUARTER_COLOURS).find((name) => QUARTER_COLOURS[name](pixel));
    seen[quarter] = colour ?? String(pixel);
  }
  return seen;
}

// ---------------------------------------------------------------- the page

// Runs in the page: what the screen shows of page `pageIndex` now — its layer
// in window coordinates, its picture's and its text's boxes on the layer — and
// the window's width, to scale a screenshot by.
function pageOnScreen(pageIndex) {
  const layer = document.querySelector(`#pages > .page[data-page-number="${pageIndex + 1}"] .layer`);
  const rect = layer.getBoundingClientRect();
  const picture = layer.querySelector('.annotation.image');
  const text = layer.querySelector('.annotation.text');
  const img = picture.querySelector('img');
  return {
    windowWidth: window.innerWidth,
    layer: { left: rect.left, top: rect.top, width: layer.clientWidth, height: layer.clientHeight },
    picture: {
      left: picture.offsetLeft,
      top: picture.offsetTop,
      width: picture.offsetWidth,
      height: picture.offsetHeight,
      naturalWidth: img.naturalWidth,
      naturalHeight: img.naturalHeight,
    },
    text: {
      left: text.offsetLeft,
      top: text.offsetTop,
      fontSize: parseFloat(text.style.fontSize),
      content: text.firstChild.data,
    },
  };
}

class Editor {
  constructor(app) {
    this.app = app;
  }

  async fromContextMenu(pageIndex, { x, y }, action) {
    const input = await this.app.input();
    await input.click(await this.app.eval(pagePointInWindow, pageIndex, x, y), { button: 'right' });
    await this.app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the context menu' });
    await this.app.click(`[data-action="${action}"]`);
  }

  async placeImage(pageIndex, at, path) {
    await this.fromContextMenu(pageIndex, at, 'insert-image');
    await this.app.chooseFile(path);
    await this.app.waitFor(
      (index) => {
        const img = document.querySelector(`#pages > .page[data-page-number="${index + 1}"] .layer`).querySelector('.annotation.image img');
        return img?.complete && img.naturalWidth > 0;
      },
      { args: [pageIndex], message: 'the image to load' },
    );
  }

  async placeText(pageIndex, at, word) {
    await this.fromContextMenu(pageIndex, at, 'insert-text');
    await (await this.app.input()).type(word);
    await this.app.waitFor(
      (index, expected) => {
        const text = document.querySelector(`#pages > .page[data-page-number="${index + 1}"] .layer`).querySelector('.annotation.text');
        return text?.firstChild?.data === expected;
      },
      { args: [pageIndex, word], message: `"${word}" typed` },
    );
  }

  // A press on the page's background: nothing selected or being edited, so
  // that no outline, handle or caret shows.
  async deselect(pageIndex, at) {
    const input = await this.app.input();
    await input.click(await this.app.eval(pagePointInWindow, pageIndex, at.x, at.y));
    await this.app.waitFor(() => !document.querySelector('.annotation.selected, .annotation.editing'), {
      message: 'nothing selected',
    });
  }

  // Page `pageIndex` with its picture in the middle of the view: the screen's
  // facts and the screenshot, as pixels of the window.
  async look(pageIndex, name) {
    await this.app.eval(pagePointInWindow, pageIndex, PICTURE_AT.x, PICTURE_AT.y);
    const facts = await this.app.eval(pageOnScreen, pageIndex);
    const shot = await this.app.screenshot(name);
    const ppm = `${shot}.ppm`;
    await run(CONVERT, [shot, ppm]);
    return { facts, shot: await readPpm(ppm) };
  }
}

// ---------------------------------------------------------------- the output

// Page `pageIndex` as poppler shows it, at `dpi`: the rendering and the words
// (boxes in the same frame, in points as poppler counts them).
async function outputPage(pdf, pageIndex, dpi) {
  const page = String(pageIndex + 1);
  const root = `${pdf}-page${page}`;
  await run('pdftoppm', ['-cropbox', '-r', String(dpi), '-f', page, '-l', page, '-singlefile', pdf, root]);
  return { image: await readPpm(`${root}.ppm`), words: await outputWords(pdf, pageIndex) };
}

// The words of page `pageIndex` as poppler shows it, boxes in points from its top-left corner.
async function outputWords(pdf, pageIndex) {
  const page = String(pageIndex + 1);
  const html = await run('pdftotext', ['-bbox', '-cropbox', '-f', page, '-l', page, pdf, '-']);
  return [...html.matchAll(WORD)].map(([, xMin, yMin, xMax, yMax, text]) => ({
    text,
    xMin: +xMin,
    yMin: +yMin,
    xMax: +xMax,
    yMax: +yMax,
  }));
}

function assertNear(actual, expected, tolerance, message) {
  const within = Math.abs(actual - expected) <= tolerance;
  assert.ok(within, `${message}: ${actual} is not within ${tolerance} of ${expected}`);
}

function assertSidesNear(actual, expected, tolerance, message) {
  for (const side of ['left', 'top', 'right', 'bottom']) {
    assertNear(actual[side], expected[side], tolerance, `${message} ${side}`);
  }
}

const scaled = (box, factor) => Object.fromEntries(Object.entries(box).map(([side, at]) => [side, at * factor]));

// ---------------------------------------------------------------- expectations

// The screenshot shows the picture over its box, upright.
function assertPictureOnScreen({ facts, shot }) {
  const { layer, picture } = facts;
  const scale = shot.width / facts.windowWidth;
  const box = scaled(
    {
      left: layer.left + picture.left,
      top: layer.top + picture.top,
      right: layer.left + picture.left + picture.width,
      bottom: layer.top + picture.top + picture.height,
    },
    scale,
  );
  const margin = 10 * scale;
  const around = {
    left: Math.floor(box.left - margin),
    top: Math.floor(box.top - margin),
    right: Math.ceil(box.right + margin),
    bottom: Math.ceil(box.bottom + margin),
  };
  const shown = boundsOf(shot, ALL_QUARTER_COLOURS, around);
  assert.ok(shown, 'the picture on screen');
  assertSidesNear(shown, box, SCREEN_EDGE_PX * scale, 'screen: picture');
  assert.deepEqual(quartersAt(shot, box), QUARTERS, 'screen: the picture upright');
}

// The picture's box on a page shown pw × ph points, in those points from its top-left corner.
function pictureInPoints({ layer, picture }, [pw, ph]) {
  const [fx, fy] = [pw / layer.width, ph / layer.height];
  return {
    left: picture.left * fx,
    top: picture.top * fy,
    right: (picture.left + picture.width) * fx,
    bottom: (picture.top + picture.height) * fy,
  };
}

// The box poppler gives the text's word on a page shown pw × ph points: from the
// box's left edge, between Helvetica's ascender and descender about the baseline.
function wordInPoints({ layer, text }, [pw, ph]) {
  const [fx, fy] = [pw / layer.width, ph / layer.height];
  const size = text.fontSize * fy;
  const baseline = text.top * fy + BASELINE_RATIO * size;
  return {
    xMin: text.left * fx,
    yMin: baseline - HELVETICA_ASCENT * size,
    yMax: baseline + HELVETICA_DESCENT * size,
  };
}

// ---------------------------------------------------------------- the test

describe('Save As… on pages turned, shifted, cropped or scaled', () => {
  let app;
  let editor;
  let files;
  let dir;
  let screens;
  const out = (name) => join(dir, 'out', name);
  // The phone photo on most pages; the PNG on the ordinary page and half a turn.
  const pictureOf = (index) => ([0, 2].includes(index) ? files.png : files.jpeg);
  const wordOf = (index) => `Upright${index + 1}`;

  async function saveAs(path) {
    await app.queueDialogAnswers([path]);
    const notice = await app.nextNotice(() => app.click('#save-btn'));
    assert.equal(notice.text, `Saved to ${basename(path)}`);
    await run('qpdf', ['--check', path]);
  }

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-geometry-'));
    files = await makeGeometryFixtures(dir);
    await mkdir(join(dir, 'out'));
    app = await startApp();
    editor = new Editor(app);
  });
  after(async () => {
    await app?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('every box lands where the screen shows it, text and pictures upright', async (t) => {
    const { pages } = files.document;
    assert.equal((await app.open(files.document.path)).text, LOADED);
    for (const index of pages.keys()) {
      await editor.placeImage(index, PICTURE_AT, pictureOf(index).path);
      await editor.placeText(index, TEXT_AT, wordOf(index));
    }
    await editor.deselect(0, { x: 40, y: 40 });
    screens = [];
    for (const index of pages.keys()) screens.push(await editor.look(index, `geometry-page-${index + 1}`));
    const pdf = out('geometry-completed.pdf');
    await saveAs(pdf);

    for (const [index, { label, shown, entries }] of pages.entries()) {
      await t.test(`page ${index + 1}: ${label}`, async () => {
        const screen = screens[index];
        const { picture } = screen.facts;
        const { width, height } = pictureOf(index);
        // The box keeps the picture's upright proportions, and the screen shows it so.
        assertNear(picture.width / picture.height, width / height, 0.02, 'box proportions');
        assert.equal(picture.naturalWidth / picture.naturalHeight, width / height, 'shown proportions');
        assertPictureOnScreen(screen);

        // The output as viewers show it, at about 2 px per point shown; poppler
        // leaves the user unit out, which fractions of the page take in.
        const dpi = 144 * (entries['/UserUnit'] ?? 1);
        const { image, words } = await outputPage(pdf, index, dpi);
        const [pw, ph] = shown;
        const pointsPerPixel = pw / image.width;
        assertNear(image.height * pointsPerPixel, ph, 1, 'output page shape');

        const box = pictureInPoints(screen.facts, shown);
        const drawn = boundsOf(image, ALL_QUARTER_COLOURS);
        assert.ok(drawn, 'the picture in the output');
        assertSidesNear(scaled(drawn, pointsPerPixel), box, 1, 'output: picture');
        assert.deepEqual(quartersAt(image, scaled(box, 1 / pointsPerPixel)), QUARTERS, 'output: the picture upright');

        // The word on this page only, reading left to right on the screen's baseline.
        const found = words.filter((word) => word.text === wordOf(index));
        assert.equal(found.length, 1, `"${wordOf(index)}" once on page ${index + 1}: ${JSON.stringify(words)}`);
        const word = scaled(found[0], pw / ((image.width * 72) / dpi));
        const expected = wordInPoints(screen.facts, shown);
        for (const edge of Object.keys(expected)) assertNear(word[edge], expected[edge], 1, `output: word ${edge}`);
        assert.ok(word.xMax - word.xMin > 2 * (word.yMax - word.yMin), 'output: the word runs across the page');
      });
    }
  });

  test('a project of these pages reopens with its boxes in place and exports them the same', async () => {
    const project = out('geometry.folvane');
    await app.queueDialogAnswers([project]);
    assert.equal((await app.nextNotice(() => app.click('#save-project-btn'))).text, 'Saved to geometry.folvane');
    const restored = `Project loaded — ${2 * files.document.pages.length} annotation(s) restored.`;
    assert.equal((await app.open(project)).text, restored);
    const again = out('geometry-again.pdf');
    await saveAs(again);

    for (const [index, { label }] of files.document.pages.entries()) {
      const facts = await app.eval(pageOnScreen, index);
      for (const what of ['picture', 'text']) {
        for (const side of ['left', 'top']) {
          assertNear(facts[what][side], screens[index].facts[what][side], 1, `${label}: ${what} ${side} in px`);
        }
      }
      const [first, second] = await Promise.all(
        [out('geometry-completed.pdf'), again].map((pdf) => outputWords(pdf, index)),
      );
      const [word] = second.filter(({ text }) => text === wordOf(index));
      const [before] = first.filter(({ text }) => text === wordOf(index));
      assert.ok(word, `${label}: the word exported again`);
      for (const edge of ['xMin', 'yMin', 'xMax', 'yMax']) assertNear(word[edge], before[edge], 1, `${label}: word ${edge}`);
    }
  });
});
