#include "core/shell/whole_file_read.hpp"

#include "core/base/byte_buffer.hpp"
#include "core/base/fatal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {
namespace {

constexpr std::string_view out_of_memory_text = "out of memory";

std::string limit_text() {
  return "the limit of " + std::to_string(max_file_size) + " bytes (1 GiB)";
}

// Reads at most one byte past the limit, so that a file which says size 0
// (/proc) or grew since it was opened can never take memory without bound.
ipc::Result read_opened_bytes(const ipc::OpenedFile& file) {
  constexpr std::size_t most = max_file_size + 1;
  std::vector<std::uint8_t> bytes;
  if (file.size_hint() > max_file_size) {
    return too_large(file.size_hint());
  }
  if (file.size_hint() > 0) {
    try {
      // One byte more, so that the read which finds the end needs no growth.
      const std::size_t room = static_cast<std::size_t>(file.size_hint()) + 1;
      reserve_large(bytes, room);
      bytes.resize(room);
    } catch (const std::length_error&) {
      return ipc::error_text(out_of_memory_text);
    }
  }
  // The size was a hint: the file may have changed since, and /proc files say 0.
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(std::min(most, std::max<std::size_t>(bytes.size() * 2, used + 8192)));
    }
    const ssize_t count = ::read(file.fd(), bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ipc::error_text(os_error_text(errno));
    }
    if (count == 0) {
      break;
    }
    used += static_cast<std::size_t>(count);
    if (used > max_file_size) {
      return too_large(std::nullopt);
    }
  }
  bytes.resize(used);
  return ipc::BytesResult{std::move(bytes)};
}

} // namespace

ipc::Result too_large(std::optional<std::uint64_t> size) {
  if (size) {
    return ipc::error_text("file too large: " + std::to_string(*size) + " bytes, more than " +
                           limit_text());
  }
  return ipc::error_text("file too large: more than " + limit_text());
}

ipc::Result read_opened_file(ipc::OpenedFile file) {
  try {
    return read_opened_bytes(file);
  } catch (const std::bad_alloc&) {
    return ipc::error_text(out_of_memory_text);
  }
}

} // namespace folvane
