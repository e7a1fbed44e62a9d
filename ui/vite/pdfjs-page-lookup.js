// PDF.js finds page N by walking the page tree from its root and stepping
// over every kid before it, so reading every page of a flat tree of n pages
// costs n²/2 steps (and as many string keys built for its caches): 1000 pages
// spend most of their laying out there. This patch lets a walk jump over the
// kids standing wholly before the page asked for, by the pages each holds,
// once every kid's page count is known (after PDF.js's own check of the last
// page at open). Which page is found, and every error on the way, stay as
// PDF.js's own walk gives them: the jump takes exactly the kids its loop
// would have stepped over.

import { applyEdits, pdfjsModulePatch } from './pdfjs-edits.js';

// [text in PDF.js's worker, text put in its place]; each must be found once.
const EDITS = [
  [
    '  pageKidsCountCache = new RefSetCache();\n',
    '  pageKidsCountCache = new RefSetCache();\n' +
      '  // Kids array → pages held by the kids before each (while all are counted).\n' +
      '  pagesBeforeKids = new WeakMap();\n' +
      '  pagesBefore(kids) {\n' +
      '    let sums = this.pagesBeforeKids.get(kids);\n' +
      '    if (sums) {\n' +
      '      return sums;\n' +
      '    }\n' +
      '    sums = new Float64Array(kids.length + 1);\n' +
      '    for (let i = 0; i < kids.length; i++) {\n' +
      '      const count = kids[i] instanceof Ref ? this.pageKidsCountCache.get(kids[i]) : undefined;\n' +
      '      if (!(count >= 0)) {\n' +
      '        return null;\n' +
      '      }\n' +
      '      sums[i + 1] = sums[i] + count;\n' +
      '    }\n' +
      '    this.pagesBeforeKids.set(kids, sums);\n' +
      '    return sums;\n' +
      '  }\n',
  ],
  [
    '    this.pageKidsCountCache.clear();\n',
    '    this.pageKidsCountCache.clear();\n    this.pagesBeforeKids = new WeakMap();\n',
  ],
  [
    '      for (let last = kids.length - 1; last >= 0; last--) {\n' +
      '        const lastKid = kids[last];\n' +
      '        nodesToVisit.push(lastKid);\n' +
      '        if (currentNode === this.toplevelPagesDict && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {\n',
    '      const pagesBefore = this.pagesBefore(kids);\n' +
      '      let firstKid = 0;\n' +
      '      if (pagesBefore) {\n' +
      '        let beyond = kids.length;\n' +
      '        while (firstKid < beyond) {\n' +
      '          const middle = (firstKid + beyond + 1) >> 1;\n' +
      '          if (currentPageIndex + pagesBefore[middle] <= pageIndex) {\n' +
      '            firstKid = middle;\n' +
      '          } else {\n' +
      '            beyond = middle - 1;\n' +
      '          }\n' +
      '        }\n' +
      '        currentPageIndex += pagesBefore[firstKid];\n' +
      '      }\n' +
      '      for (let last = kids.length - 1; last >= firstKid; last--) {\n' +
      '        const lastKid = kids[last];\n' +
      '        nodesToVisit.push(lastKid);\n' +
      // Counted kids have been fetched already: no need to fetch them ahead.
      '        if (!pagesBefore && currentNode === this.toplevelPagesDict && lastKid instanceof Ref && !pageDictCache.has(lastKid)) {\n',
  ],
];

// PDF.js's worker source with the page lookup patched in.
export const patchPageLookup = (source) => applyEdits('pdfjs-page-lookup', source, EDITS);

// The Vite plugin applying it to PDF.js's worker module.
export const pdfjsPageLookup = () => pdfjsModulePatch('pdfjs-page-lookup', 'pdf.worker.mjs', patchPageLookup);
