// Benchmark inputs, made with Ghostscript and ImageMagick in a scratch folder:
// documents of text pages, photo-like images and project files that place 20
// text boxes and 5 images on a document.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { run } from '../../tests/e2e/lib/processes.mjs';

// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const CONVERT = '/usr/bin/convert';
const PAGE = { width: 612, height: 792 };
const LINES_PER_PAGE = 40;
const WORDS_PER_LINE = 11;
const TEXT_COUNT = 20;

// Lines of words drawn at random (a fixed seed), so that pages differ and
// compress like real text.
function textPagesPostScript(count) {
  const words =
    'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna';
  return `%!PS
<< /PageSize [${PAGE.width} ${PAGE.height}] >> setpagedevice
/words [${words.split(' ').map((word) => `(${word})`).join(' ')}] def
/word { words rand words length mod get } def
7 srand
1 1 ${count} {
  /n exch def
  0.92 0.95 1 setrgbcolor 54 54 504 60 rectfill
  0 setgray /Helvetica-Bold findfont 18 scalefont setfont
  72 730 moveto (Section ) show n 10 string cvs show
  /Helvetica findfont 10 scalefont setfont
  0 1 ${LINES_PER_PAGE - 1} {
    14 mul 700 exch sub 72 exch moveto
    ${WORDS_PER_LINE} { word show ( ) show } repeat
  } for
  showpage
} for
`;
}

export async function textDocument(dir, pages) {
  const source = join(dir, `pages-${pages}.ps`);
  const pdf = join(dir, `pages-${pages}.pdf`);
  await writeFile(source, textPagesPostScript(pages));
  await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, source], {
    timeout: 600000,
  });
  return pdf;
}

// Fractal noise looks like a photograph to the encoders: JPEG and PNG sizes are realistic.
async function photo(dir, name, width, height, seed) {
  const path = join(dir, name);
  await run(CONVERT, ['-seed', String(seed), '-size', `${width}x${height}`, 'plasma:', '-quality', '90', path], {
    timeout: 120000,
  });
  return path;
}

// Noise compresses to about 2.6 bytes a pixel in an RGB PNG.
const NOISE_PNG_BYTES_PER_PIXEL = 2.6;

// An RGB PNG of noise, about `megabytes` MB large.
export async function noisePng(dir, megabytes) {
  const side = Math.round(Math.sqrt((megabytes * 1e6) / NOISE_PNG_BYTES_PER_PIXEL));
  const path = join(dir, `noise-${megabytes}mb.png`);
  await run(CONVERT, ['-seed', '7', '-size', `${side}x${side}`, 'xc:gray', '+noise', 'Random', '-depth', '8', `PNG24:${path}`], {
    timeout: 300000,
  });
  return path;
}

function textRecord(i, pages) {
  return {
    type: 'text',
    id: i + 1,
    pageIndex: Math.floor((i * pages) / TEXT_COUNT),
    text: `Field ${i + 1} — filled in on 2024-05-0${(i % 9) + 1}`,
    fontSizePt: 11,
    color: '#1f2937',
    xPt: 320,
    topPt: 60 + (i % 4) * 18,
  };
}

export function imageRecord(image, pageIndex, id) {
  return {
    type: 'image',
    id,
    pageIndex,
    imageBase64: image.bytes.toString('base64'),
    isPng: image.path.endsWith('.png'),
    xPt: 300,
    topPt: 420,
    widthPt: 240,
    heightPt: 180,
  };
}

// What a user would leave: texts spread over the pages, images on pages between.
export function annotationRecords(pages, images) {
  const texts = Array.from({ length: TEXT_COUNT }, (_, i) => textRecord(i, pages));
  const pictures = images.map((image, i) =>
    imageRecord(image, Math.min(pages - 1, Math.floor(((i + 0.5) * pages) / images.length)), TEXT_COUNT + i + 1),
  );
  return [...texts, ...pictures];
}

// Photo-like JPEGs and PNGs of the sizes a filled-in form gets.
export async function benchImages(dir) {
  const images = [];
  for (const [i, [name, width, height]] of [
    ['photo-1.jpg', 1600, 1200],
    ['photo-2.jpg', 1200, 900],
    ['scan-3.png', 1000, 750],
    ['photo-4.jpg', 1600, 1200],
    ['scan-5.png', 800, 600],
  ].entries()) {
    const path = await photo(dir, name, width, height, i + 1);
    images.push({ path, bytes: await readFile(path) });
  }
  return images;
}

export function projectText(pdfBytes, sourceName, annotations) {
  return JSON.stringify({
    formatVersion: 1,
    appId: 'folvane-project',
    sourceName,
    pdfBase64: pdfBytes.toString('base64'),
    annotations,
  });
}
