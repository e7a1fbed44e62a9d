// A call's byte argument arriving in parts ahead of the call: the engine hands
// a large request body to the native side more slowly than several smaller
// ones made at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::shell {

// The parts of each window's upload, in the order they arrive, under a token
// the page chose. A window has one upload at a time: a new token replaces an
// unfinished upload (its page went away midway), so memory never piles up.
class Uploads {
public:
  // Appends `part` to the upload `token` of `size` bytes in all; an error
  // text (and the upload dropped) when it does not fit.
  std::optional<std::string> add_part(const std::string& window_label, std::string_view token,
                                      std::uint64_t size, std::span<const std::uint8_t> part);

  // The upload's bytes, removed; empty when the window has no such upload.
  std::vector<std::uint8_t> take(const std::string& window_label, std::string_view token);

private:
  struct Upload {
    std::string token;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::string, Upload, std::less<>> by_window_;
};

} // namespace folvane::shell
