// @vitest-environment node
import { describe, it, expect, beforeAll, afterAll } from 'vitest';
import { PDFDocument, PDFName } from 'pdf-lib';
// The editor's screen is PDF.js; its build for Node is the judge of what a page shows.
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { readPageGeometry, displayedToUserSpace } from '../../src/files/page-geometry.js';

const near = (actual, expected) => expect(actual).toBeCloseTo(expected, 9);
const applyMatrix = ([a, b, c, d, e, f], x, y) => ({ x: a * x + c * y + e, y: b * x + d * y + f });

describe('displayedToUserSpace', () => {
  // Corners of the page as displayed (pw × ph points, y upwards from the
  // bottom-left corner shown) and where they are in user space.
  it.each([
    {
      name: 'an ordinary page',
      geometry: { view: [0, 0, 600, 800], rotate: 0, userUnit: 1 },
      shown: [600, 800],
      corners: {
        bottomLeft: [0, 0],
        topLeft: [0, 800],
        topRight: [600, 800],
        bottomRight: [600, 0],
      },
    },
    {
      name: 'a MediaBox away from the origin',
      geometry: { view: [-100, 200, 512, 992], rotate: 0, userUnit: 1 },
      shown: [612, 792],
      corners: {
        bottomLeft: [-100, 200],
        topLeft: [-100, 992],
        topRight: [512, 992],
        bottomRight: [512, 200],
      },
    },
    {
      name: 'a quarter turn clockwise',
      geometry: { view: [0, 0, 400, 600], rotate: 90, userUnit: 1 },
      shown: [600, 400],
      corners: {
        bottomLeft: [400, 0],
        topLeft: [0, 0],
        topRight: [0, 600],
        bottomRight: [400, 600],
      },
    },
    {
      name: 'half a turn',
      geometry: { view: [0, 0, 400, 600], rotate: 180, userUnit: 1 },
      shown: [400, 600],
      corners: {
        bottomLeft: [400, 600],
        topLeft: [400, 0],
        topRight: [0, 0],
        bottomRight: [0, 600],
      },
    },
    {
      name: 'three quarter turns',
      geometry: { view: [0, 0, 400, 600], rotate: 270, userUnit: 1 },
      shown: [600, 400],
      corners: {
        bottomLeft: [0, 600],
        topLeft: [400, 600],
        topRight: [400, 0],
        bottomRight: [0, 0],
      },
    },
    {
      name: 'a user unit of 2',
      geometry: { view: [0, 0, 300, 400], rotate: 0, userUnit: 2 },
      shown: [600, 800],
      corners: {
        bottomLeft: [0, 0],
        topLeft: [0, 400],
        topRight: [300, 400],
        bottomRight: [300, 0],
      },
    },
    {
      name: 'a cropped, shifted, turned page with a user unit of 2',
      geometry: { view: [50, 100, 250, 400], rotate: 90, userUnit: 2 },
      shown: [600, 400],
      corners: {
        bottomLeft: [250, 100],
        topLeft: [50, 100],
        topRight: [50, 400],
        bottomRight: [250, 400],
      },
    },
  ])('$name', ({ geometry, shown: [pw, ph], corners }) => {
    const matrix = displayedToUserSpace(geometry);
    const displayed = {
      bottomLeft: [0, 0],
      topLeft: [0, ph],
      topRight: [pw, ph],
      bottomRight: [pw, 0],
    };
    for (const [corner, [x, y]] of Object.entries(displayed)) {
      const user = applyMatrix(matrix, x, y);
      expect([user.x, user.y], corner).toEqual(corners[corner]);
    }
    // Turning and scaling only: text drawn in the displayed frame is never mirrored.
    const [a, b, c, d] = matrix;
    expect(a * d - b * c).toBeGreaterThan(0);
  });
});

// Pages built with pdf-lib's low-level objects, read back by pdf-lib for the
// export and by PDF.js for the screen: both must agree on every page.
describe('readPageGeometry agrees with PDF.js', () => {
  const setups = [
    ['a plain page', {}],
    ['a MediaBox away from the origin', { MediaBox: [-100, 200, 512, 992] }],
    ['a MediaBox written right to left', { MediaBox: [612, 792, 0, 0] }],
    ['a CropBox inside the MediaBox', { CropBox: [50, 60, 350, 460] }],
    ['a CropBox partly outside the MediaBox', { CropBox: [-50, 100, 300, 1000] }],
    ['a CropBox outside the MediaBox', { CropBox: [700, 900, 800, 1000] }],
    ['a CropBox of no area', { CropBox: [10, 10, 10, 300] }],
    ['a MediaBox of three numbers', { MediaBox: [0, 0, 300] }],
    ['a MediaBox holding a name', { MediaBox: [0, 0, 300, '/Wide'] }],
    ['no MediaBox anywhere', { MediaBox: null }],
    ['/Rotate 90', { Rotate: 90 }],
    ['/Rotate 180', { Rotate: 180 }],
    ['/Rotate 270', { Rotate: 270 }],
    ['/Rotate -90', { Rotate: -90 }],
    ['/Rotate 450', { Rotate: 450 }],
    ['/Rotate -540', { Rotate: -540 }],
    ['/Rotate 45', { Rotate: 45 }],
    ['/Rotate as a name', { Rotate: '/Ninety' }],
    ['/UserUnit 2', { UserUnit: 2 }],
    ['/UserUnit 0.5', { UserUnit: 0.5 }],
    ['/UserUnit -3', { UserUnit: -3 }],
    ['/UserUnit only on the page tree', { tree: { UserUnit: 2 } }],
    ['/Rotate from the page tree', { MediaBox: [0, 0, 400, 600], tree: { Rotate: 270 } }],
    ['the page overriding the tree', { Rotate: 0, tree: { Rotate: 90 } }],
    [
      'boxes from the page tree',
      { MediaBox: null, tree: { MediaBox: [-20, -30, 580, 770], CropBox: [0, 0, 300, 500] } },
    ],
    [
      'everything at once',
      { MediaBox: [-100, 200, 512, 992], CropBox: [0, 300, 400, 900], Rotate: -270, UserUnit: 2 },
    ],
  ];

  // Numbers, names as '/Name', arrays of those, or null to remove the entry.
  const pdfValue = (doc, value) => {
    if (Array.isArray(value)) return doc.context.obj(value.map((item) => pdfValue(doc, item)));
    if (typeof value === 'string') return PDFName.of(value.slice(1));
    return doc.context.obj(value);
  };
  const setEntries = (doc, dict, entries) => {
    for (const [key, value] of Object.entries(entries)) {
      if (value === null) dict.delete(PDFName.of(key));
      else dict.set(PDFName.of(key), pdfValue(doc, value));
    }
  };

  // One document, one page per setup, each under a page-tree node of its own
  // that holds the setup's inherited entries.
  async function documentOfSetups() {
    const doc = await PDFDocument.create();
    const pages = setups.map(() => doc.addPage([612, 792]));
    const rootRef = doc.catalog.get(PDFName.of('Pages'));
    const kids = doc.catalog.Pages().Kids();
    setups.forEach(([, { tree = {}, ...own }], index) => {
      const page = pages[index];
      const node = doc.context.obj({ Type: 'Pages', Parent: rootRef, Kids: [page.ref], Count: 1 });
      setEntries(doc, node, tree);
      const nodeRef = doc.context.register(node);
      page.node.set(PDFName.of('Parent'), nodeRef);
      setEntries(doc, page.node, own);
      kids.set(index, nodeRef);
    });
    return doc.save();
  }

  let pdfLibPages;
  let loadingTask;
  let pdfjsDocument;

  beforeAll(async () => {
    const bytes = await documentOfSetups();
    pdfLibPages = (await PDFDocument.load(bytes)).getPages();
    loadingTask = getDocument({ data: bytes.slice(), verbosity: 0 });
    pdfjsDocument = await loadingTask.promise;
  });
  afterAll(() => loadingTask?.destroy());

  it('holds one page per setup in both readers', () => {
    expect(pdfLibPages).toHaveLength(setups.length);
    expect(pdfjsDocument.numPages).toBe(setups.length);
  });

  it.each(setups.map(([name], index) => [name, index]))('%s', async (_, index) => {
    const shown = await pdfjsDocument.getPage(index + 1);
    const geometry = readPageGeometry(pdfLibPages[index]);
    expect(geometry).toEqual({ view: shown.view, rotate: shown.rotate, userUnit: shown.userUnit });

    // Points of the displayed frame, taken into user space and shown by PDF.js
    // at scale 1, come back where they were (PDF.js counts y downwards).
    const viewport = shown.getViewport({ scale: 1 });
    const matrix = displayedToUserSpace(geometry);
    for (const [fx, fy] of [
      [0, 0],
      [1, 0],
      [0, 1],
      [1, 1],
      [0.25, 0.6],
    ]) {
      const [x, y] = [fx * viewport.width, fy * viewport.height];
      const user = applyMatrix(matrix, x, y);
      const [sx, sy] = viewport.convertToViewportPoint(user.x, user.y);
      near(sx, x);
      near(sy, viewport.height - y);
    }
  });
});
