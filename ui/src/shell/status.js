import { els, state } from './state.js';

const HIDE_AFTER_MS = { info: 3000, error: 6000 };

export function showStatus(message, kind = 'info') {
  const status = els.status;
  // Errors interrupt a screen reader; other notices wait their turn.
  status.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  status.setAttribute('aria-live', kind === 'error' ? 'assertive' : 'polite');
  status.textContent = message;
  status.className = `status show ${kind}`;
  clearTimeout(state.statusTimer);
  state.statusTimer = setTimeout(() => {
    status.className = 'status';
    state.statusTimer = null;
  }, HIDE_AFTER_MS[kind] ?? HIDE_AFTER_MS.info);
}

// The controls that act on an open document.
export function documentControls() {
  return [els.addTextBtn, els.addImageBtn, els.saveBtn, els.saveProjectBtn, els.fontSize, els.textColor];
}

export function enableControls() {
  els.emptyState.style.display = 'none';
  for (const control of documentControls()) control.disabled = false;
}

// How a failure reads after "Could not …: ": errors as "Name: message",
// error strings from native commands and dialogs as they stand.
export function errorText(error) {
  if (error instanceof Error) {
    return `${error.name}: ${error.message}`;
  }
  return String(error);
}
