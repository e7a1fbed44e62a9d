// While a page loaded after its web process stopped has not yet reopened the
// document and put back every kept annotation, nothing may save or change the
// document: a save then would write it without the annotations, over the user's
// own file. The controls are disabled and the pages inert until the work is
// back; an action taken before the page knows whether there is work to put
// back waits for that, then acts on what is shown.
import { els, state } from '../shell/state.js';
import { documentControls, enableControls } from '../shell/status.js';

let held = false;
let isFree = false;
let markFree;
const free = new Promise((resolve) => {
  markFree = resolve;
});

function controls() {
  return [els.openBtn, els.openBtn2, ...documentControls()];
}

export function holdDocument() {
  held = true;
  for (const control of controls()) control.disabled = true;
  els.pages.inert = true;
}

// Recovery is over: the open buttons come back, and the document's own
// controls with a document.
export function releaseDocument() {
  if (held) {
    held = false;
    els.pages.inert = false;
    els.openBtn.disabled = false;
    els.openBtn2.disabled = false;
    if (state.pdfSource) enableControls();
  }
  isFree = true;
  markFree();
}

export function isDocumentHeld() {
  return held;
}

// `handler`, run once recovery is over; ignored while the document is held.
// Once it is over, the handler runs at once, within the user's gesture.
export function afterRecovery(handler) {
  return (...args) => {
    if (held) return undefined;
    return isFree ? handler(...args) : free.then(() => handler(...args));
  };
}
