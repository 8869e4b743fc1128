#pragma once

#include <string_view>

namespace Mossquill {

// Which renderer draws the program's Quick scenes, the web view's among them. Where OpenGL itself is drawn
// by the processor (a display without a GPU driver, such as a virtual or remote one), Qt Quick's own
// software renderer is used instead: it paints straight into the window's pixels, where OpenGL would make
// a context, a draw target and compiled shaders per scene and then copy the result into the window again.
class SceneGraphChoice {
 public:
  // On the UI thread, after the application object is made and before any Quick scene or web profile. Keeps
  // a renderer the environment chose, and only looks on X11 displays.
  static void Apply();
  // Whether QT_QUICK_BACKEND or QSG_RHI_BACKEND chose a renderer: handed over by the entry before the
  // application object is made.
  static void KeepChosen(bool chosen);
  // True for the names OpenGL gives its processor-drawn implementations ("llvmpipe (LLVM 15.0.6, 256
  // bits)", "softpipe", "SWR", "Software Rasterizer").
  static bool IsSoftwareRenderer(std::string_view renderer);
};

}  // namespace Mossquill
