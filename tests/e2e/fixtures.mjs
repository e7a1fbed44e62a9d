// Test documents and images, made once per test process in a temporary folder
// with Ghostscript, qpdf and ImageMagick.
import { mkdtempSync, rmSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run } from './lib/processes.mjs';

// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';

// Pages of the multi-page document as drawn (width × height in points) and the
// quarter turns each gets afterwards.
const MULTI_PAGE_SOURCE = [
  { width: 595, height: 842, turns: 0, label: 'A4 portrait' },
  { width: 612, height: 792, turns: 0, label: 'Letter' },
  { width: 400, height: 600, turns: 1, label: 'Turned a quarter' },
  { width: 842, height: 595, turns: 0, label: 'A4 landscape' },
];

function postScriptPages(pages) {
  const body = pages.map(
    ({ width, height, label }, i) => `<< /PageSize [${width} ${height}] >> setpagedevice
0.9 0.95 1 setrgbcolor 20 20 ${width - 40} ${height - 40} rectfill
0 0 0.5 setrgbcolor /Helvetica findfont 36 scalefont setfont
40 ${height - 80} moveto (Page ${i + 1}) show
/Helvetica findfont 18 scalefont setfont 40 ${height - 110} moveto (${label}) show
showpage`,
  );
  return ['%!PS', ...body, ''].join('\n');
}

async function pdfFromPostScript(dir, name, postScript) {
  const source = join(dir, `${name}.ps`);
  const pdf = join(dir, `${name}.pdf`);
  await writeFile(source, postScript);
  await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', '-dAutoRotatePages=/None', `-sOutputFile=${pdf}`, source]);
  return pdf;
}

async function makeMultiPage(dir) {
  const drawn = await pdfFromPostScript(dir, 'drawn', postScriptPages(MULTI_PAGE_SOURCE));
  const path = join(dir, 'multi-page.pdf');
  const rotations = MULTI_PAGE_SOURCE.flatMap(({ turns }, i) => (turns ? [`--rotate=+${90 * turns}:${i + 1}`] : []));
  await run('qpdf', [drawn, ...rotations, path]);
  // What the editor should see: width and height trade places on odd quarter turns.
  const pages = MULTI_PAGE_SOURCE.map(({ width, height, turns }) =>
    turns % 2 ? { pw: height, ph: width } : { pw: width, ph: height },
  );
  return { path, pages };
}

async function makeZeroPages(dir) {
  const path = join(dir, 'zero-pages.pdf');
  await run('qpdf', ['--empty', path]);
  return { path };
}

async function makeEncrypted(dir, source) {
  const path = join(dir, 'password.pdf');
  await run('qpdf', ['--encrypt', 'user-secret', 'owner-secret', '256', '--', source, path]);
  return { path, password: 'user-secret' };
}

async function makeInvalid(dir) {
  const path = join(dir, 'not-a-pdf.pdf');
  await writeFile(path, 'This file only claims to be a PDF.\n');
  return { path };
}

async function makeImage(dir, file, width, height) {
  const path = join(dir, file);
  await run(CONVERT, ['-size', `${width}x${height}`, 'gradient:#2563eb-#f59e0b', '-depth', '8', path]);
  return { path, width, height };
}

async function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'folvane-e2e-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const multiPage = await makeMultiPage(dir);
  return {
    dir,
    multiPage,
    zeroPages: await makeZeroPages(dir),
    encrypted: await makeEncrypted(dir, multiPage.path),
    invalid: await makeInvalid(dir),
    missing: { path: join(dir, 'missing.pdf') },
    png: await makeImage(dir, 'landscape.png', 400, 200),
    jpeg: await makeImage(dir, 'landscape.jpg', 400, 200),
    gif: await makeImage(dir, 'not-allowed.gif', 40, 40),
  };
}

let made;

// The fixtures of this test process, each {path, ...what the tests need to know}.
export function fixtures() {
  made ??= makeFixtures();
  return made;
}
