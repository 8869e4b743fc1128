#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Application.h"

// One application object for the whole suite. The XDG folders point into a private temporary folder for the
// run, and reports go to a line file there ("MOSSQUILL_REPORTS", read when the report sender is first used),
// so the suite never touches the user's own files and never sends anything.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string home = (std::filesystem::temp_directory_path() / "mossquill-shelltests-XXXXXX").string();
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
  int result = 0;
  {
    Mossquill::Application app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
