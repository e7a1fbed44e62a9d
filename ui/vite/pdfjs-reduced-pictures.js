// PDF.js draws a picture at its own size, the largest of its image's, its soft
// mask's and its mask's: a 35-megapixel scan takes 140 MB to draw, and a
// 34862 × 4332 soft mask 600 MB. These edits have every picture drawn at most
// ImageResizer.MAX_AREA pixels large (set from canvasMaxAreaInBytes, see
// src/shell/memory-budget.js), its shape kept: PDF.js's decoders read the samples
// and write them out at that size, soft masks, masks and stencil masks too.
import { applyEdits, pdfjsModulePatch } from './pdfjs-edits.js';

const WORKER_EDITS = [
  [
    '  get drawWidth() {\n' +
      '    return Math.max(this.width, this.smask?.width || 0, this.mask?.width || 0);\n' +
      '  }\n' +
      '  get drawHeight() {\n' +
      '    return Math.max(this.height, this.smask?.height || 0, this.mask?.height || 0);\n' +
      '  }\n',
    '  get drawWidth() {\n' +
      '    return this.reducedDrawSize.width;\n' +
      '  }\n' +
      '  get drawHeight() {\n' +
      '    return this.reducedDrawSize.height;\n' +
      '  }\n' +
      '  get reducedDrawSize() {\n' +
      '    const width = Math.max(this.width, this.smask?.width || 0, this.mask?.width || 0);\n' +
      '    const height = Math.max(this.height, this.smask?.height || 0, this.mask?.height || 0);\n' +
      '    const scale = Math.min(1, Math.sqrt(ImageResizer.MAX_AREA / (width * height)));\n' +
      '    return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };\n' +
      '  }\n',
  ],
  [
    // A stencil mask over the budget was first written out whole, 4 bytes a
    // pixel, then reduced: it is read into the reduced size directly.
    '      if (ImageResizer.needsToBeResized(width, height)) {\n' +
      '        const data = new Uint8ClampedArray(width * height * 4);\n' +
      '        convertBlackAndWhiteToRGBA({\n' +
      '          src: imgArray,\n' +
      '          dest: data,\n' +
      '          width,\n' +
      '          height,\n' +
      '          nonBlackColor: 0,\n' +
      '          inverseDecode\n' +
      '        });\n' +
      '        return ImageResizer.createImage({\n' +
      '          kind: ImageKind.RGBA_32BPP,\n' +
      '          data,\n' +
      '          width,\n' +
      '          height,\n' +
      '          interpolate\n' +
      '        });\n' +
      '      }\n',
    '      if (ImageResizer.needsToBeResized(width, height)) {\n' +
      '        const scale = Math.min(1, Math.sqrt(ImageResizer.MAX_AREA / (width * height)));\n' +
      '        const reducedWidth = Math.max(1, Math.floor(width * scale));\n' +
      '        const reducedHeight = Math.max(1, Math.floor(height * scale));\n' +
      '        const data = new Uint8ClampedArray(reducedWidth * reducedHeight * 4);\n' +
      '        const pixels = new Uint32Array(data.buffer);\n' +
      '        const black = FeatureTest.isLittleEndian ? 0xff000000 : 0x000000ff;\n' +
      '        const blackBit = inverseDecode ? 1 : 0;\n' +
      '        const rowBytes = (width + 7) >> 3;\n' +
      '        for (let y = 0; y < reducedHeight; y++) {\n' +
      '          const row = Math.floor((y * height) / reducedHeight) * rowBytes;\n' +
      '          for (let x = 0; x < reducedWidth; x++) {\n' +
      '            const column = Math.floor((x * width) / reducedWidth);\n' +
      '            const at = row + (column >> 3);\n' +
      '            const bit = at < imgArray.length ? (imgArray[at] >> (7 - (column & 7))) & 1 : 1;\n' +
      '            pixels[y * reducedWidth + x] = bit === blackBit ? black : 0;\n' +
      '          }\n' +
      '        }\n' +
      '        return ImageResizer.createImage({\n' +
      '          kind: ImageKind.RGBA_32BPP,\n' +
      '          data,\n' +
      '          width: reducedWidth,\n' +
      '          height: reducedHeight,\n' +
      '          interpolate\n' +
      '        });\n' +
      '      }\n',
  ],
];

export const patchWorkerForReducedPictures = (source) => applyEdits('pdfjs-reduced-pictures', source, WORKER_EDITS);

export const pdfjsWorkerReducedPictures = () =>
  pdfjsModulePatch('pdfjs-reduced-pictures', 'pdf.worker.mjs', patchWorkerForReducedPictures);
