#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Mossquill::Tests {

// Points HOME and the XDG folders into a private temporary folder for the whole run, so a suite never
// touches the user's own files, sockets or registry. Processes that a test starts (MOSSQUILL_TEST_HOME set)
// share their parent's folders, so they meet the same files; only the parent removes them.
class TestHome {
 public:
  enum class Reports { Queued, ToFile };

  explicit TestHome(std::string_view suite, Reports reports = Reports::Queued) {
    if (reports == Reports::ToFile) reports_ = true;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (const char* shared = std::getenv("MOSSQUILL_TEST_HOME")) {
      path_ = shared;
      return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("mossquill-" + std::string(suite) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    path_ = pattern;
    owner_ = true;
    ::setenv("MOSSQUILL_TEST_HOME", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = path_ / name;
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      ::setenv(name, folder.c_str(), 1);
    }
    // Programs that the tests start read this at their entry: events then go to a file, never to a service.
    // The suite's own process hands ReportsFile() to the report sender.
    if (reports == Reports::ToFile) ::setenv("MOSSQUILL_REPORTS", (path_ / "reports.jsonl").c_str(), 1);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;
  ~TestHome() {
    std::error_code ignored;
    if (owner_) std::filesystem::remove_all(path_, ignored);
  }

  bool Ready() const { return !path_.empty(); }
  // The environment as the program's entry reads it, for a suite's main to hand down the same way.
  static std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::optional<std::filesystem::path> ReportsFile() const {
    if (!reports_) return std::nullopt;
    return path_ / "reports.jsonl";
  }

 private:
  std::filesystem::path path_;
  bool owner_ = false;
  bool reports_ = false;
};

}  // namespace Mossquill::Tests
