// A call's byte argument arriving in parts ahead of the call: the engine hands
// a large request body to the native side more slowly than several smaller
// ones made at once.
#pragma once

#include "core/staged_file.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::shell {

// The parts of each window's upload, in the order they arrive, under a token
// the page chose. A window has one upload at a time: a new token replaces an
// unfinished upload (its page went away midway), so neither memory nor an
// unnamed file is held for it any longer.
class Uploads {
public:
  // Where a new upload is written as its parts come: an unnamed file made
  // ready by the command, or null to keep the parts in memory.
  using Stage = std::function<std::unique_ptr<StagedFile>()>;

  // An upload's bytes, either in memory or written into a staged file.
  struct Taken {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<StagedFile> staged;
    std::uint64_t size() const { return staged ? staged->size() : bytes.size(); }
    // Appends `part` to the bytes, or hands it to the staged file's writer.
    void append(std::vector<std::uint8_t> part);
    // Once every part is in: waits for the staged file's writer. Where it
    // failed (disk full), the bytes move into memory, where the call finds
    // them as if never staged and meets the failure, if at all, when it
    // writes them. An error text when there is no memory for them.
    [[nodiscard]] std::optional<std::string> settle(std::uint64_t total);
  };

  // Appends `part` to the upload `token` of `size` bytes in all, which
  // `stage` places when the part is its first; an error text (and the upload
  // dropped) when it does not fit.
  [[nodiscard]] std::optional<std::string> add_part(const std::string& window_label,
                                                    std::string_view token, std::uint64_t size,
                                                    std::vector<std::uint8_t> part,
                                                    const Stage& stage = {});

  // The upload's bytes, removed; empty when the window has no such upload.
  Taken take(const std::string& window_label, std::string_view token);

private:
  struct Upload {
    std::string token;
    std::uint64_t size = 0;
    Taken taken;
  };
  std::map<std::string, Upload, std::less<>> by_window_;
};

} // namespace folvane::shell
