// Benchmark documents of a given page count, cached between runs. The source is
// a real manual from this machine's documentation when one is installed, and
// pages of text made with Ghostscript otherwise.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { run } from '../../tests/e2e/lib/processes.mjs';

export const BENCH_DIR = join(tmpdir(), 'folvane-render-bench');
const MANUAL = '/usr/share/doc/valgrind/valgrind_manual.pdf.gz';
const GENERATED_PAGES = 100;
const LINES_PER_PAGE = 50;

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

// `count` pages: the source's pages from the first, repeated as often as needed.
export async function benchDocument(source, count) {
  const pdf = join(BENCH_DIR, `${basename(source.path, '.pdf')}-${count}.pdf`);
  if (existsSync(pdf)) return pdf;
  const ranges = [];
  for (let left = count; left > 0; left -= source.pages) {
    ranges.push(source.path, `1-${Math.min(left, source.pages)}`);
  }
  await run('qpdf', ['--empty', '--pages', ...ranges, '--', pdf], { timeout: 300000 });
  return pdf;
}
