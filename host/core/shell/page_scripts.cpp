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

  async function invoke(command, args = {}) {
    const raw = asBytes(args);
    const url = endpoint + encodeURIComponent(command) + (raw ? '?payload=raw' : '');
    const response = await fetch(url, { method: 'POST', body: raw || jsonBody(args) });
    const type = response.headers.get('Content-Type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) {
      return response.arrayBuffer();
    }
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }

  Object.defineProperty(window, '__folvaneIpc', {
    value: Object.freeze({ invoke }),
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
