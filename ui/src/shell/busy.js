// Long work shows itself, and the file commands (Open, Save As, Save Project)
// run one at a time.
import { els } from './state.js';

// Work shorter than this ends before anything shows, so nothing flickers.
export const SHOW_PROGRESS_AFTER_MS = 300;

let commandRunning = false;
let workers = 0;
let showTimer = null;
let label = '';
let bar = null;

function fileCommandButtons() {
  return [els.openBtn, els.openBtn2, els.saveBtn, els.saveProjectBtn];
}

// Runs `command` unless another file command is under way; a press that comes
// meanwhile is ignored. The buttons say so through aria-disabled, which leaves
// their `disabled` state to whoever enables the editing controls.
export async function runFileCommand(command) {
  if (commandRunning) return;
  commandRunning = true;
  for (const button of fileCommandButtons()) button.setAttribute('aria-disabled', 'true');
  try {
    await command();
  } finally {
    commandRunning = false;
    for (const button of fileCommandButtons()) button.removeAttribute('aria-disabled');
  }
}

// Runs `work`; when it is still under way after SHOW_PROGRESS_AFTER_MS, the
// window shows a busy pointer and the progress bar, labelled `workLabel`, until
// it (and any other work running with it) has ended. A dialog that waits for
// the person is no work: callers leave it out.
export async function showingProgress(workLabel, work) {
  workers += 1;
  label = workLabel;
  showTimer ??= setTimeout(showProgress, SHOW_PROGRESS_AFTER_MS);
  try {
    return await work();
  } finally {
    workers -= 1;
    if (workers === 0) hideProgress();
  }
}

// The bar under the toolbar, made when first shown and kept for the next time.
function progressBar() {
  if (!bar?.isConnected) {
    bar = document.createElement('div');
    bar.id = 'progress';
    bar.className = 'progress';
    bar.setAttribute('role', 'progressbar');
    document.body.append(bar);
  }
  return bar;
}

function showProgress() {
  document.documentElement.classList.add('busy');
  const shown = progressBar();
  shown.setAttribute('aria-label', label);
  shown.hidden = false;
}

function hideProgress() {
  clearTimeout(showTimer);
  showTimer = null;
  document.documentElement.classList.remove('busy');
  if (bar) bar.hidden = true;
}
