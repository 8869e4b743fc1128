/*
 * Checks that IsSoftwareRenderer picks out the OpenGL renderer names of software rasterizers in
 * any letter case, and treats hardware names, including virtual ones that name a hardware driver,
 * as not software.
 */
#include "Platform/Runtime/SceneGraphChoice.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace Mossquill;

TEST(SceneGraphChoiceTests, KnowsProcessorDrawnOpenGlByItsRendererName) {
  struct Case {
    std::string_view Renderer;
    bool Software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      {"softpipe", true},
      {"SWR (LLVM 12.0.0, 256 bits)", true},
      {"Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1660/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics)", false},
      // No name: no context could be made, and nothing is known to be drawn by the processor.
      {"", false},
  };
  // Each failure prints the renderer name that was judged wrongly.
  for (const auto& c : cases)
    EXPECT_EQ(SceneGraphChoice::IsSoftwareRenderer(c.Renderer), c.Software) << c.Renderer;
}
