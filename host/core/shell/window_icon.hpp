// The default window icon, decoded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace folvane {

struct RgbaImage {
  int width;
  int height;
  std::span<const std::uint8_t> pixels; // width × height × 4 bytes, rows top to bottom
};

const RgbaImage& default_window_icon();

} // namespace folvane
