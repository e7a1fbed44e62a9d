// Where every page of a document stands in the column of pages, without laying
// any of them out: a document may have any number of pages, and only those
// near the view get elements. Sizes are read from PDF.js as the view needs
// them; a page not read yet is taken to have the first page's size. Lengths
// are CSS pixels from the top of the column unless named points.

// `pageCount` pages `fitWidth` px wide, `gap` px apart; `firstPage` is the
// first page's size in points, which every other page has until read.
export function createPageLayout(pageCount, { fitWidth, gap, firstPage }) {
  const layout = {
    pageCount,
    fitWidth,
    gap,
    widths: new Float64Array(pageCount).fill(firstPage?.width ?? 0),
    heights: new Float64Array(pageCount).fill(firstPage?.height ?? 0),
    known: new Uint8Array(pageCount),
    // tops[i] is page i's top; tops[pageCount] is the column's height plus a gap.
    tops: new Float64Array(pageCount + 1),
    // Tops up to this page are up to date.
    topsValidTo: 0,
  };
  if (pageCount > 0) layout.known[0] = 1;
  return layout;
}

// Page `index`'s size in points, read or estimated.
export function pageSizePt(layout, index) {
  return { width: layout.widths[index], height: layout.heights[index] };
}

export function isSizeKnown(layout, index) {
  return layout.known[index] === 1;
}

// Every page is fitted to the same width; its height follows its proportions.
export function pageHeight(layout, index) {
  return (layout.fitWidth * layout.heights[index]) / layout.widths[index];
}

function updateTops(layout, through) {
  const { tops, gap } = layout;
  for (let i = layout.topsValidTo; i < through; i++) tops[i + 1] = tops[i] + pageHeight(layout, i) + gap;
  layout.topsValidTo = Math.max(layout.topsValidTo, through);
}

export function pageTop(layout, index) {
  if (index > layout.topsValidTo) updateTops(layout, index);
  return layout.tops[index];
}

export function columnHeight(layout) {
  return layout.pageCount === 0 ? 0 : pageTop(layout, layout.pageCount) - layout.gap;
}

// The first page whose bottom (with its gap) lies below `y`, or the last page.
function pageAt(layout, y) {
  updateTops(layout, layout.pageCount);
  let low = 0;
  let high = layout.pageCount - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (layout.tops[middle + 1] <= y) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The pages overlapping [top, bottom], as [first, last], or null if none does.
export function pagesBetween(layout, top, bottom) {
  if (layout.pageCount === 0 || bottom < 0 || top > columnHeight(layout)) return null;
  const first = pageAt(layout, top);
  let last = pageAt(layout, bottom);
  if (pageTop(layout, last) > bottom) last -= 1;
  return last < first ? null : [first, last];
}

// The page whose vertical centre is nearest `y`; ties go to the lower index.
export function pageNearest(layout, y) {
  if (layout.pageCount === 0) return null;
  const found = pageAt(layout, y);
  const distance = (index) => Math.abs(pageTop(layout, index) + pageHeight(layout, index) / 2 - y);
  const candidates = [found - 1, found, found + 1].filter((index) => index >= 0 && index < layout.pageCount);
  // In index order, so that on a tie the lower one stays.
  return candidates.reduce((best, index) => (distance(index) < distance(best) ? index : best));
}

// Records page `index`'s size as read and returns the scroll position that
// keeps what the view shows where it is: the page at the view's top keeps its
// place under it, so pages above the view growing or shrinking move nothing
// in sight. `scrollTop` is in the column's coordinates.
export function setPageSize(layout, index, size, scrollTop) {
  layout.known[index] = 1;
  if (layout.widths[index] === size.width && layout.heights[index] === size.height) return scrollTop;
  const anchor = pageAt(layout, scrollTop);
  const intoAnchor = scrollTop - pageTop(layout, anchor);
  layout.widths[index] = size.width;
  layout.heights[index] = size.height;
  layout.topsValidTo = Math.min(layout.topsValidTo, index);
  return pageTop(layout, anchor) + intoAnchor;
}

// How far a squeezed column's coordinates run ahead of the viewport's: the
// view at `scrollTop` of a scroll range ending at `scrollEnd` shows the same
// fraction of the column of `columnHeight` px, whose top stands `origin` px
// into the viewport's content with as much room below it.
export function squeezedOffset(columnHeight, { scrollTop, scrollEnd, clientHeight, origin }) {
  const fraction = scrollEnd > 0 ? Math.min(1, Math.max(0, scrollTop / scrollEnd)) : 0;
  const viewTop = -origin + fraction * (columnHeight + 2 * origin - clientHeight);
  return viewTop - (scrollTop - origin);
}
