// Benchmark documents of a given page count, cached between runs. The source is
// a real manual from this machine's documentation when one is installed, and
// pages of text made with Ghostscript otherwise.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { PDFDocument, PDFName, PDFNumber } from '../../ui/node_modules/pdf-lib/cjs/index.js';
import { run } from '../../tests/e2e/lib/processes.mjs';

export const BENCH_DIR = join(tmpdir(), 'folvane-render-bench');
const MANUAL = '/usr/share/doc/valgrind/valgrind_manual.pdf.gz';
const GENERATED_PAGES = 100;
const LINES_PER_PAGE = 50;
// Documents longer than this get their pages in a tree of nodes of
// TREE_FANOUT kids. PDF.js reads the last page when it opens a document, and
// in a flat list of 100,000 pages that means reading every page's dictionary
// first (12 s in Node here, 24–33 s in the engine, for the editor and PDF.js
// alone alike); a tree is read along one branch.
const FLAT_MAX_PAGES = 10_000;
const TREE_FANOUT = 100;

async function pageCount(pdf) {
  return Number(await run('qpdf', ['--show-npages', pdf]));
}

async function unpackManual(dir) {
  const pdf = join(dir, 'manual.pdf');
  if (!existsSync(pdf)) {
    await writeFile(pdf, gunzipSync(await readFile(MANUAL)));
  }
  return pdf;
}

function textPagesPostScript(count) {
  const line = 'The quick brown fox jumps over the lazy dog while the editor lays out its pages, 0123456789.';
  const pages = [];
  for (let page = 1; page <= count; page++) {
    const lines = [`/Times-Bold findfont 20 scalefont setfont 72 740 moveto (Chapter ${page}) show`];
    lines.push('/Times-Roman findfont 10 scalefont setfont');
    for (let row = 0; row < LINES_PER_PAGE; row++) lines.push(`72 ${712 - row * 12.5} moveto (${line}) show`);
    pages.push(`${lines.join('\n')}\nshowpage`);
  }
  return ['%!PS', '<< /PageSize [612 792] >> setpagedevice', ...pages, ''].join('\n');
}

async function generateTextPages(dir) {
  const pdf = join(dir, 'text-pages.pdf');
  if (!existsSync(pdf)) {
    const source = join(dir, 'text-pages.ps');
    await writeFile(source, textPagesPostScript(GENERATED_PAGES));
    await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, source], {
      timeout: 120000,
    });
  }
  return pdf;
}

export async function sourceDocument() {
  await mkdir(BENCH_DIR, { recursive: true });
  const path = existsSync(MANUAL) ? await unpackManual(BENCH_DIR) : await generateTextPages(BENCH_DIR);
  return { path, pages: await pageCount(path) };
}

// Puts the pages of the PDF at `path` in a tree whose nodes have at most
// TREE_FANOUT kids, writing it to `output`.
async function writeAsTree(path, output) {
  const doc = await PDFDocument.load(await readFile(path), { updateMetadata: false });
  const { context } = doc;
  let level = doc.getPages().map((page) => ({ ref: page.ref, node: page.node, count: 1 }));
  while (level.length > TREE_FANOUT) {
    const parents = [];
    for (let first = 0; first < level.length; first += TREE_FANOUT) {
      const kids = level.slice(first, first + TREE_FANOUT);
      const count = kids.reduce((sum, kid) => sum + kid.count, 0);
      const node = context.obj({ Type: 'Pages', Kids: kids.map((kid) => kid.ref), Count: count });
      const ref = context.register(node);
      for (const kid of kids) kid.node.set(PDFName.of('Parent'), ref);
      parents.push({ ref, node, count });
    }
    level = parents;
  }
  const root = doc.catalog.Pages();
  const rootRef = doc.catalog.get(PDFName.of('Pages'));
  root.set(PDFName.of('Kids'), context.obj(level.map((kid) => kid.ref)));
  root.set(PDFName.of('Count'), PDFNumber.of(level.reduce((sum, kid) => sum + kid.count, 0)));
  for (const kid of level) kid.node.set(PDFName.of('Parent'), rootRef);
  await writeFile(output, await doc.save({ useObjectStreams: true }));
}

// `count` pages: the source's pages from the first, repeated as often as needed.
export async function benchDocument(source, count) {
  const pdf = join(BENCH_DIR, `${basename(source.path, '.pdf')}-${count}.pdf`);
  if (existsSync(pdf)) return pdf;
  const ranges = [];
  for (let left = count; left > 0; left -= source.pages) {
    ranges.push(source.path, `1-${Math.min(left, source.pages)}`);
  }
  const flat = count > FLAT_MAX_PAGES ? `${pdf}.flat` : pdf;
  await run('qpdf', ['--empty', '--pages', ...ranges, '--', flat], { timeout: 300000 });
  if (flat !== pdf) await writeAsTree(flat, pdf);
  return pdf;
}
