#include "core/platform/gl_renderer.hpp"

#include <array>

namespace folvane {

bool is_software_gl_renderer(std::string_view renderer) {
  constexpr std::array<std::string_view, 5> software_names = {
      "llvmpipe", "softpipe", "Software Rasterizer", "SWR", "Microsoft Basic Render Driver"};
  for (std::string_view name : software_names) {
    if (renderer.find(name) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

} // namespace folvane
