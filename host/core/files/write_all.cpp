/*
 * Turns system calls that may write only part of a buffer into all-or-error writes. One loop does
 * the counting and retrying, and the two public functions supply the call: write at the current
 * position or pwrite at an explicit offset.
 */
#include "core/files/write_all.hpp"

#include "core/base/fatal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace folvane {
namespace {

// `write_some(data, count, written)` writes some of `count` bytes from `data`,
// `written` bytes into the buffer, as write(2) does.
template <typename WriteSome>
std::optional<std::string> write_every_byte(std::span<const std::uint8_t> bytes,
                                            WriteSome write_some) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, SSIZE_MAX);
    const ssize_t count = write_some(bytes.data() + written, chunk, written);
    if (count < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) {
        continue;
      }
      return os_error_text(errno);
    }
    // Without this exit, a call that makes no progress would repeat forever.
    if (count == 0) {
      return "failed to write whole buffer";
    }
    written += static_cast<std::size_t>(count);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_every_byte(bytes, [fd](const std::uint8_t* data, std::size_t count, std::size_t) {
    return ::write(fd, data, count);
  });
}

std::optional<std::string> write_all_at(int fd, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) {
  return write_every_byte(
      bytes, [fd, offset](const std::uint8_t* data, std::size_t count, std::size_t written) {
        // If 30 of 50 bytes at offset 100 were written, the next call puts the remaining 20 at
        // 130.
        return ::pwrite(fd, data, count, off_t(offset + written));
      });
}

} // namespace folvane
