#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppFolders.h"
#include "Installed.h"
#include "UpdateTiming.h"

namespace Mossquill::Core {
namespace {

using Names = std::vector<std::string>;

TEST(AppFolders, Name) {
  EXPECT_EQ(AppFolders::Name(28), "app-28");
  EXPECT_EQ(AppFolders::Name(2147483647), "app-2147483647");
  EXPECT_EQ(AppFolders::BuildOf(AppFolders::Name(1240)), 1240);
}

TEST(AppFolders, BuildOf) {
  struct Case {
    std::string Name;
    std::optional<std::int32_t> Expected;
  };
  const Case cases[] = {
      {"app-28", 28},
      {"app-007", 7},
      {"app-0", 0},
      {"app-2147483647", 2147483647},
      {"app-00000000000000000009", 9},
      {"app-2147483648", std::nullopt},
      {"app-99999999999", std::nullopt},
      {"app-", std::nullopt},
      {"app", std::nullopt},
      {"", std::nullopt},
      {"app-12a", std::nullopt},
      {"App-12", std::nullopt},
      {"APP-12", std::nullopt},
      {"app- 12", std::nullopt},
      {"app-12 ", std::nullopt},
      {"app-+12", std::nullopt},
      {"app--12", std::nullopt},
      {"app-1_2", std::nullopt},
      {"app-12.old", std::nullopt},
      {"app-12.tmp", std::nullopt},
      {"app-12.download.zip", std::nullopt},
      {"xapp-12", std::nullopt},
      {"app-\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits
      {"app-\xef\xbc\x91", std::nullopt},      // full-width 1
      {"Mossquill.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppFolders::BuildOf(c.Name), c.Expected) << c.Name;
  }
}

TEST(AppFolders, ToRemove) {
  struct Case {
    Names Folders;
    std::string Current;
    Names Expected;
  };
  const Case cases[] = {
      {{"app-27", "app-28", "app-29", "logs"}, "app-28", {"app-27"}},
      {{"app-27", "app-28", "app-29", "logs"}, "bin", {"app-27", "app-28", "app-29"}},
      {{"app-27", "app-28", "app-29", "logs"}, "", {"app-27", "app-28", "app-29"}},
      // By number, not by text: app-10 is newer than app-9.
      {{"app-10", "app-9", "app-100"}, "app-10", {"app-9"}},
      {{"app-9", "app-10", "app-11"}, "app-11", {"app-9", "app-10"}},
      {{"app-10", "app-9"}, "app-9", {}},
      {{"app-030", "app-29", "app-28"}, "app-30", {"app-29", "app-28"}},
      {{"app-27.old", "app-27.tmp", "app-27.download.zip", "App-1", "app-", "app-27"}, "app-28", {"app-27"}},
      {{"app-28", "app-028"}, "app-28", {}},
      {{}, "app-28", {}},
      {{"app-2147483647", "app-0"}, "Mossquill", {"app-0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppFolders::ToRemove(c.Folders, c.Current), c.Expected) << c.Current;
  }
}

TEST(UpdateTiming, QuietMoment) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    bool Visible;
    Ticks Idle;
    bool Busy;
    bool Expected;
  };
  const Case cases[] = {
      {false, milliseconds(599'900), false, false}, {false, Ticks(seconds(600)) - Ticks(1), false, false},
      {false, seconds(600), false, true},           {false, std::chrono::hours(30), false, true},
      {true, seconds(600), false, false},           {true, std::chrono::hours(30), false, false},
      {false, seconds(600), true, false},           {false, seconds(0), false, false},
      {false, seconds(-700), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateTiming::QuietMoment(c.Visible, c.Idle, c.Busy), c.Expected)
        << c.Visible << " " << c.Idle.count() << " " << c.Busy;
  }
}

TEST(Installed, LaunchPath) {
  namespace fs = std::filesystem;
  const std::set<fs::path> existing{"/opt/Mossquill/Mossquill.exe", "/Mossquill.exe",
                                    "/srv/app-3/Mossquill.exe"};
  struct Case {
    fs::path Program;
    fs::path Expected;
    std::vector<fs::path> Asked;
  };
  const Case cases[] = {
      {"/opt/Mossquill/app-28/Mossquill.exe",
       "/opt/Mossquill/Mossquill.exe",
       {"/opt/Mossquill/Mossquill.exe"}},
      {"/opt/Mossquill/app-007/Mossquill.exe",
       "/opt/Mossquill/Mossquill.exe",
       {"/opt/Mossquill/Mossquill.exe"}},
      {"/opt/Mossquill/bin/Mossquill.exe", "/opt/Mossquill/bin/Mossquill.exe", {}},
      {"/opt/Mossquill/App-28/Mossquill.exe", "/opt/Mossquill/App-28/Mossquill.exe", {}},
      {"/opt/Mossquill/app-28.old/Mossquill.exe", "/opt/Mossquill/app-28.old/Mossquill.exe", {}},
      {"/home/u/app-28/Mossquill.exe", "/home/u/app-28/Mossquill.exe", {"/home/u/Mossquill.exe"}},
      {"/app-28/Mossquill.exe", "/Mossquill.exe", {"/Mossquill.exe"}},
      {"/srv/app-3/app-4/Mossquill", "/srv/app-3/Mossquill.exe", {"/srv/app-3/Mossquill.exe"}},
      {"app-28/Mossquill.exe", "app-28/Mossquill.exe", {}},  // the folder has no parent
      {"Mossquill.exe", "Mossquill.exe", {}},
      {"", "", {}},
      {"/Mossquill.exe", "/Mossquill.exe", {}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> asked;
    const auto exists = [&](const fs::path& path) {
      asked.push_back(path);
      return existing.contains(path);
    };
    EXPECT_EQ(Installed::LaunchPath(c.Program, exists), c.Expected) << c.Program;
    EXPECT_EQ(asked, c.Asked) << c.Program;
  }
  EXPECT_EQ(Installed::LaunchPath("/opt/Mossquill/app-28/Mossquill.exe", nullptr),
            "/opt/Mossquill/app-28/Mossquill.exe");
}

}  // namespace
}  // namespace Mossquill::Core
