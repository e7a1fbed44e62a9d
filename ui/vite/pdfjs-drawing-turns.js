// PDF.js's page side takes its drawing turns as tasks (src/viewer/drawing-turns.js)
// instead of waiting for an animation frame before each.
import { applyEdits, pdfjsModulePatch } from './pdfjs-edits.js';

const EDITS = [
  [
    '      this.#rAF = window.requestAnimationFrame(() => {\n',
    '      this.#rAF = globalThis.folvaneDrawingTurns.nextTurn(() => {\n',
  ],
  ['      window.cancelAnimationFrame(this.#rAF);\n', '      globalThis.folvaneDrawingTurns.cancelTurn(this.#rAF);\n'],
];

export const patchPageForDrawingTurns = (source) => applyEdits('pdfjs-drawing-turns', source, EDITS);

export const pdfjsDrawingTurns = () => pdfjsModulePatch('pdfjs-drawing-turns', 'pdf.mjs', patchPageForDrawingTurns);
