import { describe, expect, test } from 'vitest';
import {
  columnHeight,
  createPageLayout,
  isSizeKnown,
  pageHeight,
  pageNearest,
  pagesBetween,
  pageSizePt,
  pageTop,
  setPageSize,
  squeezedOffset,
} from '../../src/viewer/page-layout.js';

// Pages 500 px wide, 20 px apart; the first page is 500 × 1000 pt, so every
// page not read is 1000 px high and stands 1020 px below the one before.
const layoutOf = (pageCount) =>
  createPageLayout(pageCount, { fitWidth: 500, gap: 20, firstPage: { width: 500, height: 1000 } });

describe('a column of pages not read yet', () => {
  test('every page takes the first page\'s size, and only the first is known', () => {
    const layout = layoutOf(100_000);
    expect(pageSizePt(layout, 99_999)).toEqual({ width: 500, height: 1000 });
    expect([isSizeKnown(layout, 0), isSizeKnown(layout, 1)]).toEqual([true, false]);
    expect(pageTop(layout, 99_999)).toBe(99_999 * 1020);
    expect(columnHeight(layout)).toBe(100_000 * 1020 - 20);
  });

  test.each([
    ['the view inside the first page', [0, 800], [0, 0]],
    ['a band across a gap and two pages', [990, 1030], [0, 1]],
    ['a band inside a gap touches the page above', [1005, 1015], [0, 0]],
    ['a band reaching a page\'s top edge', [500, 1020], [0, 1]],
    ['a band above the column', [-500, -1], null],
    ['a band starting above the column', [-500, 10], [0, 0]],
    ['a band below the column', [20_000, 30_000], null],
    ['a band past the last page', [9_000, 30_000], [8, 9]],
  ])('%s', (_, [top, bottom], expected) => {
    expect(pagesBetween(layoutOf(10), top, bottom)).toEqual(expected);
  });

  test('an empty document has no pages anywhere', () => {
    const layout = createPageLayout(0, { fitWidth: 500, gap: 20, firstPage: undefined });
    expect(columnHeight(layout)).toBe(0);
    expect(pagesBetween(layout, 0, 800)).toBeNull();
    expect(pageNearest(layout, 400)).toBeNull();
  });

  test.each([
    [0, 0],
    [500, 0],
    [1520, 1],
    // Centres at 500 and 1520: 1010 is as near to both, and the lower wins.
    [1010, 0],
    [1011, 1],
    [1e9, 9],
  ])('the page nearest %d px is page index %d', (y, expected) => {
    expect(pageNearest(layoutOf(10), y)).toBe(expected);
  });
});

describe('a size read that differs from the estimate', () => {
  test('changes that page\'s height and the tops of the pages after it', () => {
    const layout = layoutOf(10);
    expect(pageTop(layout, 9)).toBe(9 * 1020);
    setPageSize(layout, 3, { width: 1000, height: 1000 }, 0);
    expect(pageHeight(layout, 3)).toBe(500);
    expect(pageTop(layout, 3)).toBe(3 * 1020);
    expect(pageTop(layout, 4)).toBe(3 * 1020 + 520);
    expect(pageTop(layout, 9)).toBe(9 * 1020 - 500);
    expect(isSizeKnown(layout, 3)).toBe(true);
  });

  test.each([
    // [page read, view top before, view top after]
    ['a page above the view moves the view with it', 2, 5 * 1020 + 300, 5 * 1020 + 300 - 500],
    ['a page below the view leaves it', 8, 5 * 1020 + 300, 5 * 1020 + 300],
    ['the page at the view\'s top keeps its top in place', 5, 5 * 1020 + 300, 5 * 1020 + 300],
    ['the view above the column stays', 0, -24, -24],
  ])('%s', (_, index, scrollTop, expected) => {
    const layout = layoutOf(10);
    expect(setPageSize(layout, index, { width: 1000, height: 1000 }, scrollTop)).toBe(expected);
  });

  test('the page at the view\'s top shows the same part of it after pages above it change', () => {
    const layout = layoutOf(100_000);
    const anchor = 70_000;
    let scrollTop = pageTop(layout, anchor) + 123;
    for (const index of [5, 69_999, 40_000, 70_001, 99_999]) {
      scrollTop = setPageSize(layout, index, { width: 250, height: 1000 }, scrollTop);
      expect(scrollTop - pageTop(layout, anchor)).toBe(123);
    }
    // The three pages above it grew from 1000 to 2000 px each.
    expect(pageTop(layout, anchor)).toBe(anchor * 1020 + 3 * 1000);
  });

  test('a size equal to the estimate moves nothing and marks the page known', () => {
    const layout = layoutOf(10);
    expect(setPageSize(layout, 4, { width: 500, height: 1000 }, 4000)).toBe(4000);
    expect(isSizeKnown(layout, 4)).toBe(true);
    expect(columnHeight(layout)).toBe(10 * 1020 - 20);
  });
});

describe('a column squeezed into a shorter scroll range', () => {
  // A column of 100,000,000 px whose top stands 24 px into a viewport 800 px
  // high, scrolling over 30,000,000 px of column and its 24 px margins.
  const columnHeight = 100_000_000;
  const view = { scrollEnd: 30_000_048 - 800, clientHeight: 800, origin: 24 };
  const viewTop = (scrollTop) => scrollTop - 24 + squeezedOffset(columnHeight, { ...view, scrollTop });

  test.each([
    ['the start of the range shows the column\'s margin above it', 0, -24],
    ['the end of the range shows the column\'s end and its margin below', view.scrollEnd, columnHeight + 24 - 800],
    ['the middle of the range shows the middle of the column', view.scrollEnd / 2, (columnHeight - 800) / 2],
    ['past the end it stays at the end', view.scrollEnd + 500, columnHeight + 24 - 800],
  ])('%s', (_, scrollTop, expected) => {
    expect(viewTop(scrollTop)).toBeCloseTo(expected, 3);
  });

  test('a range with nothing to scroll shows the start', () => {
    expect(squeezedOffset(columnHeight, { ...view, scrollEnd: 0, scrollTop: 0 })).toBe(0);
  });
});
