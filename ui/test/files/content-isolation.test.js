import { describe, it, expect, afterAll } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { PDFDocument, PDFName, StandardFonts, rgb } from 'pdf-lib';
import { contentBalance, isolatePageContent } from '../../src/files/content-isolation.js';
import { makeScratchDir, renderPage, boundsOf, wordsByPage, qpdfCheck } from '../fixtures/tools.js';

const scratch = makeScratchDir();
afterAll(() => scratch.remove());

const bytesOf = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));

describe('contentBalance reads operators as a reader splits them', () => {
  const balanced = { unmatchedRestores: 0, savedLeft: 0, textOpen: false, endsInToken: false };
  it.each([
    ['balanced', 'q 1 0 0 rg 0 0 10 10 re f Q\n', balanced],
    ['one restore too many, then a save left open', 'Q Q q\n', { ...balanced, unmatchedRestores: 2, savedLeft: 1 }],
    ['a restore too many after a balanced pair', 'q Q Q\n', { ...balanced, unmatchedRestores: 1 }],
    ['operators in strings, names, comments and hex strings', 'q (Q\\) Q) Tj /Q <51> Tj % Q Q\nQ\n', balanced],
    ['nested parentheses in a string', 'q (a (Q) Q) Tj Q\n', balanced],
    ['operators run together make one unknown operator', 'q QBT Qq\n', { ...balanced, savedLeft: 1 }],
    ['an unknown operator ends nothing', 'BT /F1 9 Tf (x) Tj ETx\n', { ...balanced, textOpen: true }],
    ['a text object left open', 'BT (x) Tj\n', { ...balanced, textOpen: true }],
    ['inline image data holds no operators', 'BI /W 1 /H 1 /BPC 8 /CS /G ID Q\nQ EI Q\n', { ...balanced, unmatchedRestores: 1 }],
    ['a last operator with no white space after it', 'q 0 0 m 5 5 l S Q', { ...balanced, endsInToken: true }],
    ['a dictionary operand', '/Span << /Q 1 >> BDC Q EMC\n', { ...balanced, unmatchedRestores: 1 }],
  ])('%s', (_, content, expected) => {
    expect(contentBalance(bytesOf(content))).toEqual(expected);
  });
});

// A page of 200 × 200 pt whose content is `content`, drawn on after
// isolation with a magenta square and a word, as the export draws.
async function drawnOver(content, { isolate }) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([200, 200]);
  page.node.set(PDFName.of('Contents'), doc.context.register(doc.context.stream(content)));
  const saved = await PDFDocument.load(await doc.save());
  const target = saved.getPage(0);
  if (isolate) isolatePageContent(saved, target);
  const font = await saved.embedFont(StandardFonts.Helvetica);
  target.drawRectangle({ x: 50, y: 50, width: 100, height: 100, color: rgb(1, 0, 1) });
  target.drawText('Boxed', { x: 60, y: 160, size: 12, font });
  return scratch.write(await saved.save());
}

const isMagenta = ([r, g, b]) => r > 200 && g < 80 && b > 200;

// What poppler shows of the boxes: the magenta square's bounds and the words.
function shown(path) {
  return { square: boundsOf(renderPage(path, 1), isMagenta), words: wordsByPage(path)[0]?.map((w) => w.text) ?? [] };
}

describe('the boxes are drawn in a clean state whatever the page content leaves', () => {
  const expected = { square: { left: 50, top: 50, right: 150, bottom: 150 }, words: ['Boxed'] };
  it.each([
    ['a restore too many, then a clip to nothing', 'Q 0 0 0 0 re W n\n'],
    ['a restore too many, then a scale to a hundredth', 'Q 0.01 0 0 0.01 0 0 cm\n'],
    ['a restore too many, then invisible text', 'Q 3 Tr\n'],
    ['a text object left open by an unknown operator', 'BT /Helv 9 Tf 3 Tr (x) Tj ETx\n'],
    ['a clip whose last operator runs into what follows', 'Q 0 0 0 0 re W n'],
    ['a save left open after a clip', 'q 0 0 0 0 re W n q\n'],
  ])('%s', async (_, content) => {
    const path = await drawnOver(content, { isolate: true });
    expect(qpdfCheck(path)).toMatch(/No syntax or stream encoding errors found/);
    expect(shown(path)).toEqual(expected);
    // MuPDF reports the page's unknown operator and goes on drawing.
    const mutool = spawnSync('mutool', ['draw', '-F', 'txt', path, '1'], { encoding: 'utf8' });
    expect(mutool.stdout).toContain('Boxed');
  });

  it('leaves balanced content as pdf-lib encloses it', async () => {
    const content = 'q 0 0 1 rg 0 0 20 20 re f Q\n';
    const [isolated, plain] = await Promise.all([true, false].map((isolate) => drawnOver(content, { isolate })));
    const contentsOf = async (path) => {
      const doc = await PDFDocument.load(execFileSync('cat', [path]));
      return doc.getPage(0).node.Contents().size();
    };
    expect(await contentsOf(isolated)).toBe(await contentsOf(plain));
  });
});
