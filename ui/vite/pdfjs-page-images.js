// PDF.js hands each JPEG it can to an ImageDecoder in its worker and sends the
// page the ImageBitmap it gets. The editor's decoder has the page decode the
// picture instead (src/viewer/page-images.js) and gives PDF.js a token in its place;
// these patches let the token through PDF.js's worker and put the decoded
// element in its place on the page side. PDF.js draws an element as it draws
// a bitmap.
import { applyEdits, pdfjsModulePatch } from './pdfjs-edits.js';

const WORKER_EDITS = [
  [
    // A token is not transferred.
    '    const transfers = imgData ? [imgData.bitmap || imgData.data.buffer] : null;\n',
    '    const transfers = imgData && imgData.bitmap?.pageImage === undefined ? [imgData.bitmap || imgData.data.buffer] : null;\n',
  ],
];

const PAGE_EDITS = [
  [
    'messageHandler.on("obj", ([id, pageIndex, type, imageData]) => {\n',
    'messageHandler.on("obj", ([id, pageIndex, type, imageData]) => {\n      globalThis.folvanePageImages?.swapIn(imageData);\n',
  ],
  [
    '        case "Image":\n          this.commonObjs.resolve(id, exportedData);\n',
    '        case "Image":\n          globalThis.folvanePageImages?.swapIn(exportedData);\n          this.commonObjs.resolve(id, exportedData);\n',
  ],
  [
    // An element is not copied for another page: the worker decodes the
    // picture again, so that each element has one owner, which lets its
    // decoded pixels go when PDF.js closes it.
    '              const copy = structuredClone(data);\n',
    '              if (data.bitmap instanceof HTMLImageElement) {\n                return null;\n              }\n              const copy = structuredClone(data);\n',
  ],
];

export const patchWorkerForPageImages = (source) => applyEdits('pdfjs-page-images', source, WORKER_EDITS);
export const patchPageForPageImages = (source) => applyEdits('pdfjs-page-images', source, PAGE_EDITS);

export const pdfjsWorkerPageImages = () =>
  pdfjsModulePatch('pdfjs-page-images-worker', 'pdf.worker.mjs', patchWorkerForPageImages);
export const pdfjsPagePageImages = () => pdfjsModulePatch('pdfjs-page-images-page', 'pdf.mjs', patchPageForPageImages);
