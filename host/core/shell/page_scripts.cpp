#include "core/shell/page_scripts.hpp"

namespace folvane::shell {
namespace {

// Calls travel as POST requests under our own scheme, so the native side
// learns the calling web view from the request itself. Byte arrays inside the
// arguments go as JSON lists of numbers, written in chunks so that a large
// file does not become one huge array of numbers first.
constexpr const char* bridge_script = R"JS(
(() => {
  if (window.__folvaneIpc) return;
  const endpoint = 'folvane://localhost/__ipc/';
  const marker = '\u0000folvane-bytes:';
  const CHUNK = 1 << 16;

  function asBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return null;
  }

  function jsonParts(args) {
    const buffers = [];
    const text = JSON.stringify(args, (key, value) => {
      if (value instanceof Map) return Object.fromEntries(value);
      const bytes = asBytes(value);
      if (!bytes) return value;
      buffers.push(bytes);
      return marker + (buffers.length - 1);
    });
    if (buffers.length === 0) return [text];
    const parts = [];
    const pattern = /"\\u0000folvane-bytes:(\d+)"/g;
    let last = 0;
    for (const match of text.matchAll(pattern)) {
      parts.push(text.slice(last, match.index), '[');
      const bytes = buffers[Number(match[1])];
      for (let i = 0; i < bytes.length; i += CHUNK) {
        parts.push((i ? ',' : '') + bytes.subarray(i, i + CHUNK).join(','));
      }
      parts.push(']');
      last = match.index + match[0].length;
    }
    parts.push(text.slice(last));
    return parts;
  }

  async function invoke(command, args = {}) {
    const raw = asBytes(args);
    const url = endpoint + encodeURIComponent(command) + (raw ? '?payload=raw' : '');
    const body = raw ? raw : new Blob(jsonParts(args));
    const response = await fetch(url, { method: 'POST', body });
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
