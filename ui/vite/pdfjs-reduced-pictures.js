// PDF.js draws a picture at its own size, the largest of its image's, its soft
// mask's and its mask's, and decodes it whole first: a 35-megapixel scan takes
// 140 MB to draw, a 34862 × 4332 soft mask 600 MB, and a 20000 × 20000 picture
// 1.6 GB. These edits have every picture drawn at most ImageResizer.MAX_AREA
// pixels large (set from canvasMaxAreaInBytes, see src/shell/memory-budget.js),
// its shape kept. A picture over that budget is read in rows, each row its
// drawing needs written out reduced as it comes and the decoded bytes behind
// it let go, so it is never held whole: pictures, soft masks, masks, stencil
// masks and inline pictures, whatever their filters, except JPEG and JPEG 2000
// pictures, which PDF.js's decoders decode whole (src/viewer/page-images.js
// reduces the JPEGs the page decodes).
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
      '    return reducedPictureSize(width, height);\n' +
      '  }\n',
  ],
  [
    // Rows read forward, the bytes read let go.
    'class PDFImage {\n',
    `// Decoders keep all they have decoded in one buffer: what was read is dropped
// from each decoder of a stream, but what it may still look back at, deflate's
// 32 KiB window or a predictor's previous row. Done once this much was read.
const READ_BYTES_DROPPED_FROM = 4 * 1024 * 1024;
function dropReadBytes(stream) {
  for (let decoder = stream; decoder instanceof DecodeStream; decoder = decoder.stream ?? decoder.str) {
    const lookBack = Math.max(32768, decoder.rowBytes || 0);
    const from = Math.max(0, Math.min(decoder.pos, decoder.bufferLength - lookBack));
    if (from < READ_BYTES_DROPPED_FROM) continue;
    decoder.buffer = decoder.buffer.slice(from, decoder.bufferLength);
    decoder.bufferLength -= from;
    decoder.pos -= from;
  }
}
// A picture's size within the drawing budget, its shape kept.
function reducedPictureSize(width, height) {
  const scale = Math.min(1, Math.sqrt(ImageResizer.MAX_AREA / (width * height)));
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)), isReduced: scale < 1 };
}
// The rows of a picture's stream that a drawing \`drawHeight\` rows high needs,
// read forward: at(y) gives the bytes of the row drawn as row y (asked in
// order), or null past the stream's data.
class PictureRows {
  #stream;
  #rowBytes;
  #height;
  #drawHeight;
  #next = 0;
  #row = null;
  constructor(stream, rowBytes, height, drawHeight) {
    this.#stream = stream;
    this.#rowBytes = rowBytes;
    this.#height = height;
    this.#drawHeight = drawHeight;
    stream.reset();
  }
  at(y) {
    const wanted = Math.floor((y * this.#height) / this.#drawHeight);
    while (this.#next <= wanted) {
      const bytes = this.#stream.getBytes(this.#rowBytes);
      this.#row = bytes.length === this.#rowBytes ? bytes : null;
      this.#next = this.#row ? this.#next + 1 : Infinity;
      dropReadBytes(this.#stream);
    }
    return this.#row;
  }
}
// Whether PDF.js's decoder of this picture decodes it whole whatever is read.
const isDecodedWhole = (stream) => stream instanceof JpegStream || stream instanceof JpxStream;
// The stream to read a picture's rows from: a fax or JBIG2 picture's decoder
// works only whole, so it is decoded first, a bit a pixel (25 MB for 200 MP).
async function rowsSource(stream, length) {
  return stream.isAsyncDecoder ? new Stream(await stream.getImageData(length)) : stream;
}
class PDFImage {
`,
  ],
  [
    '  async createImageData(forceRGBA = false, isOffscreenCanvasSupported = false) {\n',
    `  // Whether this picture is over the budget and read in rows (isDecodedWhole).
  get isReadInRows() {
    const readable = (image) => !(image instanceof PDFImage) || (!isDecodedWhole(image.image) && image.colorSpace?.name !== "DeviceRGBA");
    return this.reducedDrawSize.isReduced && readable(this) && readable(this.smask) && readable(this.mask);
  }
  // This picture's components in one row: \`bytes\` unpacked, a copy (the
  // decoders' buffers are left as they are).
  rowComponents(bytes) {
    return this.bpc === 8 ? bytes.slice() : Object.create(this, { height: { value: 1 } }).getComponents(bytes);
  }
  // Applies this picture's /Decode to one row's components.
  decodeRow(comps) {
    if (this.needsDecode) {
      Object.create(this, { height: { value: 1 } }).decodeBuffer(comps);
    }
  }
  // Writes the opacity of this mask or soft mask (as fillGrayBuffer does) in
  // row y of \`data\`, \`width\` wide, 4 bytes a pixel.
  fillOpacityRow(data, y, width, rows, columns, invert) {
    if (this.numComps !== 1) {
      throw new FormatError(\`Reading gray scale from a color image: \${this.numComps}\`);
    }
    const bytes = rows.at(y);
    if (!bytes) {
      return;
    }
    const mask = invert ? 0xff : 0;
    const comps = this.rowComponents(bytes);
    if (this.bpc !== 1) {
      this.decodeRow(comps);
    }
    const scale = 255 / ((1 << this.bpc) - 1);
    for (let x = 0, at = y * width * 4 + 3; x < width; x++, at += 4) {
      const value = comps[columns[x]];
      const gray = this.bpc !== 1 ? scale * value : this.needsDecode ? value - 1 & 255 : -value & 255;
      data[at] = gray ^ mask;
    }
  }
  // The picture drawn reduced from its rows, never held whole.
  async createImageDataFromRows(isOffscreenCanvasSupported) {
    const { width, height } = this.reducedDrawSize;
    const data = new Uint8ClampedArray(width * height * 4);
    const rowBytes = image => image.width * image.numComps * image.bpc + 7 >> 3;
    const columnsOf = image => Uint32Array.from({ length: width }, (_, x) => Math.floor(x * image.width / width));
    const rowsOf = async image => new PictureRows(await rowsSource(image.image, rowBytes(image) * image.height), rowBytes(image), image.height, height);
    const rows = await rowsOf(this);
    const opacity = this.smask || (this.mask instanceof PDFImage ? this.mask : null);
    const opacityRows = opacity && await rowsOf(opacity);
    const opacityColumns = opacity && columnsOf(opacity);
    const colorKey = Array.isArray(this.mask) ? this.mask : null;
    const columns = columnsOf(this);
    const rowLength = width * 4;
    for (let y = 0; y < height; y++) {
      const bytes = rows.at(y);
      if (!bytes) {
        break;
      }
      const comps = this.rowComponents(bytes);
      const at = y * rowLength;
      if (opacity) {
        opacity.fillOpacityRow(data, y, width, opacityRows, opacityColumns, opacity === this.mask);
      } else {
        for (let x = 0; x < width; x++) {
          const start = columns[x] * this.numComps;
          let keyed = !!colorKey;
          for (let j = 0; keyed && j < this.numComps; j++) {
            keyed = comps[start + j] >= colorKey[2 * j] && comps[start + j] <= colorKey[2 * j + 1];
          }
          data[at + x * 4 + 3] = keyed ? 0 : 255;
        }
      }
      this.decodeRow(comps);
      this.colorSpace.fillRgb(data.subarray(at, at + rowLength), this.width, 1, width, 1, 1, this.bpc, comps, 1);
    }
    this.undoPreblend(data, width, height);
    if (isOffscreenCanvasSupported) {
      return this.createBitmap(ImageKind.RGBA_32BPP, width, height, data);
    }
    return { kind: ImageKind.RGBA_32BPP, data, width, height, interpolate: this.interpolate };
  }
  async createImageData(forceRGBA = false, isOffscreenCanvasSupported = false) {
    if (this.isReadInRows) {
      return await this.createImageDataFromRows(isOffscreenCanvasSupported);
    }
`,
  ],
  [
    // A stencil mask over the budget is read in rows into its reduced size,
    // 4 bytes a pixel, instead of being read whole and written out whole.
    '    const imgArray = await image.getImageData(computedLength);\n',
    `    if (isOffscreenCanvasSupported && ImageResizer.needsToBeResized(width, height)) {
      const reduced = reducedPictureSize(width, height);
      const data = new Uint8ClampedArray(reduced.width * reduced.height * 4);
      const pixels = new Uint32Array(data.buffer);
      const black = FeatureTest.isLittleEndian ? 0xff000000 : 0x000000ff;
      const blackBit = inverseDecode ? 1 : 0;
      const rows = new PictureRows(await rowsSource(image, computedLength), width + 7 >> 3, height, reduced.height);
      for (let y = 0; y < reduced.height; y++) {
        const row = rows.at(y);
        for (let x = 0; x < reduced.width; x++) {
          const column = Math.floor(x * width / reduced.width);
          const bit = row ? row[column >> 3] >> 7 - (column & 7) & 1 : 1;
          pixels[y * reduced.width + x] = bit === blackBit ? black : 0;
        }
      }
      return ImageResizer.createImage({
        kind: ImageKind.RGBA_32BPP,
        data,
        width: reduced.width,
        height: reduced.height,
        interpolate
      });
    }
    const imgArray = await image.getImageData(computedLength);
`,
  ],
  [
    // Read above, in rows.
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
    '',
  ],
  [
    // Only a picture PDF.js decodes whole is left out past maxImageSize: any
    // other is read in rows.
    '    if (maxImageSize !== -1 && w * h > maxImageSize) {\n',
    '    if (maxImageSize !== -1 && w * h > maxImageSize && isDecodedWhole(image)) {\n',
  ],
];

export const patchWorkerForReducedPictures = (source) => applyEdits('pdfjs-reduced-pictures', source, WORKER_EDITS);

export const pdfjsWorkerReducedPictures = () =>
  pdfjsModulePatch('pdfjs-reduced-pictures', 'pdf.worker.mjs', patchWorkerForReducedPictures);
