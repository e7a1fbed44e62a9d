/*
 * Checks which OpenGL renderer strings is_software_gl_renderer takes for software drivers. One
 * table of strings and expected answers feeds a single parameterized test, which gtest runs once
 * per row.
 */
#include "core/platform/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace {

struct RendererCase {
  const char* renderer;
  bool software;
};

class GlRendererTest : public testing::TestWithParam<RendererCase> {};

TEST_P(GlRendererTest, TellsSoftwareDriversFromGraphicsCards) {
  EXPECT_EQ(folvane::is_software_gl_renderer(GetParam().renderer), GetParam().software);
}

// A card maker's name does not settle the answer: the Intel row with "Software Rasterizer" is
// true. Nor does "LLVM", which llvmpipe and a Radeon row share. An empty string counts as not
// software.
INSTANTIATE_TEST_SUITE_P(
    Renderers, GlRendererTest,
    testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                    RendererCase{"softpipe", true},
                    RendererCase{"Mesa DRI Intel(R) HD Graphics (Software Rasterizer)", true},
                    RendererCase{"Gallium 0.4 on SWR", true},
                    RendererCase{"D3D12 (Microsoft Basic Render Driver)", true},
                    RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    RendererCase{"AMD Radeon RX 6700 XT (radeonsi, navi22, LLVM 15.0.6)", false},
                    RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    RendererCase{"virgl (Intel(R) Iris(R) Xe Graphics)", false},
                    RendererCase{"", false}));

} // namespace
