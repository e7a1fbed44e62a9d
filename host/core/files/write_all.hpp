// Writing every byte of a buffer, across short writes and interrupted calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace folvane {

// At the file's position, so also into pipes and devices: an error text, or
// nullopt when every byte was written.
[[nodiscard]] std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

// At `offset`, leaving the file's position alone, so that a file can be
// written in pieces from another thread.
[[nodiscard]] std::optional<std::string> write_all_at(int fd, std::uint64_t offset,
                                                      std::span<const std::uint8_t> bytes);

} // namespace folvane
