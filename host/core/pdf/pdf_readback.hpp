// Reading a finished PDF back with a parser of its own before it is written:
// a file the page's writer damaged must never replace anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace folvane {

struct ReadbackExpectation {
  std::size_t page_count = 0;
  std::vector<std::size_t> pages_with_boxes; // 0-based
};

// Nothing when the file reads back cleanly with `expected`'s pages, else what
// is wrong with it, in words for the person saving.
[[nodiscard]] std::optional<std::string> readback_problem(std::span<const std::uint8_t> pdf,
                                                          const ReadbackExpectation& expected);

} // namespace folvane
