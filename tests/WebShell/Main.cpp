// The web shell suite runs the real controller and panel over real QtWebEngine without a display (the
// offscreen platform), against the local service. The user's own folders are never touched: the XDG folders
// point into a private temporary folder for the run, and report events go to a file there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Support.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

  std::string home = (std::filesystem::temp_directory_path() / "mossquill-webshelltests-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 2;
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
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
