#include "core/shell/uploads.hpp"

#include "core/byte_buffer.hpp"

#include <new>
#include <stdexcept>

namespace folvane::shell {

std::optional<std::string> Uploads::add_part(const std::string& window_label,
                                             std::string_view token, std::uint64_t size,
                                             std::span<const std::uint8_t> part) {
  Upload& upload = by_window_[window_label];
  if (upload.token != token) {
    upload = Upload{std::string(token), size, {}};
    try {
      // Room for the whole argument at once: growing would copy it again and again.
      reserve_large(upload.bytes, static_cast<std::size_t>(size));
    } catch (const std::length_error&) {
      by_window_.erase(window_label);
      return "out of memory";
    } catch (const std::bad_alloc&) {
      by_window_.erase(window_label);
      return "out of memory";
    }
  }
  if (upload.size != size || part.size() > upload.size - upload.bytes.size()) {
    by_window_.erase(window_label);
    return "the parts of the call's bytes do not add up to their size";
  }
  upload.bytes.insert(upload.bytes.end(), part.begin(), part.end());
  return std::nullopt;
}

std::vector<std::uint8_t> Uploads::take(const std::string& window_label, std::string_view token) {
  auto found = by_window_.find(window_label);
  if (found == by_window_.end() || found->second.token != token) {
    return {};
  }
  std::vector<std::uint8_t> bytes = std::move(found->second.bytes);
  by_window_.erase(found);
  return bytes;
}

} // namespace folvane::shell
