// Telling a software OpenGL driver from a graphics card by the renderer name
// the driver reports.
#pragma once

#include <string_view>

namespace folvane {

// True for the drivers that rasterise on the processor (Mesa's llvmpipe,
// softpipe and swrast, OpenSWR, Windows' basic render driver under WSL).
bool is_software_gl_renderer(std::string_view renderer);

} // namespace folvane
