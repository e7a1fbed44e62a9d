// Functions that run in the page (through WebDriver) to time Save As…, Save
// Project… and Open… from outside the editor. The bridge object is frozen, so
// the probes wrap what it calls: JSON.stringify builds each call's body, fetch
// carries it, Response.arrayBuffer takes a binary answer. Marks are page
// milliseconds in window.__exportMarks, cleared by clearMarks.

export function installProbes() {
  if (window.__exportMarks) return;
  const marks = (window.__exportMarks = []);
  const mark = (name, detail = {}) => marks.push({ name, at: performance.now(), ...detail });
  const timed = (owner, key, nameOf) => {
    const original = owner[key];
    owner[key] = function probed(...args) {
      const name = nameOf.apply(this, args);
      if (!name) return original.apply(this, args);
      mark(`${name}:start`);
      const result = original.apply(this, args);
      mark(`${name}:end`);
      return result;
    };
  };
  const isLarge = (value) => (value?.length ?? value?.byteLength ?? 0) > 100000;

  window.addEventListener('click', (event) => {
    const button = event.target.closest?.('button');
    if (button) marks.push({ name: `click:${button.id}`, at: event.timeStamp });
  }, true);

  // The bridge turns each call's arguments into its body with a replacer;
  // the project is serialised without one.
  timed(JSON, 'stringify', (value, replacer) => {
    if (value && typeof value === 'object' && typeof replacer === 'function') {
      if ('contents' in value && 'path' in value) return 'write-body';
      if ('options' in value) return 'dialog-body';
    }
    if (value && typeof value === 'object' && 'pdfBase64' in value) return 'project-json';
    return null;
  });
  timed(JSON, 'parse', (text) => (isLarge(text) ? 'project-parse' : null));
  timed(TextEncoder.prototype, 'encode', (text) => (isLarge(text) ? 'utf8-encode' : null));
  timed(TextDecoder.prototype, 'decode', (bytes) => (isLarge(bytes) ? 'utf8-decode' : null));
  // Only project files use Base64: every call counts, the PDF's and each image's.
  if (Uint8Array.fromBase64) timed(Uint8Array, 'fromBase64', () => 'base64-decode');
  if (Uint8Array.prototype.toBase64) timed(Uint8Array.prototype, 'toBase64', () => 'base64-encode');

  const fetchOriginal = window.fetch;
  window.fetch = function probedFetch(url, init) {
    const command = /\/__ipc\/([^?]*)/.exec(String(url))?.[1];
    if (!command) return fetchOriginal.call(this, url, init);
    const name = decodeURIComponent(command);
    mark(`${name}:fetch`, { bodyBytes: init?.body?.byteLength ?? 0 });
    const response = fetchOriginal.call(this, url, init);
    response.then(() => mark(`${name}:response`), () => mark(`${name}:failed`));
    return response;
  };
  const arrayBuffer = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function probedArrayBuffer() {
    const buffer = await arrayBuffer.call(this);
    mark('array-buffer', { bytes: buffer.byteLength });
    return buffer;
  };

  const status = document.getElementById('status');
  new MutationObserver(() => {
    if (status.classList.contains('show')) mark('notice', { text: status.textContent });
  }).observe(status, { attributes: true, childList: true, characterData: true, subtree: true });
}

export function clearMarks() {
  window.__exportMarks.length = 0;
  return performance.timeOrigin;
}

export function marks() {
  return window.__exportMarks;
}
