// A call's byte argument arriving in parts ahead of the call: the engine hands
// a large request body to the native side more slowly than several smaller
// ones made at once.
#pragma once

#include "core/shell/byte_sink.hpp"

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
  // `sinks` says where each command's uploads go as their parts come.
  explicit Uploads(ByteSinks sinks = {}) : sinks_(std::move(sinks)) {}

  // An upload's bytes, either in memory or given to the command's byte sink.
  struct Taken {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<ByteSink> staged;
    std::uint64_t size() const { return staged ? staged->size() : bytes.size(); }
    // Appends `part` to the bytes, or hands it to the sink.
    void append(std::vector<std::uint8_t> part);
    // Once every part is in: waits for the sink. Where it
    // failed (disk full), the bytes move into memory, where the call finds
    // them as if never staged and meets the failure, if at all, when it
    // writes them. An error text when there is no memory for them.
    [[nodiscard]] std::optional<std::string> settle(std::uint64_t total);
  };

  // Appends `part` to the upload `token` of `size` bytes in all for a call
  // of `command` with `arguments` (JSON text), which open the command's sink
  // when the part is the first; an error text (and the upload dropped) when
  // it does not fit.
  [[nodiscard]] std::optional<std::string>
  add_part(const std::string& window_label, std::string_view token, std::uint64_t size,
           std::vector<std::uint8_t> part, std::string_view command, std::string_view arguments);

  // The upload's bytes, removed; empty when the window has no such upload.
  Taken take(const std::string& window_label, std::string_view token);

private:
  struct Upload {
    std::string token;
    std::uint64_t size = 0;
    Taken taken;
  };
  ByteSinks sinks_;
  std::map<std::string, Upload, std::less<>> by_window_;
};

} // namespace folvane::shell
