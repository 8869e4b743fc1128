#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Base/Reporter.h"
#include "Platform/Application.h"
#include "Support/VirtualDisplay.h"

namespace {

bool Listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

// The suite runs on an X display of its own, so key grabs, the keyboard's layout and injected keys are the
// display's. Listing the tests needs none.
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

  std::string home = (std::filesystem::temp_directory_path() / "mossquill-shellx11tests-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 2;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = std::filesystem::path(home) / name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ::setenv(name, folder.c_str(), 1);
  }
  ::setenv("MOSSQUILL_REPORTS", (std::filesystem::path(home) / "reports.jsonl").c_str(), 1);
  Mossquill::Reporter::UseLineFile(std::filesystem::path(home) / "reports.jsonl");

  int result = 0;
  {
    Mossquill::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
