// @vitest-environment happy-dom
import { describe, it, expect, vi, beforeAll, beforeEach, afterAll } from 'vitest';
import { readFileSync } from 'node:fs';
import { PDFDocument, PDFName, StandardFonts, degrees } from 'pdf-lib';

vi.mock('../../src/shell/bridge.js', async () => ({ invoke: vi.fn(), ...(await import('../fixtures/commands.js')) }));
vi.mock('../../src/shell/status.js', async (importOriginal) => ({
  ...(await importOriginal()),
  showStatus: vi.fn(),
  enableControls: vi.fn(),
}));

import { invoke } from '../../src/shell/bridge.js';
import { showStatus } from '../../src/shell/status.js';
import { state } from '../../src/shell/state.js';
import { createTextAnnotation, createImageAnnotation } from '../../src/annotations/annotations.js';
import { saveFlattenedPdf, hexColorToRgb, exportDefaultPath } from '../../src/files/export.js';
import { projectDefaultPath } from '../../src/files/project.js';
import { annotationElement } from '../../src/annotations/annotation-view.js';
import { resetEditor, addPage } from '../fixtures/editor.js';
import {
  makeScratchDir,
  makeImage,
  makeQuarters,
  QUARTERS,
  QUARTER_COLOURS,
  wordsByPage,
  shownWordsByPage,
  plainText,
  imageList,
  qpdfCheck,
  qpdf,
  pdfInfo,
  extractJpegs,
  renderPage,
  boundsOf,
} from '../fixtures/tools.js';
import { heldSource } from '../fixtures/held-source.js';

const scratch = makeScratchDir();
afterAll(() => scratch.remove());

// Native side stand-in: the save dialog answers `savePath`, writes are kept.
function fakeNative({ savePath = '/out/Form-completed.pdf', onSaveDialog, writeError } = {}) {
  const calls = { dialogs: [], writes: [] };
  invoke.mockImplementation(async (command, args) => {
    if (command === 'plugin:dialog|save') {
      calls.dialogs.push(args.options);
      onSaveDialog?.();
      return savePath;
    }
    if (command === 'write_file') {
      if (writeError) throw writeError;
      calls.writes.push(args);
      return null;
    }
    if (command === 'check_pdf') return null;
    throw `Command ${command} not found`;
  });
  return calls;
}

// Pages stored as asked: boxes as [left, bottom, right, top]; `treeRotate`
// goes on the page tree's root, which every page without a rotation inherits.
async function sourcePdf(pages) {
  const doc = await PDFDocument.create();
  const set = (dict, key, value) => dict.set(PDFName.of(key), doc.context.obj(value));
  for (const { size, rotate, mediaBox, cropBox, userUnit, treeRotate } of pages) {
    const page = doc.addPage(size);
    if (rotate) page.setRotation(degrees(rotate));
    if (mediaBox) set(page.node, 'MediaBox', mediaBox);
    if (cropBox) set(page.node, 'CropBox', cropBox);
    if (userUnit) set(page.node, 'UserUnit', userUnit);
    if (treeRotate) set(doc.catalog.Pages(), 'Rotate', treeRotate);
  }
  return doc.save({ addDefaultPage: false });
}

// Runs the export and hands back the written file's path.
async function exportToFile() {
  const calls = fakeNative();
  await saveFlattenedPdf();
  expect(showStatus).toHaveBeenLastCalledWith('Saved to Form-completed.pdf', 'info');
  expect(calls.writes).toHaveLength(1);
  return scratch.write(calls.writes[0].contents);
}

function openDocument(bytes, pages, pdfPath = '/docs/Form.PDF') {
  state.pdfSource = heldSource(bytes);
  state.pdfPath = pdfPath;
  for (const page of pages) addPage(page.pw, page.ph, page.width, page.height);
}

// Positions and sizes read back from poppler hold to half a point.
const expectNear = (actual, expected) =>
  expect(Math.abs(actual - expected), `${actual} is not near ${expected}`).toBeLessThan(0.5);

// Each named value as [actual, expected], in points.
function expectWithin1pt(values) {
  for (const [what, [actual, expected]] of Object.entries(values)) {
    expect(Math.abs(actual - expected), `${what}: ${actual} for ${expected}`).toBeLessThan(1);
  }
}

// The quarters picture over `box` (points from the top-left corner; `toPoints`
// takes the rendering's pixels to points): its edges within 1 pt, and at the
// middle of each quarter of the box that quarter's colour.
function expectQuartersPicture(page, box, toPoints) {
  const drawn = boundsOf(page, (pixel) => Object.values(QUARTER_COLOURS).some((is) => is(pixel)));
  expectWithin1pt(
    Object.fromEntries(
      Object.entries(box).map(([side, at]) => [`picture ${side}`, [drawn[side] * toPoints, at]]),
    ),
  );
  const across = [0.25, 0.75].map((f) => box.left + f * (box.right - box.left));
  const down = [0.25, 0.75].map((f) => box.top + f * (box.bottom - box.top));
  const at = { topLeft: [0, 0], topRight: [1, 0], bottomLeft: [0, 1], bottomRight: [1, 1] };
  for (const [quarter, colour] of Object.entries(QUARTERS)) {
    const [i, j] = at[quarter];
    const pixel = page.rgb(Math.floor(across[i] / toPoints), Math.floor(down[j] / toPoints));
    expect(QUARTER_COLOURS[colour](pixel), `${quarter} is ${colour}, found ${pixel}`).toBe(true);
  }
}

const text = (pageIndex, left, top, options) => createTextAnnotation(pageIndex, left, top, options);

beforeEach(() => {
  resetEditor();
  vi.clearAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('hexColorToRgb', () => {
  it.each([
    ['#ff8000', [255, 128, 0]],
    ['#FFFFFF', [255, 255, 255]],
    ['#abc', [0, 10, 188]],
    ['00ff00', [0, 255, 0]],
    ['#beef!!', [0, 0xbe, 0xef]],
    ['#12345678', [0x34, 0x56, 0x78]],
    ['#1234567890abcdef12', [0xcd, 0xef, 0x12]],
    ['##ff0000', [0, 0, 0]],
    ['red', [0, 0, 0]],
    ['#', [0, 0, 0]],
    ['', [0, 0, 0]],
  ])('%j reads as %j / 255', (input, [red, green, blue]) => {
    const color = hexColorToRgb(input);
    expect([color.red, color.green, color.blue]).toEqual([red / 255, green / 255, blue / 255]);
  });
});

describe('default paths of the two saves', () => {
  it.each([
    [exportDefaultPath, '/docs/Form.PDF', '/docs/Form-completed.pdf'],
    [exportDefaultPath, '/docs/a.pdf.pdf', '/docs/a.pdf-completed.pdf'],
    [exportDefaultPath, '/docs/contract.folvane', '/docs/contract.folvane-completed.pdf'],
    [exportDefaultPath, '/docs/pdf', '/docs/pdf-completed.pdf'],
    [projectDefaultPath, '/docs/Form.PDF', '/docs/Form.folvane'],
    [projectDefaultPath, '/docs/contract.folvane', '/docs/contract.folvane'],
    [projectDefaultPath, '/docs/a.pdf.folvane', '/docs/a.pdf.folvane'],
    [projectDefaultPath, '/docs/scan.pdf.bak', '/docs/scan.pdf.bak.folvane'],
    [projectDefaultPath, 'C:\\docs\\Old.FOLVANE', 'C:\\docs\\Old.folvane'],
  ])('%o(%s) is %s', (defaultPath, pdfPath, expected) => {
    expect(defaultPath(pdfPath)).toBe(expected);
  });
});

describe('Save As on a 600 × 800 pt page shown 750 × 1000 px', () => {
  const png = makeImage(20, 10, 'xc:rgba(255,0,0,0.5)', 'png32');
  const jpeg = makeImage(40, 30, 'xc:blue', 'jpg');
  let source;

  beforeAll(async () => {
    source = await sourcePdf([{ size: [600, 800] }, { size: [612, 792] }]);
  });

  function placeExample() {
    openDocument(source, [
      { pw: 600, ph: 800, width: 750, height: 1000 },
      { pw: 612, ph: 792, width: 750, height: 600 },
    ]);
    createImageAnnotation(png, true, 0, 50, 100, { widthPx: 200, heightPx: 150, id: 1 });
    const hello = text(0, 50, 100, {
      text: 'Hello\n\nWorld',
      fontSizePx: 20,
      color: '#00a000',
      id: 2,
    });
    createImageAnnotation(jpeg, false, 0, 400, 600, { widthPx: 100, heightPx: 100, id: 3 });
    text(1, 100, 200, { text: 'Second', fontSizePx: 10, color: '#000000', id: 4 });
    return hello;
  }

  it('draws text at the baselines and sizes the formulas give', async () => {
    placeExample();
    const [first, second] = wordsByPage(await exportToFile());

    expect(first.map((word) => word.text)).toEqual(['Hello', 'World']);
    const [hello, world] = first;
    // x = 50 × 0.8, size = 20 × 0.8, baselines 705.6 and 665.6 from the bottom.
    for (const [word, baselineFromBottom] of [[hello, 705.6], [world, 665.6]]) {
      expectNear(word.xMin, 40);
      expectNear(word.size, 16);
      expectNear(word.baseline, 800 - baselineFromBottom);
    }

    // The second page scales by its own factors: 612 / 750 across, 792 / 600 down.
    const [word] = second;
    const sy = 792 / 600;
    expect(word.text).toBe('Second');
    expectNear(word.xMin, 100 * (612 / 750));
    expectNear(word.size, 10 * sy);
    expectNear(word.baseline, 200 * sy + 0.9 * 10 * sy);
  });

  it('embeds each image once, fills its box and paints the text in its colour', async () => {
    placeExample();
    const path = await exportToFile();

    expect(qpdfCheck(path)).toMatch(/No syntax or stream encoding errors/);
    const images = imageList(path);
    expect(images.map(({ page, type, width, height }) => [page, type, width, height])).toEqual([
      [1, 'image', 20, 10],
      [1, 'smask', 20, 10],
      [1, 'image', 40, 30],
    ]);
    expect(images[2].enc).toBe('jpeg');
    expect(extractJpegs(path, scratch)).toEqual([jpeg]);

    const page = renderPage(path, 1);
    const pinkish = ([r, g, b]) => r > 200 && g > 90 && g < 170 && Math.abs(g - b) < 20;
    const blue = ([r, g, b]) => b > 200 && r < 60 && g < 60;
    const green = ([r, g, b]) => g > 120 && r < 60 && b < 60;
    // Edges may bleed one pixel into their neighbours when rendered.
    const expectBox = (box, [left, top, right, bottom]) => {
      const sides = [box.left - left, box.top - top, box.right - right, box.bottom - bottom];
      expect(sides.every((side) => Math.abs(side) <= 1), JSON.stringify(box)).toBe(true);
    };
    // 200 × 150 px at (50, 100) is 160 × 120 pt with its lower-left corner at (40, 600).
    expectBox(boundsOf(page, pinkish), [40, 80, 200, 200]);
    expectBox(boundsOf(page, blue), [320, 480, 400, 560]);
    const ink = boundsOf(page, green);
    expect(ink.left).toBeGreaterThanOrEqual(40);
    expect(ink.bottom).toBeLessThanOrEqual(135);
  });

  it('builds the document before asking for a path and keeps the source and state', async () => {
    const hello = placeExample();
    const sourceCopy = source.slice();
    const calls = fakeNative({
      onSaveDialog: () => {
        annotationElement(hello).firstChild.data = 'Changed';
      },
    });

    await saveFlattenedPdf();

    expect(calls.dialogs).toEqual([
      { defaultPath: '/docs/Form-completed.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    ]);
    expect(calls.writes[0].path).toBe('/out/Form-completed.pdf');
    const written = scratch.write(calls.writes[0].contents);
    expect(plainText(written)).toContain('Hello');
    expect(plainText(written)).not.toContain('Changed');
    expect(await state.pdfSource.bytes()).toEqual(sourceCopy);
    expect(state.pdfPath).toBe('/docs/Form.PDF');
    expect(state.annotations.map((a) => a.id)).toEqual([1, 2, 3, 4]);
  });

  it('starts every export from the source, so drawings never pile up', async () => {
    placeExample();
    const firstPath = await exportToFile();
    const secondPath = await exportToFile();

    for (const path of [firstPath, secondPath]) {
      expect(wordsByPage(path)[0].map((word) => word.text)).toEqual(['Hello', 'World']);
      expect(imageList(path)).toHaveLength(3);
    }
  });
});

describe('Save As outcomes', () => {
  let source;
  beforeAll(async () => {
    source = await sourcePdf([{ size: [600, 800] }]);
  });
  const onePage = () => openDocument(source, [{ pw: 600, ph: 800, width: 750, height: 1000 }]);

  it('does nothing without a document', async () => {
    await saveFlattenedPdf();
    expect(invoke).not.toHaveBeenCalled();
    expect(showStatus).not.toHaveBeenCalled();
  });

  it.each([null, ''])('writes and shows nothing when the dialog answers %j', async (answer) => {
    onePage();
    text(0, 10, 10, { text: 'x', fontSizePx: 12, color: '#000000' });
    const calls = fakeNative({ savePath: answer });
    await saveFlattenedPdf();
    expect(calls.dialogs).toHaveLength(1);
    expect(calls.writes).toHaveLength(0);
    expect(showStatus).not.toHaveBeenCalled();
  });

  it('reports a failed write with the native error text', async () => {
    onePage();
    fakeNative({ writeError: 'Permission denied (os error 13)' });
    await saveFlattenedPdf();
    expect(showStatus).toHaveBeenCalledWith(
      'Could not save: Permission denied (os error 13)',
      'error',
    );
  });

  it('names the saved file by its base name', async () => {
    onePage();
    fakeNative({ savePath: 'C:\\out\\Filled.pdf' });
    await saveFlattenedPdf();
    expect(showStatus).toHaveBeenCalledWith('Saved to Filled.pdf', 'info');
  });

  it('draws the code page 1252 punctuation that Helvetica has', async () => {
    onePage();
    const line = 'A\u00a0B ‘q’ “qq” – — €5 ™';
    text(0, 10, 10, { text: line, fontSizePx: 12, color: '#000000' });
    const output = plainText(await exportToFile());
    for (const word of ['‘q’', '“qq”', '–', '—', '€5', '™']) expect(output).toContain(word);
  });

  it('rewrites a document without annotations rather than copying it', async () => {
    onePage();
    const path = await exportToFile();
    expect(new Uint8Array(readFileSync(path))).not.toEqual(source);
    expect(qpdf(['--qdf', '--preserve-unreferenced', path, '-'])).toMatch(/\/BaseFont \/Helvetica/);
    expect(pdfInfo(path)).toMatch(/Producer:\s+\S/);
  });

  it('gives a document without pages the one blank page the library adds', async () => {
    openDocument(await sourcePdf([]), []);
    const info = pdfInfo(await exportToFile());
    expect(info).toMatch(/Pages:\s+1\n/);
    expect(info).toMatch(/Page size:\s+595\.28 x 841\.89 pts/);
  });
});

// A page is shown as PDF.js shows it: its visible box, turned and times its user
// unit. The layer is 750 px wide, as tall as that shape makes it.
describe('Save As draws boxes where the screen shows them on any page', () => {
  const quarters = makeQuarters(160, 100);
  let helvetica;
  beforeAll(async () => {
    helvetica = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
  });

  // How the page is stored, and the size PDF.js shows it at.
  it.each([
    ['an ordinary page', { size: [612, 792] }, [612, 792]],
    ['a quarter turn', { size: [400, 600], rotate: 90 }, [600, 400]],
    ['half a turn', { size: [400, 600], rotate: 180 }, [400, 600]],
    ['three quarter turns', { size: [400, 600], rotate: 270 }, [600, 400]],
    ['-90 inherited from the page tree', { size: [400, 600], treeRotate: -90 }, [600, 400]],
    ['a MediaBox away from the origin', { mediaBox: [-100, 200, 512, 992] }, [612, 792]],
    [
      'a CropBox inside the MediaBox',
      { size: [600, 800], cropBox: [50, 100, 450, 700] },
      [400, 600],
    ],
    ['a user unit of 2', { size: [300, 400], userUnit: 2 }, [600, 800]],
    [
      'a shifted, cropped page turned 450 with a user unit of 2',
      { mediaBox: [-100, 200, 512, 992], cropBox: [0, 300, 400, 900], rotate: 450, userUnit: 2 },
      [1200, 800],
    ],
  ])('%s', async (_, setup, [pw, ph]) => {
    const width = 750;
    const height = Math.round((width * ph) / pw);
    openDocument(await sourcePdf([setup]), [{ pw, ph, width, height }]);
    text(0, 60, 90, { text: 'Upright', fontSizePx: 20, color: '#000000' });
    createImageAnnotation(quarters, true, 0, 300, 150, { widthPx: 160, heightPx: 100 });
    const path = await exportToFile();

    // Poppler counts points without the user unit; `k` takes them to displayed points.
    const dpi = 144 * (setup.userUnit ?? 1);
    const page = renderPage(path, 1, { dpi, cropBox: true });
    const k = pw / ((page.width * 72) / dpi);
    expect(Math.abs(page.height - (ph / k) * (dpi / 72))).toBeLessThan(1);

    // The word reads left to right from the box's left edge, its baseline where
    // the screen has it.
    const [fx, fy] = [pw / width, ph / height];
    const size = 20 * fy;
    const baseline = 90 * fy + 0.9 * size;
    const [words] = shownWordsByPage(path);
    expect(words.map((word) => word.text)).toEqual(['Upright']);
    const [word] = words;
    expectWithin1pt({
      'left of the word': [word.xMin * k, 60 * fx],
      'right of the word': [word.xMax * k, 60 * fx + helvetica.widthOfTextAtSize('Upright', size)],
      'top of the word': [word.yMin * k, baseline - 0.718 * size],
      'bottom of the word': [word.yMax * k, baseline + 0.207 * size],
    });

    const box = { left: 300 * fx, top: 150 * fy, right: 460 * fx, bottom: 250 * fy };
    expectQuartersPicture(page, box, (72 / dpi) * k);
  });
});

// A JPEG shows upright on screen whatever its EXIF orientation; the export
// draws it the same way from the unchanged bytes.
describe('Save As turns a JPEG as its EXIF orientation says', () => {
  const orientations = [1, 2, 3, 4, 5, 6, 7, 8].map((value) => [value, value % 2 ? 'II' : 'MM']);

  it.each(orientations)('orientation %i (%s)', async (orientation, byteOrder) => {
    const jpeg = makeQuarters(160, 100, { format: 'jpg', orientation, byteOrder });
    openDocument(await sourcePdf([{ size: [400, 400] }]), [
      { pw: 400, ph: 400, width: 400, height: 400 },
    ]);
    createImageAnnotation(jpeg, false, 0, 100, 200, { widthPx: 160, heightPx: 100 });
    const path = await exportToFile();

    expect(extractJpegs(path, scratch)).toEqual([jpeg]);
    const page = renderPage(path, 1, { dpi: 144 });
    expectQuartersPicture(page, { left: 100, top: 200, right: 260, bottom: 300 }, 0.5);
  });
});

describe('Save As failures a user can cause', () => {
  const png = makeImage(4, 4, 'xc:red', 'png');
  const jpeg = makeImage(4, 4, 'xc:red', 'jpg');
  const encryptedSource = async () => {
    const plain = scratch.write(await sourcePdf([{ size: [600, 800] }]));
    const encrypted = scratch.path('encrypted.pdf');
    qpdf(['--encrypt', '', 'owner', '256', '--', plain, encrypted]);
    return new Uint8Array(readFileSync(encrypted));
  };

  it.each([
    [
      'a character WinAnsi lacks, the first one met',
      (place) => {
        place.text('fine');
        place.text('x\nbad ā here');
        place.text('ł');
      },
      'Error: WinAnsi cannot encode "ā" (0x0101)',
    ],
    [
      'JPEG bytes labelled PNG',
      (place) => place.image(jpeg, true),
      'The input is not a PNG file!',
    ],
    ['PNG bytes labelled JPEG', (place) => place.image(png, false), 'Error: SOI not found in JPEG'],
    [
      'an encrypted source',
      async (place) => {
        state.pdfSource = heldSource(await encryptedSource());
        place.text('x');
      },
      'Error: Input document to `PDFDocument.load` is encrypted. You can use ' +
        '`PDFDocument.load(..., { ignoreEncryption: true })` ' +
        'if you wish to load the document anyways.',
    ],
  ])('%s', async (_, arrange, message) => {
    openDocument(await sourcePdf([{ size: [600, 800] }]), [
      { pw: 600, ph: 800, width: 750, height: 1000 },
    ]);
    await arrange({
      text: (content) => text(0, 10, 10, { text: content, fontSizePx: 12, color: '#000000' }),
      image: (bytes, isPng) =>
        createImageAnnotation(bytes, isPng, 0, 10, 10, { widthPx: 10, heightPx: 10 }),
    });
    const calls = fakeNative();
    await saveFlattenedPdf();
    expect(showStatus).toHaveBeenCalledTimes(1);
    expect(showStatus).toHaveBeenCalledWith(`Could not save: ${message}`, 'error');
    expect(calls.dialogs).toHaveLength(0);
    expect(calls.writes).toHaveLength(0);
  });
});
