// pdf-lib embeds a PNG by decoding it whole into several copies (about 14
// bytes a pixel), more than a large photo leaves room for. A PDF reads PNG's
// own compressed rows (Flate with PNG predictors), so a PNG whose pixels need
// nothing taken apart, no transparency and no interlacing, is embedded with
// its image data as it is; any other goes through pdf-lib.
import { PDFHexString, PDFImage, PngEmbedder } from 'pdf-lib';
import { concatBytes } from './concat-bytes.js';

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// Colour types whose samples a PDF image takes as they are, with their
// number of components: greyscale, truecolour, indexed.
const COMPONENTS = new Map([
  [0, 1],
  [2, 3],
  [3, 1],
]);

function chunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found = [];
  for (let at = SIGNATURE.length; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (data.length !== length) break;
    found.push({ type, data });
    if (type === 'IEND') break;
    at += 12 + length;
  }
  return found;
}

// What a PDF needs to read the PNG's image data as it is, or null when the
// PNG needs decoding first.
export function passThroughPng(bytes) {
  if (!SIGNATURE.every((byte, i) => bytes[i] === byte)) return null;
  const all = chunks(bytes);
  const header = all[0]?.type === 'IHDR' && all[0].data.length === 13 ? all[0].data : null;
  if (!header || all.some(({ type }) => type === 'tRNS')) return null;
  const view = new DataView(header.buffer, header.byteOffset, 13);
  const [bitDepth, colourType, , , interlace] = header.subarray(8);
  if (!COMPONENTS.has(colourType) || interlace !== 0) return null;
  const palette = all.find(({ type }) => type === 'PLTE')?.data;
  if (colourType === 3 && !palette) return null;
  const data = all.filter(({ type }) => type === 'IDAT').map(({ data: part }) => part);
  if (data.length === 0) return null;
  return {
    width: view.getUint32(0),
    height: view.getUint32(4),
    bitDepth,
    components: COMPONENTS.get(colourType),
    palette: colourType === 3 ? palette : null,
    data,
  };
}

function colourSpace(png) {
  if (!png.palette) return png.components === 3 ? 'DeviceRGB' : 'DeviceGray';
  const hex = Array.from(png.palette, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return ['Indexed', 'DeviceRGB', png.palette.length / 3 - 1, PDFHexString.of(hex)];
}

// pdf-lib's PNG embedder, writing the PNG's image data as it is.
class PassThroughPngEmbedder extends PngEmbedder {
  constructor(png) {
    super({ bitsPerComponent: png.bitDepth, width: png.width, height: png.height });
    this.png = png;
  }

  async embedIntoContext(context, ref) {
    const { png } = this;
    const stream = context.stream(concatBytes(png.data), {
      Type: 'XObject',
      Subtype: 'Image',
      Width: png.width,
      Height: png.height,
      BitsPerComponent: png.bitDepth,
      ColorSpace: colourSpace(png),
      Filter: 'FlateDecode',
      DecodeParms: { Predictor: 15, Colors: png.components, BitsPerComponent: png.bitDepth, Columns: png.width },
    });
    context.assign(ref, stream);
    return ref;
  }
}

// Embeds a PNG in `doc` as pdf-lib's embedPng does.
export async function embedPng(doc, bytes) {
  const png = passThroughPng(bytes);
  if (!png) return doc.embedPng(bytes);
  const image = PDFImage.of(doc.context.nextRef(), doc, new PassThroughPngEmbedder(png));
  doc.images.push(image);
  return image;
}
