// A scanned book made where it is needed, never kept in the repository: A4
// pages at 150 dpi, each one colour JPEG of random noise (which neither JPEG nor
// anything after it compresses: about 1.3 MB a page), written to the file page
// by page so that the maker never holds the whole. A handful of pictures is
// made and each page gets its own copy of one of them, as a scanner writes a
// page's picture into the file whatever the pages before it held.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, openSync, writeSync } from 'node:fs';
import { jpegFrame } from './jpeg-pdf.mjs';

const WIDTH = 1240;
const HEIGHT = 1754;
const DPI = 150;
const QUALITY = '75';
const PICTURES = 16;

function noiseJpeg(width, height) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`, 'latin1');
  const made = spawnSync('cjpeg', ['-quality', QUALITY], {
    input: Buffer.concat([header, randomBytes(width * height * 3)]),
    maxBuffer: 64 * 1024 * 1024,
  });
  if (made.status !== 0) throw new Error(`cjpeg failed: ${made.stderr}`);
  return made.stdout;
}

// Writes a book of `pages` pages to `path`; resolves to its size in bytes.
export function writeScannedBook(path, pages, { width = WIDTH, height = HEIGHT } = {}) {
  const pictures = Array.from({ length: Math.min(PICTURES, pages) }, () => noiseJpeg(width, height));
  const { components } = jpegFrame(pictures[0]);
  const space = components === 1 ? '/DeviceGray' : '/DeviceRGB';
  const [w, h] = [(width * 72) / DPI, (height * 72) / DPI].map((side) => side.toFixed(2));
  const file = openSync(path, 'w');
  let length = 0;
  const offsets = [];
  const write = (part) => {
    length += writeSync(file, typeof part === 'string' ? Buffer.from(part, 'latin1') : part);
  };
  const object = (number, ...parts) => {
    offsets[number] = length;
    write(`${number} 0 obj\n`);
    parts.forEach(write);
    write('\nendobj\n');
  };
  try {
    write('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n');
    // Objects 1 and 2 are the catalogue and the page tree; page n has 3n, 3n+1 and 3n+2.
    const kids = [];
    for (let page = 1; page <= pages; page++) {
      const jpeg = pictures[(page - 1) % pictures.length];
      const [image, content, pageObject] = [3 * page, 3 * page + 1, 3 * page + 2];
      object(
        image,
        `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace ${space}`,
        ` /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`,
        jpeg,
        '\nendstream',
      );
      const drawing = `q ${w} 0 0 ${h} 0 0 cm /Scan Do Q`;
      object(content, `<< /Length ${drawing.length} >>\nstream\n${drawing}\nendstream`);
      object(
        pageObject,
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${content} 0 R`,
        ` /Resources << /XObject << /Scan ${image} 0 R >> >> >>`,
      );
      kids.push(`${pageObject} 0 R`);
    }
    object(1, '<< /Type /Catalog /Pages 2 0 R >>');
    object(2, `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`);
    const xref = length;
    const size = 3 * pages + 3;
    write(`xref\n0 ${size}\n0000000000 65535 f \n`);
    for (let number = 1; number < size; number++) write(`${String(offsets[number]).padStart(10, '0')} 00000 n \n`);
    write(`trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  } finally {
    closeSync(file);
  }
  return length;
}
