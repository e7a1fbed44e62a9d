// Types shared by the script bridge, the access gate and every command.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace folvane::ipc {

// What a bridge call carries: the JSON text of its argument object, or raw
// bytes when the page passed a byte buffer instead of an object.
struct Payload {
  enum class Kind { json, raw };
  Kind kind = Kind::json;
  std::string json = "{}";
  std::vector<std::uint8_t> raw;
};

// Facts about the caller, always taken from the web view that made the
// request, never from anything the page sends.
struct Caller {
  std::string window_label;
  bool local_origin = false; // page served from our own asset table
  std::string page_url;
};

// A settled call: a JSON value, raw bytes, or a failure value (JSON).
struct JsonResult {
  std::string json;
};
struct BytesResult {
  std::vector<std::uint8_t> bytes;
};
struct ErrorResult {
  std::string json;
};
using Result = std::variant<JsonResult, BytesResult, ErrorResult>;

// JSON text of a string value, escaped as JSON requires.
std::string json_quote(std::string_view text);

inline Result error_text(std::string_view text) {
  return ErrorResult{json_quote(text)};
}

} // namespace folvane::ipc
