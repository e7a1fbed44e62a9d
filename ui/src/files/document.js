// Opening a document, a PDF or a project, all or nothing: the new one is read,
// parsed and checked whole while the current one stays as it is, and takes its
// place in one step only once nothing can fail any more.
import { clearAnnotations } from '../annotations/annotation-model.js';
import { commands, invoke } from '../shell/bridge.js';
import { showingProgress } from '../shell/busy.js';
import { showOpenDialog } from './dialogs.js';
import { dispatch } from '../shell/event-bus.js';
import { workerHeldSource } from './document-source.js';
import { checkRecords, readProjectFile, restoreRecords } from './project.js';
import { isDocumentHeld } from '../recovery/recovery-gate.js';
import { discardPdf, layOutPages, parsePdf, readPageSizes, RenderSupersededError, showPdf } from '../viewer/render.js';
import { documentFingerprint } from '../recovery/snapshot.js';
import { baseName, els, isProjectPath, state } from '../shell/state.js';
import { enableControls, errorText, showStatus } from '../shell/status.js';

// The newest open; an open that is no longer the newest gives way before it
// changes anything.
let latestOpen = 0;

function claimOpen() {
  latestOpen += 1;
  return latestOpen;
}

function throwIfTakenOver(ticket) {
  if (ticket !== latestOpen) throw new RenderSupersededError();
}

export async function openFile() {
  let ticket = null;
  try {
    const path = await showOpenDialog({
      multiple: false,
      filters: [{ name: 'PDF or Folvane Project', extensions: ['pdf', 'folvane'] }],
    });
    if (typeof path !== 'string' || path === '') return;
    ticket = claimOpen();
    const load = isProjectPath(path) ? loadProject : loadPdf;
    await showingProgress('Opening', () => load(path, ticket));
  } catch (error) {
    // An open a later one took over ends without a word, whatever it met.
    if (error instanceof RenderSupersededError || (ticket !== null && ticket !== latestOpen)) return;
    console.error(error);
    showStatus(`Could not open: ${errorText(error)}`, 'error');
  }
}

async function loadPdf(path, ticket) {
  const contents = await invoke(commands.readFile, { path });
  throwIfTakenOver(ticket);
  await openDocument({ pdfBytes: new Uint8Array(contents), pdfPath: path, docName: baseName(path) }, ticket);
  showStatus('PDF loaded — add text or images, then Save As.');
  await documentOpened();
}

async function loadProject(path, ticket) {
  const contents = await invoke(commands.readFile, { path });
  throwIfTakenOver(ticket);
  const { pdfBytes, docName, records } = readProjectFile(contents, path);
  const restored = await openDocument({ pdfBytes, pdfPath: path, docName, records }, ticket);
  showStatus(`Project loaded — ${restored} annotation(s) restored.`, 'info');
  await documentOpened();
}

// Tells whoever follows the open document (the recovery snapshot) that one
// has opened, and waits for them: the next file command runs after.
async function documentOpened() {
  await Promise.all(dispatch('documentopened'));
}

// Shows `pdfBytes` as the current document, named `docName` and saved by
// default next to `pdfPath`, with `records` (annotation records in the project
// file's form) restored on its pages. `pdfBytes` go to PDF.js and are left
// empty. Throws, with the editor untouched, when PDF.js cannot open the bytes
// or a record does not fit the document. Resolves to the number of
// annotations restored.
export async function openDocument({ pdfBytes, pdfPath, docName, records = [] }, ticket = claimOpen()) {
  throwIfTakenOver(ticket);
  // The digest takes its copy of the bytes at once, before PDF.js takes them.
  const fingerprinting = documentFingerprint(pdfBytes);
  const load = await parsePdf(pdfBytes);
  let checked;
  let fingerprint;
  try {
    fingerprint = await fingerprinting;
    throwIfTakenOver(ticket);
    checked = checkRecords(records, load.pdf.numPages);
  } catch (error) {
    discardPdf(load);
    throw error;
  }
  const source = workerHeldSource(load.pdf, load.cuts, fingerprint);
  takeOver({ source, pdfPath, docName, pageCount: load.pdf.numPages });
  await showPdf(load);
  const pages = checked.map((record) => record.pageIndex);
  await readPageSizes(pages);
  layOutPages(pages);
  await restoreRecords(checked);
  return checked.length;
}

// The current document's annotations and selection go, with its pages, which
// showPdf replaces in the same task.
function takeOver({ source, pdfPath, docName, pageCount }) {
  clearAnnotations();
  state.selection = null;
  state.pdfSource = source;
  state.pdfPath = pdfPath;
  state.pageCount = pageCount;
  els.docName.textContent = docName;
  // While recovery holds the document, its controls stay off until the annotations are back.
  if (isDocumentHeld()) els.emptyState.style.display = 'none';
  else enableControls();
}
