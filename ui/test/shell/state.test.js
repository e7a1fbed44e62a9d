import { beforeEach, describe, expect, test } from 'vitest';
import {
  assignId,
  baseName,
  els,
  isProjectPath,
  nearestPageIndex,
  ptToPx,
  pxToPt,
  state,
} from '../../src/shell/state.js';
import { addPage, setUpShell, stubLayout } from '../fixtures/shell.js';

beforeEach(setUpShell);

describe('pxToPt and ptToPx', () => {
  beforeEach(() => {
    // Page 0 scales both axes by 0.8; page 1 is shown out of proportion, so its axes differ.
    addPage({ width: 750, height: 1000, pw: 600, ph: 800 });
    addPage({ width: 852, height: 1000, pw: 612, ph: 792 });
  });

  test.each([
    [0, 50, 100, 40, 80],
    [0, 750, 1000, 600, 800],
    [1, 852, 1000, 612, 792],
    [1, 426, 500, 306, 396],
    [1, 100, 100, (100 * 612) / 852, 79.2],
  ])('page %i: (%d, %d) px is (%d, %d) pt and back', (page, xPx, yPx, xPt, yPt) => {
    const pt = pxToPt(page, xPx, yPx);
    expect(pt.x).toBeCloseTo(xPt, 10);
    expect(pt.y).toBeCloseTo(yPt, 10);
    const px = ptToPx(page, pt.x, pt.y);
    expect(px.x).toBeCloseTo(xPx, 10);
    expect(px.y).toBeCloseTo(yPx, 10);
  });

  test('a font size converts as a y value, fractions kept', () => {
    expect(pxToPt(0, 0, 20)).toEqual({ x: 0, y: 16 });
    expect(ptToPx(1, 0, 11).y).toBeCloseTo(11 * (1000 / 792), 12);
  });
});

describe('id rule', () => {
  test.each([
    ['restored ids above nextId move it past them', 1, [4, 9], [4, 9], 10],
    ['restored ids below nextId leave it alone', 12, [2, 3], [2, 3], 12],
    ['new annotations take nextId in turn', 5, [undefined, undefined], [5, 6], 7],
    ['a new one after a restore gets an id above it', 1, [7, undefined], [7, 8], 9],
    ['a restored id equal to nextId still moves it', 3, [3], [3], 4],
  ])('%s', (_, nextId, requested, expectedIds, expectedNext) => {
    state.nextId = nextId;
    expect(requested.map(assignId)).toEqual(expectedIds);
    expect(state.nextId).toBe(expectedNext);
  });
});

describe('nearestPageIndex', () => {
  function scrollTo(scrollTop, clientHeight) {
    stubLayout(els.viewport, { scrollTop, clientHeight });
  }

  test('is 0 without pages', () => {
    scrollTo(500, 800);
    expect(nearestPageIndex()).toBe(0);
  });

  test.each([
    ['the first page at the top', 0, 0],
    ['the page under the middle of the view', 1200, 1],
    ['the last page when scrolled to the end', 5000, 2],
    // Centres are at 500, 1520 and 2540; a view centred at 1010 is 510 from both of the first two.
    ['the lower index on a tie', 610, 0],
    ['the later page once it is strictly nearer', 611, 1],
  ])('%s', (_, scrollTop, expected) => {
    for (const top of [0, 1020, 2040]) addPage({ width: 800, height: 1000, top });
    scrollTo(scrollTop, 800);
    expect(nearestPageIndex()).toBe(expected);
  });
});

test.each([
  ['C:\\docs\\form.pdf', 'form.pdf'],
  ['/Users/a/Form.PDF', 'Form.PDF'],
  ['form.pdf', 'form.pdf'],
  ['/mixed\\dir/a b.pdf', 'a b.pdf'],
  ['C:/docs\\sub\\x.folvane', 'x.folvane'],
])('baseName(%j) is %j', (path, expected) => {
  expect(baseName(path)).toBe(expected);
});

test.each([
  ['/docs/contract.folvane', true],
  ['/docs/A.FOLVANE', true],
  ['/docs/a.pdf.folvane', true],
  ['/docs/scan.pdf.bak', false],
  ['/docs/project.folvane.pdf', false],
  ['/docs/folvane', false],
])('isProjectPath(%j) is %j', (path, expected) => {
  expect(isProjectPath(path)).toBe(expected);
});
