#include "core/shell/page_scripts.hpp"

namespace folvane::shell {
namespace {

// Calls travel as POST requests under our own scheme, so the native side
// learns the calling web view from the request itself. The body is always a
// byte array (a Blob body does not reach custom schemes). Byte arrays inside
// the arguments go as JSON lists of numbers, written straight into the body
// so that a large file never becomes an array of numbers first.
constexpr const char* bridge_script = R"JS(
(() => {
  if (window.__folvaneIpc) return;
  const endpoint = 'folvane://localhost/__ipc/';
  const marker = '\u0000folvane-bytes:';
  const encoder = new TextEncoder();
  const DIGITS = Array.from({ length: 256 }, (_, n) => encoder.encode(String(n)));

  function asBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return null;
  }

  function listLength(bytes) {
    let length = 2 + Math.max(bytes.length - 1, 0);
    for (let i = 0; i < bytes.length; i++) length += DIGITS[bytes[i]].length;
    return length;
  }

  function writeList(bytes, out, at) {
    out[at++] = 0x5b;
    for (let i = 0; i < bytes.length; i++) {
      if (i) out[at++] = 0x2c;
      const digits = DIGITS[bytes[i]];
      for (let k = 0; k < digits.length; k++) out[at++] = digits[k];
    }
    out[at++] = 0x5d;
    return at;
  }

  function jsonBody(args) {
    const buffers = [];
    const text = JSON.stringify(args, (key, value) => {
      if (value instanceof Map) return Object.fromEntries(value);
      const bytes = asBytes(value);
      if (!bytes) return value;
      buffers.push(bytes);
      return marker + (buffers.length - 1);
    });
    if (buffers.length === 0) return encoder.encode(text);
    const parts = text.split(/"\\u0000folvane-bytes:(\d+)"/);
    const texts = parts.filter((_, i) => i % 2 === 0).map((part) => encoder.encode(part));
    const lists = parts.filter((_, i) => i % 2 === 1).map((n) => buffers[Number(n)]);
    let size = 0;
    for (const part of texts) size += part.length;
    for (const list of lists) size += listLength(list);
    const body = new Uint8Array(size);
    let at = 0;
    texts.forEach((part, i) => {
      body.set(part, at);
      at += part.length;
      if (i < lists.length) at = writeList(lists[i], body, at);
    });
    return body;
  }

  // read_file answered with a token instead of bytes: the native side has
  // had receiveFile(token) run, and the engine is reading the file into the
  // page. A file that went away since the native side opened it is asked for
  // again with its bytes in the body, which brings the exact failure text.
  const arrivals = new Map();

  function arrival(token) {
    let entry = arrivals.get(token);
    if (!entry) {
      entry = {};
      entry.promise = new Promise((resolve, reject) => Object.assign(entry, { resolve, reject }));
      arrivals.set(token, entry);
    }
    return entry;
  }

  // Run by the native side: its script counts as the user gesture that a
  // file input needs, and it answers the chooser with the file itself. The
  // token in `accept` tells that chooser from those of the page's own inputs.
  // The entry holds the input until it has its file: a detached input nothing
  // refers to would be collected, and its change event never come.
  function receiveFile(token) {
    const entry = arrival(token);
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'application/x-folvane-file-' + token;
    entry.input = input;
    entry.received = new Promise((received) => {
      input.addEventListener('change', () => {
        entry.input = null;
        received();
        input.files[0].arrayBuffer().then(entry.resolve, entry.reject);
      });
      input.addEventListener('cancel', () => {
        entry.input = null;
        received();
        arrivals.delete(token);
      });
    });
    input.click();
  }

  // The native side clicks the next file input only once the page holds the
  // previous file: the engine ignores a click before that.
  function fileReceived(token) {
    return arrivals.get(token)?.received;
  }

  async function handedFile(command, args, response) {
    const token = Number(await response.text());
    try {
      return await arrival(token).promise;
    } catch {
      return send(command, args, '?transfer=body');
    } finally {
      arrivals.delete(token);
    }
  }

  async function send(command, args, query) {
    const raw = asBytes(args);
    const url = endpoint + encodeURIComponent(command) + (raw ? '?payload=raw' : query);
    const response = await fetch(url, { method: 'POST', body: raw || jsonBody(args) });
    const type = response.headers.get('Content-Type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) {
      return response.arrayBuffer();
    }
    if (response.ok && type.startsWith('application/x-folvane-file')) {
      return handedFile(command, args, response);
    }
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }

  const invoke = (command, args = {}) => send(command, args, '');

  Object.defineProperty(window, '__folvaneIpc', {
    value: Object.freeze({ invoke, receiveFile, fileReceived }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// Printing goes through the shell's web-view group, whose print command the
// access rules do not grant: printing from a page is refused.
constexpr const char* print_script = R"JS(
(() => {
  window.print = () => window.__folvaneIpc.invoke('plugin:webview|print', {});
})();
)JS";

constexpr const char* global_api_script = R"JS(
(() => {
  if (window.folvane) return;
  Object.defineProperty(window, 'folvane', {
    value: { invoke: (command, args = {}) => window.__folvaneIpc.invoke(command, args) },
    writable: false,
    configurable: false,
  });
})();
)JS";

} // namespace

std::vector<std::string> shell_page_scripts(bool global_script_api) {
  std::vector<std::string> scripts{bridge_script, print_script};
  if (global_script_api) {
    scripts.emplace_back(global_api_script);
  }
  return scripts;
}

} // namespace folvane::shell
