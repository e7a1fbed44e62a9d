// Times Save As… of 200- and 1000-page documents with 20 text boxes and 5
// images, Save As… of a scanned book (bench/scan's 300 dpi colour pages) with
// 5 text boxes placed through the context menu, and Save Project… and Open…
// of a project holding a 20 MB image, in
// the real window of the test build. Each run is split into its steps with
// probes in the page (probes.mjs) and the written file's own times: the file
// is born when the native side starts writing and renamed into place when it
// is done. Beside them, in the same rounds, taking turns with the page: the
// same PDF built and written by pdf-lib in Node, `qpdf in out`, and the same
// project JSON built and written by Node; the ratios to them and the load
// average are printed.
//
//   node export-bench.mjs [--runs 3] [--sizes 200,1000] [--scanned-pages 100] [--image-mb 20] [--binary PATH]
// (--sizes '' or --scanned-pages 0 leaves those cases out)
import { mkdtemp, open, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { TEST_BINARY, startApp } from '../../tests/e2e/lib/app.mjs';
import { run, waitUntil } from '../../tests/e2e/lib/processes.mjs';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { annotationRecords, benchImages, imageRecord, noisePng, projectText, textDocument } from './documents.mjs';
import { scanDocument } from '../scan/scan-document.mjs';
import { buildInNode } from './node-build.mjs';
import { clearMarks, installProbes, marks } from './probes.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    sizes: { type: 'string', default: '200,1000' },
    'scanned-pages': { type: 'string', default: '100' },
    'image-mb': { type: 'string', default: '20' },
    binary: { type: 'string', default: TEST_BINARY },
  },
});
const RUNS = Number(options.runs);
// A narrow window keeps a thousand page canvases small; the export does not depend on it.
const WINDOW = { width: 400, height: 850 };
const OPEN_TIMEOUT_MS = 20 * 60 * 1000;
const SAVE_TIMEOUT_MS = 10 * 60 * 1000;
const MB = 1e6;
const SAVE_AS_TARGET_RATIO = 1.5;
const SCANNED_TARGET_RATIO = 1.2;
const SCANNED_BOXES = 5;
const PROJECT_TARGET_RATIO = 1.5;

// ---------------------------------------------------------------- printing

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (value) => (Number.isFinite(value) ? value.toFixed(value < 10 ? 1 : 0) : 'n/a');

function printTable(title, rows) {
  console.log(`\n${title}`);
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(`  ${''.padEnd(width)}  ${Array.from({ length: RUNS }, (_, i) => `run ${i + 1}`.padStart(8)).join('')}  ${'median'.padStart(8)}`);
  for (const [label, values] of rows) {
    const cells = values.map((value) => figure(value).padStart(8)).join('');
    console.log(`  ${label.padEnd(width)}  ${cells}  ${figure(median(values)).padStart(8)}`);
  }
}

// ---------------------------------------------------------------- measuring in the page

// The time of the first mark named `name` (after `from`), in page milliseconds.
function markAt(list, name, from = -Infinity) {
  return list.find((entry) => entry.name === name && entry.at >= from)?.at ?? NaN;
}

function durationOf(list, name) {
  return markAt(list, `${name}:end`) - markAt(list, `${name}:start`);
}

async function failIfError(app) {
  const notice = (await app.eval(marks)).find((entry) => entry.name === 'notice' && entry.text.startsWith('Could not'));
  if (notice) throw new Error(notice.text);
}

// Clicks `button` with the save dialog answered by `path`; resolves to the
// page's marks and the written file's times, both on the page's clock.
async function timedSave(app, button, path) {
  const origin = await app.eval(clearMarks);
  await app.queueDialogAnswers([path]);
  await app.click(button);
  await waitUntil(
    async () => {
      await failIfError(app);
      return (await app.eval(marks)).some((entry) => entry.name === 'notice' && entry.text.startsWith('Saved to'));
    },
    { timeout: SAVE_TIMEOUT_MS, interval: 100, message: 'the save to finish' },
  );
  const file = await stat(path);
  const born = file.birthtimeMs > 0 ? file.birthtimeMs - origin : NaN;
  return { list: await app.eval(marks), born, renamed: file.ctimeMs - origin, size: file.size };
}

// The steps from the click on `button` to the file on disk and the notice.
function saveSteps({ list, born, renamed }, button) {
  const click = markAt(list, `click:${button}`);
  const dialogStart = markAt(list, 'dialog-body:start', click);
  const dialogDone = markAt(list, 'plugin:dialog|save:response', click);
  const writeStart = markAt(list, 'write-body:start', click);
  const writeFetch = markAt(list, 'write_file:fetch', click);
  const notice = markAt(list, 'notice', writeFetch);
  const checkFetch = markAt(list, 'check_pdf:fetch', click);
  return {
    click,
    readBack: markAt(list, 'check_pdf:response', checkFetch) - checkFetch,
    build: dialogStart - click,
    dialog: dialogDone - dialogStart,
    afterDialog: writeStart - dialogDone,
    byteList: writeFetch - writeStart,
    toNative: born - writeFetch,
    nativeWrite: renamed - born,
    answer: notice - renamed,
    written: renamed - click,
    total: notice - click,
    // A large file goes in parts, each its own request.
    bodyBytes: list
      .filter((entry) => entry.name === 'write_file:fetch' && entry.at >= click)
      .reduce((sum, entry) => sum + entry.bodyBytes, 0),
  };
}

function saveRows(steps, { build, afterDialog }) {
  const column = (key) => steps.map((step) => step[key]);
  return [
    [build, column('build')],
    ['save dialog (answered by the test build)', column('dialog')],
    [afterDialog, column('afterDialog')],
    ['bridge, page: the request made from the arguments', column('byteList')],
    ['bridge: bytes to native (first request → file created)', column('toNative')],
    ['native write: created → renamed into place', column('nativeWrite')],
    ['answer back → notice', column('answer')],
    ['click → file written', column('written')],
    ['click → "Saved to" notice', column('total')],
    ['request bodies (parts included), MB', column('bodyBytes').map((bytes) => bytes / MB)],
  ];
}

async function openProject(app, path) {
  await app.eval(clearMarks);
  await app.queueDialogAnswers([path]);
  await app.click('#open-btn');
  await waitUntil(
    async () => {
      await failIfError(app);
      return (await app.eval(marks)).some((entry) => entry.name === 'notice' && entry.text.startsWith('Project loaded'));
    },
    { timeout: OPEN_TIMEOUT_MS, interval: 250, message: 'the project to open' },
  );
  return { list: await app.eval(marks) };
}

function loadSteps({ list }) {
  const click = markAt(list, 'click:open-btn');
  const decodes = list.filter((entry) => entry.name.startsWith('base64-decode:'));
  const pdfDecoded = decodes.find((entry) => entry.name === 'base64-decode:end')?.at ?? NaN;
  const imagesStart = decodes.filter((entry) => entry.name === 'base64-decode:start')[1]?.at;
  const notice = markAt(list, 'notice', click);
  const readFetch = markAt(list, 'read_file:fetch', click);
  const readResponse = markAt(list, 'read_file:response', click);
  return {
    dialog: readFetch - click,
    read: readResponse - readFetch,
    body: markAt(list, 'array-buffer', readResponse) - readResponse,
    decode: durationOf(list, 'utf8-decode'),
    parse: durationOf(list, 'project-parse'),
    base64: decodes.reduce((sum, entry) => sum + (entry.name.endsWith(':end') ? entry.at : -entry.at), 0),
    render: (imagesStart ?? notice) - pdfDecoded,
    restore: imagesStart === undefined ? NaN : notice - imagesStart,
    total: notice - click,
  };
}

function loadRows(steps) {
  const column = (key) => steps.map((step) => step[key]);
  return [
    ['open dialog (answered by the test build)', column('dialog')],
    ['read_file: call → answer headers (native read)', column('read')],
    ['bridge: answer body into an ArrayBuffer', column('body')],
    ['UTF-8 decode', column('decode')],
    ['JSON.parse', column('parse')],
    ['Base64 decode (PDF and images)', column('base64')],
    ['render the document', column('render')],
    ['restore the annotations', column('restore')],
    ['click → "Project loaded" notice', column('total')],
  ];
}

// ---------------------------------------------------------------- outside the page

// The editor's write ends with the file forced to disk before it is renamed
// into place; Node's writeFile does not force it. This is what forcing adds.
async function syncMs(path) {
  return timeMs(async () => {
    const file = await open(path, 'r+');
    await file.sync();
    await file.close();
  });
}

async function timeMs(action) {
  const start = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function loadAverage() {
  return loadavg().map((value) => value.toFixed(2)).join(', ');
}

function printRatio(label, page, anchor, target) {
  const ratio = median(page) / median(anchor);
  console.log(`  ${label}: ${ratio.toFixed(2)}× (target ≤ ${target}×); load ${loadAverage()}`);
}

function decodedRecords(records) {
  return records.map((record) =>
    record.type === 'image' ? { ...record, bytes: Buffer.from(record.imageBase64, 'base64') } : record,
  );
}

// ---------------------------------------------------------------- the cases

async function exportCase(app, dir, pages, images) {
  const pdf = await textDocument(dir, pages);
  const pdfBytes = await readFile(pdf);
  const records = annotationRecords(pages, images);
  const project = join(dir, `pages-${pages}.folvane`);
  await writeFile(project, projectText(pdfBytes, `pages-${pages}.pdf`, records));
  const opened = await openProject(app, project);
  const openMs = loadSteps(opened).total;

  // Rounds taking turns: the page's export, pdf-lib in Node building and
  // writing the same PDF, qpdf. The first round is untimed, so that no run
  // pays for compiling the code.
  const decoded = decodedRecords(records);
  const nodeOut = join(dir, `pages-${pages}-node.pdf`);
  const qpdfOut = join(dir, `pages-${pages}-qpdf.pdf`);
  const steps = [];
  const nodeBuild = [];
  const qpdf = [];
  for (let i = 0; i <= RUNS; i++) {
    const out = join(dir, `pages-${pages}-completed-${i}.pdf`);
    const step = saveSteps(await timedSave(app, '#save-btn', out), 'save-btn');
    await rm(out);
    const node = await timeMs(async () => writeFile(nodeOut, await buildInNode(pdfBytes, decoded)));
    const rewrite = await timeMs(() => run('qpdf', [pdf, qpdfOut], { timeout: 300000 }));
    if (i === 0) continue;
    steps.push(step);
    nodeBuild.push(node);
    qpdf.push(rewrite);
  }

  const imageMb = images.reduce((sum, image) => sum + image.bytes.length, 0) / MB;
  printTable(
    `== Save As… of ${pages} pages (${(pdfBytes.length / MB).toFixed(2)} MB source), 20 texts, 5 images ` +
      `(${imageMb.toFixed(1)} MB), ms; the project opened in ${figure(openMs)} ms`,
    [
      ...saveRows(steps, {
        build: 'build the PDF in the page (click → save dialog)',
        afterDialog: 'page: dialog answer → write_file call',
      }),
      ['of the build: the finished PDF read back (check_pdf)', steps.map((step) => step.readBack)],
      ['pdf-lib in Node: the same PDF built and written', nodeBuild],
      ['qpdf in.pdf out.pdf (rewrite, nothing drawn)', qpdf],
    ],
  );
  printRatio('click → file written, to pdf-lib in Node', steps.map((step) => step.written), nodeBuild, SAVE_AS_TARGET_RATIO);
}

// Runs in the page: brings page `index` into the view (only the pages near the
// view are laid out) and places a text box on it as a right-click and the
// menu's "Insert text" do; resolves to where the box went, in page pixels.
function placeTextBox(index, pageCount) {
  const viewport = document.getElementById('viewport');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pageOf = () => document.querySelector(`#pages > .page[data-page-number="${index + 1}"]`);
  return (async () => {
    for (let tries = 0; !pageOf() && tries < 600; tries++) {
      viewport.scrollTop = (index / pageCount) * viewport.scrollHeight;
      await frame();
    }
    const page = pageOf();
    viewport.scrollTop = page.offsetTop;
    await frame();
    const layer = page.querySelector('.layer');
    const box = layer.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, clientX: box.left + 100, clientY: box.top + 80, button: 2 };
    layer.dispatchEvent(new MouseEvent('contextmenu', at));
    document.querySelector('.context-item[data-action="insert-text"]').click();
    const placed = [...document.querySelectorAll('.annotation.text')].at(-1);
    placed.blur();
    return { left: parseFloat(placed.style.left), top: parseFloat(placed.style.top), width: layer.clientWidth, text: placed.textContent };
  })();
}

// Save As… of a scanned book with SCANNED_BOXES text boxes, against pdf-lib in
// Node writing the same boxes on the same file and qpdf, taking turns.
async function scannedCase(app, dir, pages) {
  const pdf = await scanDocument(pages);
  const pdfBytes = await readFile(pdf);
  await app.eval(clearMarks);
  await app.queueDialogAnswers([pdf]);
  await app.click('#open-btn');
  await waitUntil(
    async () => {
      await failIfError(app);
      return (await app.eval(marks)).some((entry) => entry.name === 'notice' && entry.text.startsWith('PDF loaded'));
    },
    { timeout: OPEN_TIMEOUT_MS, interval: 250, message: 'the scanned book to open' },
  );
  const records = [];
  for (let i = 0; i < SCANNED_BOXES; i++) {
    const pageIndex = Math.floor((i * pages) / SCANNED_BOXES);
    const placed = await app.eval(placeTextBox, pageIndex, pages);
    // The same box in points: the page is drawn `placed.width` pixels wide for 612 points.
    const scale = 612 / placed.width;
    records.push({ type: 'text', pageIndex, text: placed.text, fontSizePt: 11, color: '#000000', xPt: placed.left * scale, topPt: placed.top * scale });
  }

  const nodeOut = join(dir, `scanned-${pages}-node.pdf`);
  const qpdfOut = join(dir, `scanned-${pages}-qpdf.pdf`);
  const steps = [];
  const nodeBuild = [];
  const nodeSynced = [];
  const qpdf = [];
  for (let i = 0; i <= RUNS; i++) {
    const out = join(dir, `scanned-${pages}-completed-${i}.pdf`);
    const step = saveSteps(await timedSave(app, '#save-btn', out), 'save-btn');
    await rm(out);
    const node = await timeMs(async () => writeFile(nodeOut, await buildInNode(pdfBytes, records)));
    const sync = await syncMs(nodeOut);
    const rewrite = await timeMs(() => run('qpdf', [pdf, qpdfOut], { timeout: 300000 }));
    if (i === 0) continue;
    steps.push(step);
    nodeBuild.push(node);
    nodeSynced.push(node + sync);
    qpdf.push(rewrite);
  }
  printTable(
    `== Save As… of a scanned book, ${pages} pages (${(pdfBytes.length / MB).toFixed(1)} MB), ${SCANNED_BOXES} text boxes, ms`,
    [
      ...saveRows(steps, {
        build: 'build the PDF in the page (click → save dialog)',
        afterDialog: 'page: dialog answer → write_file call',
      }),
      ['of the build: the finished PDF read back (check_pdf)', steps.map((step) => step.readBack)],
      ['pdf-lib in Node: the same boxes on the same file, built and written', nodeBuild],
      ['the same, then the file forced to disk (fsync)', nodeSynced],
      ['qpdf in.pdf out.pdf (rewrite, nothing drawn)', qpdf],
    ],
  );
  printRatio('click → file written, to pdf-lib in Node', steps.map((step) => step.written), nodeBuild, SCANNED_TARGET_RATIO);
  printRatio('click → file written, to pdf-lib in Node forcing its file to disk', steps.map((step) => step.written), nodeSynced, SCANNED_TARGET_RATIO);
  printRatio('click → file written, to qpdf', steps.map((step) => step.written), qpdf, SCANNED_TARGET_RATIO);
}

async function projectCase(app, dir, megabytes) {
  const pdfBytes = await readFile(await textDocument(dir, 1));
  const imagePath = await noisePng(dir, megabytes);
  const image = { path: imagePath, bytes: await readFile(imagePath) };
  const records = [imageRecord(image, 0, 1)];
  const project = join(dir, 'large-image.folvane');
  await writeFile(project, projectText(pdfBytes, 'large-image.pdf', records));

  // Rounds taking turns: open, save from the page, the same JSON built and
  // written by Node.
  const loads = [];
  const saves = [];
  const nodeJson = [];
  const nodeJsonSynced = [];
  const nodeOut = join(dir, 'node.folvane');
  let written;
  for (let i = 0; i < RUNS; i++) {
    loads.push(loadSteps(await openProject(app, i === 0 ? project : written)));
    written = join(dir, `saved-${i}.folvane`);
    saves.push(saveSteps(await timedSave(app, '#save-project-btn', written), 'save-project-btn'));
    nodeJson.push(await timeMs(() => writeFile(nodeOut, projectText(pdfBytes, 'large-image.pdf', [imageRecord(image, 0, 1)]))));
    nodeJsonSynced.push(nodeJson.at(-1) + (await syncMs(nodeOut)));
  }

  const fileMb = (await stat(project)).size / MB;
  const imageMb = image.bytes.length / MB;
  printTable(`== Save Project… with a ${imageMb.toFixed(1)} MB image (${fileMb.toFixed(1)} MB file), ms`, [
    ...saveRows(saves, {
      build: 'build the JSON bytes in the page (click → save dialog)',
      afterDialog: 'page: dialog answer → write_file call',
    }),
    ['Node: the same JSON built (Base64) and written', nodeJson],
    ['the same, then the file forced to disk (fsync)', nodeJsonSynced],
  ]);
  printRatio('click → file written, to Node', saves.map((step) => step.written), nodeJson, PROJECT_TARGET_RATIO);
  printRatio('click → file written, to Node forcing its file to disk', saves.map((step) => step.written), nodeJsonSynced, PROJECT_TARGET_RATIO);
  printTable(`== Open… of that project (${fileMb.toFixed(1)} MB file), ms`, loadRows(loads));
}

async function main() {
  console.log(`load average at the start: ${loadAverage()}`);
  const dir = await mkdtemp(join(tmpdir(), 'folvane-export-bench-'));
  const xvfb = await startXvfb();
  process.env.FOLVANE_E2E_DISPLAY = xvfb.display;
  const app = await startApp({ binary: options.binary });
  try {
    await app.session.command('POST', '/window/rect', WINDOW);
    await app.eval(installProbes);
    const images = await benchImages(dir);
    for (const pages of options.sizes.split(',').filter(Boolean).map(Number)) await exportCase(app, dir, pages, images);
    const scannedPages = Number(options['scanned-pages']);
    if (scannedPages > 0) await scannedCase(app, dir, scannedPages);
    await projectCase(app, dir, Number(options['image-mb']));
  } finally {
    await app.close();
    await xvfb.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

await main();
