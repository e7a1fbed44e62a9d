// The first document opened after start-up used to take several times longer
// to show its first page than any later one: PDF.js's parser in the worker,
// its font handling and the engine's text drawing all ran cold. Drawing a tiny
// built-in page in the background at start-up pays that cost before anybody
// waits for it.
import { getDocument } from 'pdfjs-dist/build/pdf.mjs';
import './drawing-turns.js';
import { pdfText } from './pdf-text.js';

// Lines in the standard fonts that documents most often use without embedding
// them, at about the size body text has in the fitted page width.
const WARM_UP_FONTS = ['Times-Roman', 'Times-Bold', 'Helvetica', 'Helvetica-Bold', 'Courier'];
const SAMPLE_TEXT = 'The quick brown fox jumps over the lazy dog 0123456789 (.,;:!?-)';
const PAGE_WIDTH_PT = 612;
const LINE_HEIGHT_PT = 14;

// A one-page PDF with a line of text in each warm-up font and a filled box.
export function warmUpPdf() {
  const fontRefs = WARM_UP_FONTS.map((_, i) => `/F${i + 1} ${5 + i} 0 R`).join(' ');
  const lines = WARM_UP_FONTS.map((_, i) => `/F${i + 1} 10 Tf (${SAMPLE_TEXT}) Tj 0 -${LINE_HEIGHT_PT} Td`);
  const height = LINE_HEIGHT_PT * (WARM_UP_FONTS.length + 1);
  const content = `BT 20 ${height - LINE_HEIGHT_PT} Td ${lines.join(' ')} ET 0 0 1 RG 10 4 100 6 re S`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH_PT} ${height}] /Contents 4 0 R /Resources << /Font << ${fontRefs} >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    ...WARM_UP_FONTS.map((name) => `<< /Type /Font /Subtype /Type1 /BaseFont /${name} /Encoding /WinAnsiEncoding >>`),
  ];
  return new TextEncoder().encode(pdfText(objects));
}

// Draws the warm-up page off screen at `fitWidth` CSS px and the screen's pixel
// ratio. `stop()` ends it early and lets go of its worker-side document; a
// document opened afterwards on the same worker must wait for that.
export function startWarmUp(fitWidth) {
  const loadingTask = getDocument({ data: warmUpPdf() });
  let stopped = false;
  let renderTask = null;
  const finished = (async () => {
    const pdf = await loadingTask.promise;
    const page = await pdf.getPage(1);
    if (stopped) return;
    const ratio = window.devicePixelRatio || 1;
    const viewport = page.getViewport({ scale: (fitWidth / PAGE_WIDTH_PT) * ratio });
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    renderTask = page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport });
    await renderTask.promise;
    canvas.width = 0;
    canvas.height = 0;
    await loadingTask.destroy();
  })().catch(() => {
    // Stopped early, or this engine could not draw it: either way the first
    // real open just runs cold.
  });
  return {
    async stop() {
      stopped = true;
      renderTask?.cancel();
      await loadingTask.destroy().catch(() => {});
      await finished;
    },
  };
}
