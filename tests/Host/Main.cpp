#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

// One application object for the whole suite. The user's own data and configuration are never touched:
// the XDG folders point into a private temporary folder for the run.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string home = (std::filesystem::temp_directory_path() / "mossquill-hosttests-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 2;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const auto folder = std::filesystem::path(home) / name;
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  }

  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
