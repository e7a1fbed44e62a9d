// The editor places boxes on a page as PDF.js shows it: the page's visible box
// (its CropBox within its MediaBox), turned by its /Rotate and scaled by its
// /UserUnit. The export draws into the page's own unrotated user space. These
// functions read a page's geometry the way PDF.js reads it and link the two.
import { PDFArray, PDFDict, PDFName, PDFNumber } from 'pdf-lib';

// A page without a usable MediaBox is shown as US Letter.
const LETTER = [0, 0, 612, 792];

// Affine matrices are [a, b, c, d, e, f] as in PDF: (x, y) → (ax + cy + e, bx + dy + f).
const IDENTITY = [1, 0, 0, 1, 0, 0];

// The value of a page attribute on the page or, failing that, on its nearest
// ancestor in the page tree that has it. A Parent chain that loops ends.
function inheritedValue(pageDict, name) {
  const key = PDFName.of(name);
  const parentKey = PDFName.of('Parent');
  const seen = new Set();
  for (let dict = pageDict; dict instanceof PDFDict && !seen.has(dict);) {
    seen.add(dict);
    const value = dict.lookup(key);
    if (value !== undefined) return value;
    dict = dict.lookup(parentKey);
  }
  return undefined;
}

const numberOf = (value) => (value instanceof PDFNumber ? value.asNumber() : undefined);

// A rectangle as [left, bottom, right, top], or null unless it is four numbers
// that enclose some area.
function rectangle(value, context) {
  if (!(value instanceof PDFArray) || value.size() !== 4) return null;
  const [x0, y0, x1, y1] = value.asArray().map((item) => numberOf(context.lookup(item)));
  if ([x0, y0, x1, y1].some((n) => n === undefined)) return null;
  const rect = [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1)];
  return rect[2] > rect[0] && rect[3] > rect[1] ? rect : null;
}

function intersection(a, b) {
  const rect = [
    Math.max(a[0], b[0]),
    Math.max(a[1], b[1]),
    Math.min(a[2], b[2]),
    Math.min(a[3], b[3]),
  ];
  return rect[2] > rect[0] && rect[3] > rect[1] ? rect : null;
}

// A rotation that is not a whole number of quarter turns counts as none.
function quarterTurns(value) {
  const degrees = numberOf(value) ?? 0;
  if (degrees % 90 !== 0) return 0;
  return ((degrees % 360) + 360) % 360;
}

// The page's visible box in user space, its rotation in degrees (0, 90, 180 or
// 270, clockwise) and its user unit, from a pdf-lib page. Boxes and rotation
// may be inherited from the page tree; the user unit is the page's own.
export function readPageGeometry(page) {
  const { node } = page;
  const mediaBox = rectangle(inheritedValue(node, 'MediaBox'), node.context) ?? LETTER;
  const cropBox = rectangle(inheritedValue(node, 'CropBox'), node.context) ?? mediaBox;
  const userUnit = numberOf(node.lookup(PDFName.of('UserUnit')));
  return {
    view: intersection(cropBox, mediaBox) ?? mediaBox,
    rotate: quarterTurns(inheritedValue(node, 'Rotate')),
    userUnit: userUnit > 0 ? userUnit : 1,
  };
}

// The map from the page as displayed — origin at its bottom-left corner as
// shown, y upwards, in displayed points — into the page's user space. Drawing
// in displayed coordinates under this map lands where the screen showed it and
// reads upright to the viewer.
export function displayedToUserSpace({ view, rotate, userUnit }) {
  const [x0, y0, x1, y1] = view;
  const s = 1 / userUnit;
  switch (rotate) {
    case 90:
      return [0, s, -s, 0, x1, y0];
    case 180:
      return [-s, 0, 0, -s, x1, y1];
    case 270:
      return [0, -s, s, 0, x0, y1];
    default:
      return [s, 0, 0, s, x0, y0];
  }
}

export function isIdentity(matrix) {
  return matrix.every((value, i) => value === IDENTITY[i]);
}

// `first` applied after `second`: the matrix that maps p to first(second(p)).
export function multiply(first, second) {
  const [a, b, c, d, e, f] = first;
  const [a2, b2, c2, d2, e2, f2] = second;
  return [
    a * a2 + c * b2,
    b * a2 + d * b2,
    a * c2 + c * d2,
    b * c2 + d * d2,
    a * e2 + c * f2 + e,
    b * e2 + d * f2 + f,
  ];
}
