// The application suite runs the composition root with its real components over the platform layer's
// seams, off screen, against the local service, and starts the built program itself as a process. The
// user's own folders are never touched: HOME and the XDG folders point into a private temporary folder for
// the run, and report events go to a line file there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Application.h"
#include "Support.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

  std::string home = (std::filesystem::temp_directory_path() / "mossquill-apptests-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 2;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = std::filesystem::path(home) / name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ::setenv(name, folder.c_str(), 1);
  }
  ::setenv("MOSSQUILL_REPORTS", (std::filesystem::path(home) / "reports.jsonl").c_str(), 1);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Mossquill::Testing::ServiceEnvironment());
  int result = 0;
  {
    Mossquill::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
