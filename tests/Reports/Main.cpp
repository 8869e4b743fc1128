#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

// One application object for the whole suite. The user's own data, configuration and runtime folders are
// never touched: the XDG folders point into a private temporary folder for the run. Test processes started
// by a test (MOSSQUILL_TEST_HOME set) share their parent's folders, so they meet the same files and sockets.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string home;
  const bool child = std::getenv("MOSSQUILL_TEST_HOME") != nullptr;
  if (child) {
    home = std::getenv("MOSSQUILL_TEST_HOME");
  } else {
    home = (std::filesystem::temp_directory_path() / "mossquill-reportstests-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 2;
    ::setenv("MOSSQUILL_TEST_HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = std::filesystem::path(home) / name;
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      ::setenv(name, folder.c_str(), 1);
    }
  }

  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (!child) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return result;
}
