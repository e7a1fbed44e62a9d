// The export's build step done by pdf-lib in Node, for comparison with the
// page: load the source, add Helvetica, draw every record, save.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { PDFDocument, StandardFonts, rgb } = require('pdf-lib');

const BASELINE_RATIO = 0.9;
const LINE_HEIGHT = 1.25;

function colour(hex) {
  const value = parseInt(hex.slice(1), 16);
  return rgb(((value >> 16) & 0xff) / 255, ((value >> 8) & 0xff) / 255, (value & 0xff) / 255);
}

// `records` are project records whose images are already decoded into `bytes`.
export async function buildInNode(pdfBytes, records) {
  const doc = await PDFDocument.load(pdfBytes);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const pages = doc.getPages();
  for (const record of records) {
    const page = pages[record.pageIndex];
    const ph = page.getHeight();
    if (record.type === 'text') {
      const size = record.fontSizePt;
      record.text.split('\n').forEach((line, m) => {
        const y = ph - record.topPt - size * (BASELINE_RATIO + LINE_HEIGHT * m);
        page.drawText(line, { x: record.xPt, y, size, font, color: colour(record.color) });
      });
    } else {
      const image = record.isPng ? await doc.embedPng(record.bytes) : await doc.embedJpg(record.bytes);
      const { xPt: x, widthPt: width, heightPt: height } = record;
      page.drawImage(image, { x, y: ph - record.topPt - height, width, height });
    }
  }
  return doc.save();
}
