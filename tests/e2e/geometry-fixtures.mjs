// A document whose pages are stored every way a viewer must still show the
// same: turned, inherited rotation, shifted, cropped, user unit. Ghostscript
// draws plain 400 × 600 pt pages; qpdf then rewrites each page's dictionary.
// Also a picture of four coloured quarters, as a PNG and as a JPEG stored turned
// with an EXIF orientation of 6 (written by exiftool), both upright when shown.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { run } from './lib/processes.mjs';

const CONVERT = '/usr/bin/convert';
const PAGE = { width: 400, height: 600 };

// Each page: the entries qpdf puts in its dictionary and the size the editor
// shows it at (its visible box, turned, times its user unit). A page without its
// own /Rotate takes the page tree's, -90.
export const GEOMETRY_PAGES = [
  { label: 'ordinary', entries: { '/Rotate': 0 }, shown: [400, 600] },
  { label: 'turned 90', entries: { '/Rotate': 90 }, shown: [600, 400] },
  { label: 'turned 180', entries: { '/Rotate': 180 }, shown: [400, 600] },
  { label: 'turned 270', entries: { '/Rotate': 270 }, shown: [600, 400] },
  { label: 'turned -90 by the page tree', entries: {}, shown: [600, 400] },
  {
    label: 'MediaBox away from the origin',
    entries: { '/Rotate': 0, '/MediaBox': [-100, 200, 300, 800] },
    shown: [400, 600],
  },
  {
    label: 'CropBox inside the MediaBox',
    entries: { '/Rotate': 0, '/CropBox': [40, 60, 360, 540] },
    shown: [320, 480],
  },
  { label: 'user unit 2', entries: { '/Rotate': 0, '/UserUnit': 2 }, shown: [800, 1200] },
  {
    label: 'all of them, turned 90',
    entries: {
      '/Rotate': 90,
      '/MediaBox': [-100, 200, 300, 800],
      '/CropBox': [-60, 260, 260, 740],
      '/UserUnit': 2,
    },
    shown: [960, 640],
  },
];
const TREE_ROTATION = -90;

function postScript(pages) {
  const body = pages.map(
    ({ label }, i) => `<< /PageSize [${PAGE.width} ${PAGE.height}] >> setpagedevice
0.9 0.95 1 setrgbcolor 20 20 ${PAGE.width - 40} ${PAGE.height - 40} rectfill
0 0 0.5 setrgbcolor /Helvetica findfont 20 scalefont setfont
40 ${PAGE.height - 60} moveto (Page ${i + 1}: ${label}) show
showpage`,
  );
  return ['%!PS', ...body, ''].join('\n');
}

// qpdf's JSON of the objects to change: each page with its entries, the page
// tree's root with its rotation.
async function geometryUpdate(drawn) {
  const pages = JSON.parse(await run('qpdf', ['--json', '--json-key=pages', drawn])).pages;
  const objects = JSON.parse(await run('qpdf', ['--json-output', '--json-key=qpdf', drawn])).qpdf;
  const [header, byKey] = objects;
  const changed = {};
  pages.forEach(({ object }, i) => {
    const key = `obj:${object}`;
    changed[key] = { value: { ...byKey[key].value, ...GEOMETRY_PAGES[i].entries } };
  });
  const rootKey = `obj:${byKey['obj:1 0 R'].value['/Pages']}`;
  changed[rootKey] = { value: { ...byKey[rootKey].value, '/Rotate': TREE_ROTATION } };
  return { qpdf: [header, changed] };
}

async function makeGeometryDocument(dir) {
  const source = join(dir, 'geometry.ps');
  const drawn = join(dir, 'geometry-drawn.pdf');
  const update = join(dir, 'geometry-update.json');
  const path = join(dir, 'geometry.pdf');
  await writeFile(source, postScript(GEOMETRY_PAGES));
  const gs = ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', '-dAutoRotatePages=/None'];
  await run('gs', [...gs, `-sOutputFile=${drawn}`, source]);
  await writeFile(update, JSON.stringify(await geometryUpdate(drawn)));
  await run('qpdf', [drawn, `--update-from-json=${update}`, path]);
  return path;
}

// The quarters' colours, upright: top-left, top-right, bottom-left, bottom-right.
export const QUARTERS = { topLeft: 'red', topRight: 'lime', bottomLeft: 'blue', bottomRight: 'yellow' };
export const QUARTER_COLOURS = {
  red: ([r, g, b]) => r > 200 && g < 70 && b < 70,
  lime: ([r, g, b]) => g > 200 && r < 70 && b < 70,
  blue: ([r, g, b]) => b > 200 && r < 70 && g < 70,
  yellow: ([r, g, b]) => r > 200 && g > 200 && b < 70,
};
const QUARTERS_SIZE = { width: 160, height: 100 };

async function makeQuarters(dir, file, stored = []) {
  const path = join(dir, file);
  const half = `${QUARTERS_SIZE.width / 2}x${QUARTERS_SIZE.height / 2}`;
  const { topLeft, topRight, bottomLeft, bottomRight } = QUARTERS;
  await run(CONVERT, [
    '-size', half, `xc:${topLeft}`, `xc:${topRight}`, '+append',
    '(', '-size', half, `xc:${bottomLeft}`, `xc:${bottomRight}`, '+append', ')',
    '-append', ...stored, '-quality', '95', path,
  ]);
  return path;
}

export async function makeGeometryFixtures(dir) {
  const png = await makeQuarters(dir, 'quarters.png');
  // Orientation 6 shows the stored pixels a quarter turn clockwise, so they are
  // stored a quarter turn anticlockwise.
  const jpeg = await makeQuarters(dir, 'quarters-exif-6.jpg', ['-rotate', '-90']);
  await run('exiftool', ['-q', '-overwrite_original', '-Orientation#=6', jpeg]);
  return {
    document: { path: await makeGeometryDocument(dir), pages: GEOMETRY_PAGES },
    png: { path: png, ...QUARTERS_SIZE },
    jpeg: { path: jpeg, ...QUARTERS_SIZE },
  };
}
