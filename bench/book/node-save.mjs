// pdf-lib in Node on a file, as the editor's Save As does it in the page:
// load it, draw one text on the last page, save. Prints {ms, peak} as JSON.
//
//   node node-save.mjs SOURCE OUTPUT
import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { PDFDocument, StandardFonts } = require('pdf-lib');

const [source, output] = process.argv.slice(2);
const started = performance.now();
const doc = await PDFDocument.load(await readFile(source));
const font = await doc.embedFont(StandardFonts.Helvetica);
const last = doc.getPages().at(-1);
last.drawText('BookEnd', { x: 150, y: last.getHeight() - 120, size: 16, font });
await writeFile(output, await doc.save());
const ms = performance.now() - started;
console.log(JSON.stringify({ ms, peak: process.resourceUsage().maxRSS * 1024 }));
