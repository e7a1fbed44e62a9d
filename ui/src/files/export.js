import {
  StandardFonts,
  rgb,
  pushGraphicsState,
  popGraphicsState,
  concatTransformationMatrix,
} from 'pdf-lib';
import { state, baseName, LINE_HEIGHT, BASELINE_RATIO } from '../shell/state.js';
import { showStatus, errorText } from '../shell/status.js';
import { showSaveDialog } from './dialogs.js';
import { commands, invoke } from '../shell/bridge.js';
import { showingProgress } from '../shell/busy.js';
import { readPageGeometry, displayedToUserSpace, isIdentity, multiply } from './page-geometry.js';
import { jpegOrientation, uprightTransform } from './jpeg-orientation.js';
import { finishedPdf } from './export-source.js';
import { embedPng } from './png-embed.js';

// Reads the leading hex digits after the first "#"; only the last six of
// them matter, which keeps the lowest 24 bits exact for any length.
export function hexColorToRgb(text) {
  const digits = /^[0-9a-f]*/i.exec(text.replace('#', ''))[0];
  const value = digits ? parseInt(digits.slice(-6), 16) : 0;
  return rgb(((value >> 16) & 0xff) / 255, ((value >> 8) & 0xff) / 255, (value & 0xff) / 255);
}

export function exportDefaultPath(pdfPath) {
  return `${pdfPath.replace(/\.pdf$/i, '')}-completed.pdf`;
}

function drawTextAnnotation(page, annotation, ph, font) {
  const { x, y: top, fontSize: size } = annotation;
  const color = hexColorToRgb(annotation.color);
  annotation.text
    .split('\n')
    .forEach((line, m) => {
      const y = ph - top - size * (BASELINE_RATIO + LINE_HEIGHT * m);
      page.drawText(line, { x, y, size, font, color });
    });
}

// A JPEG whose EXIF orientation turns or mirrors it is painted through that
// turn, stretched over its annotation as the screen shows it upright. One
// whose picture has not yet been decoded has no size yet, as on screen.
async function drawImageAnnotation(doc, page, annotation, ph) {
  const { x, y: top } = annotation;
  const width = annotation.width ?? 0;
  const height = annotation.height ?? 0;
  const image = annotation.isPng
    ? await embedPng(doc, annotation.bytes)
    : await doc.embedJpg(annotation.bytes);
  const y = ph - top - height;
  const orientation = annotation.isPng ? 1 : jpegOrientation(annotation.bytes);
  if (orientation === 1) {
    page.drawImage(image, { x, y, width, height });
    return;
  }
  const box = [width, 0, 0, height, x, y];
  await withTransform(page, multiply(box, uprightTransform(orientation)), () =>
    page.drawImage(image, { x: 0, y: 0, width: 1, height: 1 }),
  );
}

// Draws with the coordinate system mapped by `matrix`; the identity adds nothing.
async function withTransform(page, matrix, draw) {
  if (isIdentity(matrix)) {
    await draw();
    return;
  }
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...matrix));
  await draw();
  page.pushOperators(popGraphicsState());
}

// Every export parses the source afresh, so earlier drawings never carry over.
// Annotations are drawn in the page's frame as displayed, which a page turned,
// cropped, moved off the origin or given a user unit maps into its user space.
async function drawAnnotations(doc) {
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const pages = doc.getPages();
  for (const annotation of state.annotations) {
    const { pageIndex } = annotation;
    const page = pages[pageIndex];
    const { ph } = state.pageViews[pageIndex];
    const displayed = displayedToUserSpace(readPageGeometry(page));
    await withTransform(page, displayed, () =>
      annotation.type === 'text'
        ? drawTextAnnotation(page, annotation, ph, font)
        : drawImageAnnotation(doc, page, annotation, ph),
    );
  }
  return doc.save();
}

function buildFlattenedPdf() {
  const annotatedPages = [...new Set(state.annotations.map(({ pageIndex }) => pageIndex))];
  return finishedPdf(state.pdfSource, { pageCount: state.pageCount, boxedPages: annotatedPages }, drawAnnotations);
}

export async function saveFlattenedPdf() {
  if (!state.pdfSource) return;
  try {
    const output = await showingProgress('Saving', buildFlattenedPdf);
    const path = await showSaveDialog({
      defaultPath: exportDefaultPath(state.pdfPath),
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    if (!path) return;
    await showingProgress('Saving', () => invoke(commands.writeFile, { path, contents: output }));
    showStatus(`Saved to ${baseName(path)}`, 'info');
  } catch (err) {
    console.error(err);
    showStatus(`Could not save: ${errorText(err)}`, 'error');
  }
}
