// Small PDFs written byte by byte, each with one fault found in real files:
// page trees pdf-lib cannot walk, files it cannot parse, and page content
// that leaves state behind for whatever is drawn after it.

const FONT = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
const LABEL = (n) => `0.9 0.9 1 rg 10 10 180 180 re f BT 0 0 0.5 rg /F1 20 Tf 20 100 Td (Page ${n}) Tj ET\n`;

// A file with a correct cross-reference table for `objects` ([number,
// generation, body]; a number given twice is indexed at its last occurrence).
export function withXref(objects, { header = '%PDF-1.7\n' } = {}) {
  let file = header;
  const at = new Map();
  for (const [number, generation, body] of objects) {
    at.set(number, [file.length, generation]);
    file += `${number} ${generation} obj\n${body}\nendobj\n`;
  }
  const size = Math.max(...at.keys()) + 1;
  const entry = (n) => {
    const [offset, generation] = at.get(n) ?? [0, n === 0 ? 65535 : 0];
    return `${String(offset).padStart(10, '0')} ${String(generation).padStart(5, '0')} ${at.has(n) ? 'n' : 'f'} \n`;
  };
  const xref = file.length;
  file += `xref\n0 ${size}\n${Array.from({ length: size }, (_, n) => entry(n)).join('')}`;
  return `${file}trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

const stream = (data) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`;

// Pages 200 × 200 pt as objects 10, 12, 14, … with their content after each;
// the font is object 3, the page tree's root object 2, the catalog object 1.
function pageObjects(count, { parent = () => '2 0 R', contents = LABEL, resources = '<< /Font << /F1 3 0 R >> >>' } = {}) {
  return Array.from({ length: count }, (_, i) => [
    [10 + 2 * i, 0, `<< /Type /Page /Parent ${parent(i)} /MediaBox [0 0 200 200] /Resources ${resources} /Contents ${11 + 2 * i} 0 R >>`],
    [11 + 2 * i, 0, stream(contents(i + 1))],
  ]).flat();
}

const pageRefs = (count) => Array.from({ length: count }, (_, i) => `${10 + 2 * i} 0 R`).join(' ');

function plain(count, options) {
  return [
    [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, 0, `<< /Type /Pages /Kids [${pageRefs(count)}] /Count ${count} >>`],
    [3, 0, FONT],
    ...pageObjects(count, options),
  ];
}

function replaced(objects, number, body) {
  return objects.map((object) => (object[0] === number ? [number, object[1], body] : object));
}

// Kids of an inner node lead back to the root.
function loopingKids() {
  return withXref([
    [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, 0, '<< /Type /Pages /Kids [10 0 R 4 0 R] /Count 3 >>'],
    [3, 0, FONT],
    [4, 0, '<< /Type /Pages /Parent 2 0 R /Kids [12 0 R 14 0 R 2 0 R] /Count 2 >>'],
    ...pageObjects(3, { parent: (i) => (i === 0 ? '2 0 R' : '4 0 R') }),
  ]);
}

// The last page's content stream cut off before its end, the file going on after it.
function cutInsideAStream() {
  return withXref(replaced(plain(3), 15, '<< /Length 90 >>\nstream\n0.9 0.9 1 rg 10 10 180'));
}

function nothingAfterStartxref() {
  const file = withXref(plain(3));
  return file.slice(0, file.lastIndexOf('startxref') + 'startxref\n'.length);
}

// The second page's content is 30 1 R; an older 30 0 stays in the file.
function numberInTwoGenerations() {
  const objects = plain(3);
  return withXref([
    ...replaced(objects, 12, objects.find(([n]) => n === 12)[2].replace('13 0 R', '30 1 R')),
    [30, 0, stream('0 1 0 rg 0 0 200 200 re f\n')],
    [30, 1, stream(LABEL(2))],
  ]);
}

// Every class with the page count a reader shows.
export function damagedSources() {
  const streamResources = [
    ...plain(3, { resources: '5 0 R' }),
    [5, 0, '<< /Font << /F1 3 0 R >> /Length 0 >>\nstream\n\nendstream'],
  ];
  return [
    { name: 'kids looping back to the root', pdf: loopingKids(), pages: 3 },
    { name: '/Pages naming a page', pdf: withXref(replaced(plain(3), 1, '<< /Type /Catalog /Pages 10 0 R >>')), pages: 1 },
    { name: 'a catalog that does not say it is one', pdf: withXref(replaced(plain(3), 1, '<< /Pages 2 0 R >>')), pages: 3 },
    { name: '/Pages given inside the catalog', pdf: withXref(replaced(plain(3), 1, `<< /Type /Catalog /Pages << /Type /Pages /Kids [${pageRefs(3)}] /Count 3 >> >>`)), pages: 3 },
    { name: 'a page tree node that does not say it is one', pdf: withXref(replaced(plain(3), 2, `<< /Kids [${pageRefs(3)}] /Count 3 >>`)), pages: 3 },
    { name: '/Resources given as a stream', pdf: withXref(streamResources), pages: 3 },
    { name: 'a file cut off inside a stream', pdf: cutInsideAStream(), pages: 3 },
    { name: 'no %PDF header', pdf: withXref(plain(3), { header: '%!PS-Adobe-3.0\n' }), pages: 3 },
    { name: 'nothing after startxref', pdf: nothingAfterStartxref(), pages: 3 },
    { name: 'an object number in two generations', pdf: numberInTwoGenerations(), pages: 3 },
  ];
}

// Page trees whose kids are not all pages, or whose /Count is wrong, with the
// pages PDF.js shows for each: the label of each page in order, null where it
// shows a page blank. Object 40 does not exist, object 5 is a number and
// object 6 a node holding only object 40 and counting it as a page.
export function pageTreeFaults() {
  const tree = (kids, count) =>
    withXref([
      ...replaced(plain(3), 2, `<< /Type /Pages /Kids [${kids}] /Count ${count} >>`),
      [5, 0, '42'],
      [6, 0, '<< /Type /Pages /Parent 2 0 R /Kids [40 0 R] /Count 1 >>'],
    ]);
  return [
    { name: 'a missing kid last', pdf: tree('10 0 R 12 0 R 40 0 R', 3), labels: ['Page 1', 'Page 2', null] },
    { name: 'a missing kid in the middle', pdf: tree('10 0 R 40 0 R 12 0 R', 3), labels: ['Page 1', null] },
    { name: '/Count claiming more pages than there are', pdf: tree('10 0 R 12 0 R', 3), labels: ['Page 1', 'Page 2'] },
    { name: '/Count claiming fewer pages than there are', pdf: tree('10 0 R 12 0 R 14 0 R', 2), labels: ['Page 1', 'Page 2'] },
    { name: 'a null kid', pdf: tree('10 0 R null 12 0 R', 3), labels: ['Page 1', null] },
    { name: 'a kid that is a number', pdf: tree('10 0 R 5 0 R 12 0 R', 3), labels: ['Page 1', null] },
    { name: 'a missing page under a node counting it', pdf: tree('10 0 R 6 0 R 12 0 R', 3), labels: ['Page 1', null, 'Page 2'] },
    { name: 'a page listed twice', pdf: tree('10 0 R 10 0 R 12 0 R', 3), labels: ['Page 1', 'Page 1', 'Page 2'] },
  ].map((source) => ({ ...source, pages: source.labels.length }));
}

// Content that pdf-lib reads but that leaves state for the boxes after it.
export function leakingContent() {
  const content = (tail) => (n) => `${LABEL(n)}${tail}`;
  return [
    { name: 'one Q more than q, then a clip to nothing', pdf: withXref(plain(2, { contents: content('Q 0 0 0 0 re W n\n') })), pages: 2 },
    { name: 'operators run together into the next stream', pdf: withXref(plain(2, { contents: content('Q 0 0 0 0 re W n') })), pages: 2 },
    { name: 'an unknown operator where a q should be, then invisible text', pdf: withXref(plain(2, { contents: content('Qx Q 3 Tr\n') })), pages: 2 },
  ];
}
