// Project files made by tests and benchmarks: a document of numbered Letter
// pages and annotation records spread over them.
import { writeFile } from 'node:fs/promises';
import { pdfFile } from '../memory-bombs.mjs';

// `count` Letter pages, each with its number written on it.
export function numberedPagesPdf(count) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let number = 1; number <= count; number++) {
    const pageObject = objects.length + 1;
    kids.push(`${pageObject} 0 R`);
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${pageObject + 1} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`,
    );
    objects.push(['', Buffer.from(`BT /F1 28 Tf 72 720 Td (Page ${number}) Tj ET`)]);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfFile(objects);
}

// Boxes of one record spread over a grid on their page.
const place = (id) => ({ xPt: 20 + (id % 20) * 25, topPt: 100 + (id % 25) * 20 });

export const textRecord = (id, pageIndex, text) => ({
  type: 'text',
  id,
  pageIndex,
  text,
  fontSizePt: 10,
  color: '#000000',
  ...place(id),
});

export const imageRecord = (id, pageIndex, bytes) => ({
  type: 'image',
  id,
  pageIndex,
  imageBase64: bytes.toString('base64'),
  isPng: true,
  ...place(id),
  widthPt: 20,
  heightPt: 10,
});

export async function writeProject(path, pdf, annotations) {
  const file = { formatVersion: 1, appId: 'folvane-project', sourceName: 'records.pdf', pdfBase64: pdf.toString('base64'), annotations };
  await writeFile(path, JSON.stringify(file));
  return path;
}

// `count` records over `pages` pages in turn, every tenth one the image `png`,
// the others the text "Box <id>".
export function manyRecords(count, pages, png) {
  return Array.from({ length: count }, (_, i) =>
    i % 10 === 9 ? imageRecord(i + 1, i % pages, png) : textRecord(i + 1, i % pages, `Box ${i + 1}`),
  );
}
