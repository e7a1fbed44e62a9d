/*
 * Gathers the parts of a call's byte argument per window until the upload is taken out. The first
 * part under a new token decides where the bytes go, into a sink from sinks_ or into memory, and
 * later parts follow it there. take moves the upload out of the map, and settle then waits for a
 * sink to finish, falling back to memory where it failed.
 */
#include "core/shell/uploads.hpp"

#include "core/base/byte_buffer.hpp"

#include <new>
#include <stdexcept>

namespace folvane::shell {
namespace {

constexpr std::string_view not_adding_up_text =
    "the parts of the call's bytes do not add up to their size";

} // namespace

void Uploads::Taken::append(std::vector<std::uint8_t> part) {
  if (staged) {
    staged->append(std::move(part));
    return;
  }
  bytes.insert(bytes.end(), part.begin(), part.end());
}

// When the sink succeeds, staged stays set and bytes stays empty. After a fallback staged is null,
// which tells the caller to look in bytes.
std::optional<std::string> Uploads::Taken::settle(std::uint64_t total) {
  if (!staged || staged->wait_written()) {
    return std::nullopt;
  }
  try {
    reserve_large(bytes, static_cast<std::size_t>(total));
    if (auto error = staged->take_back(bytes)) {
      return error;
    }
  } catch (const std::length_error&) {
    return "out of memory";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  staged.reset();
  return std::nullopt;
}

std::optional<std::string> Uploads::add_part(const std::string& window_label,
                                             std::string_view token, std::uint64_t size,
                                             std::vector<std::uint8_t> part,
                                             std::string_view command, std::string_view arguments) {
  Upload& upload = by_window_[window_label];
  if (upload.token != token) {
    upload = Upload{std::string(token), size, {}};
    upload.taken.staged = sinks_.open(command, arguments);
    try {
      // Room for the whole argument at once: growing would copy it again and again.
      if (!upload.taken.staged) {
        reserve_large(upload.taken.bytes, static_cast<std::size_t>(size));
      }
    } catch (const std::length_error&) {
      by_window_.erase(window_label);
      return "out of memory";
    } catch (const std::bad_alloc&) {
      by_window_.erase(window_label);
      return "out of memory";
    }
  }
  // Compares with the room left: with 10 bytes announced and 8 held, a part of 3 exceeds 2 and
  // drops the whole upload. The next part under that token would start a new one.
  if (upload.size != size || part.size() > upload.size - upload.taken.size()) {
    by_window_.erase(window_label);
    return std::string(not_adding_up_text);
  }
  upload.taken.append(std::move(part));
  return std::nullopt;
}

Uploads::Taken Uploads::take(const std::string& window_label, std::string_view token) {
  auto found = by_window_.find(window_label);
  if (found == by_window_.end() || found->second.token != token) {
    return {};
  }
  // Moved out first, since the erase destroys the entry.
  Taken taken = std::move(found->second.taken);
  by_window_.erase(found);
  return taken;
}

} // namespace folvane::shell
