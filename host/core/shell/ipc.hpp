// Types shared by the script bridge, the access gate and every command.
#pragma once

#include "core/base/file_descriptor.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace folvane::shell {
class ByteSink;
} // namespace folvane::shell

namespace folvane::ipc {

// What a bridge call carries: the JSON text of its argument object, or raw
// bytes when the page passed a byte buffer instead of an object. An argument
// object may send one byte argument beside its JSON text: the value under
// `raw_key` is then an empty list there, and `raw` holds the bytes.
struct Payload {
  enum class Kind { json, raw };
  Kind kind = Kind::json;
  std::string json = "{}";
  std::vector<std::uint8_t> raw;
  std::string raw_key;
  // The byte argument `raw_key` names, given to the command's byte sink as
  // its parts arrived, in place of `raw`.
  std::shared_ptr<shell::ByteSink> staged;
};

// Facts about the caller, taken from the request as the engine made it, never
// from anything the page sends: the window from the web view, the origin from
// the frame or worker that called.
struct Caller {
  std::string window_label;
  bool local_origin = false; // the caller's origin is our own assets' origin
  std::string origin;        // as the engine named it ("null" for an opaque origin)
};

// A file opened for reading whose bytes have not been read yet; closed with
// the last owner.
class OpenedFile {
public:
  OpenedFile(FileDescriptor file, std::uint64_t size_hint)
      : file_(std::move(file)), size_hint_(size_hint) {}

  int fd() const { return file_.get(); }
  // The size when opened: the file may change before it is read, and files
  // under /proc say 0.
  std::uint64_t size_hint() const { return size_hint_; }

private:
  FileDescriptor file_;
  std::uint64_t size_hint_;
};

// A settled call: a JSON value, raw bytes, or a failure value (JSON). A file
// result stands for a regular file's bytes: each transport reads it or lets
// the page's engine read it.
struct JsonResult {
  std::string json;
};
struct BytesResult {
  std::vector<std::uint8_t> bytes;
};
struct ErrorResult {
  std::string json;
};
struct FileResult {
  OpenedFile file;
};
using Result = std::variant<JsonResult, BytesResult, ErrorResult, FileResult>;

// JSON text of a string value, escaped as JSON requires.
std::string json_quote(std::string_view text);

inline Result error_text(std::string_view text) {
  return ErrorResult{json_quote(text)};
}

} // namespace folvane::ipc
