// Small files that ask for huge memory, written directly (no tool makes them
// willingly): a page holding a 20000 × 20000 image, a content stream that
// inflates to 500 MB, a document claiming 100,000 pages, a 2 GB file, and a
// 20000 × 20000 PNG to pick as an image. Each maker returns the file's path.
import { once } from 'node:events';
import { createWriteStream } from 'node:fs';
import { open, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { createDeflate } from 'node:zlib';

const MIB = 1024 * 1024;
export const BIG_IMAGE_SIDE = 20000;
export const INFLATED_BYTES = 500 * MIB;
export const CLAIMED_PAGES = 100000;
export const HUGE_FILE_BYTES = 2 * 1024 * MIB;

// `length` bytes of `fill`, deflated as a zlib stream, without holding them.
async function deflated(length, fill = 0) {
  const chunk = Buffer.alloc(4 * MIB, fill);
  const deflate = createDeflate({ level: 9 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const done = once(deflate, 'end');
  for (let left = length; left > 0; left -= chunk.length) {
    if (!deflate.write(left >= chunk.length ? chunk : chunk.subarray(0, left))) await once(deflate, 'drain');
  }
  deflate.end();
  await done;
  return Buffer.concat(parts);
}

// A PDF of the given objects (numbered from 1; a Buffer is a stream's data,
// given with its dictionary as [dict, data]), object 1 the catalog.
export function pdfFile(objects) {
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  const add = (part) => {
    const buffer = typeof part === 'string' ? Buffer.from(part, 'latin1') : part;
    parts.push(buffer);
    length += buffer.length;
  };
  objects.forEach((object, i) => {
    offsets.push(length);
    if (Array.isArray(object)) {
      const [dict, data] = object;
      add(`${i + 1} 0 obj\n<< ${dict} /Length ${data.length} >>\nstream\n`);
      add(data);
      add('\nendstream\nendobj\n');
    } else {
      add(`${i + 1} 0 obj\n${object}\nendobj\n`);
    }
  });
  const xref = length;
  add(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  add(offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join(''));
  add(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return Buffer.concat(parts);
}

async function writeOnce(path, make) {
  if (!(await stat(path).catch(() => null))) {
    const stream = createWriteStream(path);
    stream.end(await make());
    await once(stream, 'finish');
  }
  return path;
}

const LABEL = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';

// A Letter page whose content draws `image` over it and a label, so that the
// rest of the page shows even when the image cannot.
export function bigImagePdf(dir) {
  return writeOnce(join(dir, 'big-image.pdf'), async () => {
    const side = BIG_IMAGE_SIDE;
    const pixels = await deflated(side * side * 3, 0x80);
    const content = 'q 500 0 0 500 56 146 cm /Im1 Do Q BT /F1 24 Tf 72 700 Td (Beside the big image) Tj ET';
    return pdfFile([
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> /Font << /F1 6 0 R >> >> >>',
      ['', Buffer.from(content)],
      [`/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode`, pixels],
      LABEL,
    ]);
  });
}

// Page 1's content inflates to INFLATED_BYTES of blanks; page 2 is ordinary.
export function flateBombPdf(dir) {
  return writeOnce(join(dir, 'flate-bomb.pdf'), async () => {
    const blanks = await deflated(INFLATED_BYTES, 0x20);
    return pdfFile([
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
      ['/Filter /FlateDecode', blanks],
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>',
      ['', Buffer.from('BT /F1 24 Tf 72 700 Td (After the bomb) Tj ET')],
      LABEL,
    ]);
  });
}

// One page listed CLAIMED_PAGES times in the page tree: about 600 KB.
export function manyPagesPdf(dir) {
  return writeOnce(join(dir, 'many-pages.pdf'), async () =>
    pdfFile([
      '<< /Type /Catalog /Pages 2 0 R >>',
      `<< /Type /Pages /Kids [${'3 0 R '.repeat(CLAIMED_PAGES)}] /Count ${CLAIMED_PAGES} >>`,
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
      ['', Buffer.from('BT /F1 24 Tf 72 700 Td (One of many) Tj ET')],
      LABEL,
    ]),
  );
}

// A small valid PDF followed by zeros up to HUGE_FILE_BYTES, sparse on disk.
export async function hugePdf(dir) {
  const path = join(dir, 'huge.pdf');
  if (!(await stat(path).catch(() => null))) {
    const file = await open(path, 'w');
    await file.write(
      pdfFile([
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',
      ]),
    );
    await file.truncate(HUGE_FILE_BYTES);
    await file.close();
  }
  return path;
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

export function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A grey 20000 × 20000 PNG of about 1 MB.
export function bigPng(dir) {
  return writeOnce(join(dir, 'big.png'), async () => {
    const side = BIG_IMAGE_SIDE;
    const header = Buffer.alloc(13);
    header.writeUInt32BE(side, 0);
    header.writeUInt32BE(side, 4);
    header.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
    // Each row: filter byte 0, then the grey pixels (all 0x80 but the filter bytes, which deflate alike).
    const rows = await deflated((side + 1) * side, 0);
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk('IHDR', header),
      pngChunk('IDAT', rows),
      pngChunk('IEND', Buffer.alloc(0)),
    ]);
  });
}
