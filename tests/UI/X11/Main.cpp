// The windows suite runs on an X display of its own, with a window manager of the tests' own making, or
// openbox, where a test needs one. Listing the tests needs no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/Application.h"
#include "Support/TestHome.h"
#include "Support/VirtualDisplay.h"

namespace {

bool Listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

bool SceneGraphOpenGl(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scene-graph=opengl") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (Listing(argc, argv)) return RUN_ALL_TESTS();

  Mossquill::Tests::VirtualDisplay display;
  if (!display.Start()) return 2;
  ::setenv("DISPLAY", display.Name.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // No session bus: nothing is started on demand for the display.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mossquill-bus", 1);

  // "--scene-graph=opengl": the views draw through OpenGL instead of the software scene graph.
  if (SceneGraphOpenGl(argc, argv)) {
    ::setenv("QT_QUICK_BACKEND", "rhi", 1);
    ::setenv("QSG_RHI_BACKEND", "opengl", 1);
  }
  const Mossquill::Tests::TestHome home("uix11tests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  Mossquill::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
