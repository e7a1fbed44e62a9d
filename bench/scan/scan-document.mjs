// The benchmark's scanned document: Letter pages scanned in colour at 300 dpi
// (2550 × 3300 pixels, about 1.1 MB of JPEG each), a photograph-like picture
// (a plasma fractal) shifted differently on each page. Cached between runs.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jpegPagesPdf } from '../../tests/e2e/lib/jpeg-pdf.mjs';
import { run } from '../../tests/e2e/lib/processes.mjs';

const SCAN_DIR = join(tmpdir(), 'folvane-scan-bench');
// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
const WIDTH = 2550;
const HEIGHT = 3300;
const QUALITY = '85';

async function pageJpeg(picture, page) {
  const file = join(SCAN_DIR, `page-${page}.jpg`);
  const shift = `+${(page * 397) % WIDTH}+${(page * 631) % HEIGHT}`;
  await run(CONVERT, [picture, '-roll', shift, '-quality', QUALITY, file], { timeout: 120000 });
  return file;
}

async function scanPicture() {
  await mkdir(SCAN_DIR, { recursive: true });
  const picture = join(SCAN_DIR, 'picture.png');
  if (!existsSync(picture)) {
    const args = ['-size', `${WIDTH}x${HEIGHT}`, '-seed', '1', 'plasma:wheat-steelblue', picture];
    await run(CONVERT, args, { timeout: 300000 });
  }
  return picture;
}

// The path of a scan of `pages` pages.
export async function scanDocument(pages) {
  const pdf = join(SCAN_DIR, `scan-${pages}.pdf`);
  if (existsSync(pdf)) return pdf;
  const picture = await scanPicture();
  const jpegs = [];
  for (let page = 0; page < pages; page++) jpegs.push(await readFile(await pageJpeg(picture, page)));
  await writeFile(pdf, jpegPagesPdf(jpegs, { dpi: 300 }));
  return pdf;
}

// The path of the JPEG of the scan's first page.
export async function scanFirstPage() {
  const file = join(SCAN_DIR, 'page-0.jpg');
  return existsSync(file) ? file : pageJpeg(await scanPicture(), 0);
}
