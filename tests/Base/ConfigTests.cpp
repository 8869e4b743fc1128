/*
 * Tests for Config: how product version text is split into version and build, the data folder, the
 * choice of the service base address and the start page under it, the launch path and installed
 * check, and the per-installation id. Parameterised tables pin the version split and the accepted
 * base addresses case by case. The base tests put the default base back before and after each
 * case, because Config keeps the chosen base between calls. The install tests send Settings and
 * Log into a temporary folder and forget the cached id around each test, so every test starts from
 * an empty settings file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "BuildConfig.h"
#include "Support/Printers.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;

// One row of the version table: the product text given to ParseVersion (absent means no text at
// all) and the version and build it must yield.
struct VersionCase {
  const char* Name;
  std::optional<std::string> Product;
  std::string Version;
  std::string Build;
};

// Names a failing row by its input text, or by "absent" when there is none.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << (c.Product ? ::testing::PrintToString(*c.Product) : "absent");
}

class VersionRuleTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRuleTest, SplitsVersionAndBuild) {
  const VersionCase& c = GetParam();
  // The rows pin the rules: text from the first '+' on is dropped before any build is looked for,
  // so "2.3+1 (4)" gives build "0"; "1.0 (28))" and "1.0 (28" both give build "28"; " (5)" stays
  // whole as the version; and no text or empty text gives "1.0" with build "0".
  EXPECT_EQ(Config::ParseVersion(c.Product), (Config::VersionParts{c.Version, c.Build}));
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionRuleTest,
                         ::testing::Values(VersionCase{"VersionAndBuild", "1.0 (28)", "1.0", "28"},
                                           VersionCase{"CommitIsCut", "1.0 (28)+9f3c2e1", "1.0", "28"},
                                           VersionCase{"LonePlusIsCut", "1.0 (28)+", "1.0", "28"},
                                           VersionCase{"NoBuild", "2.3", "2.3", "0"},
                                           VersionCase{"BuildAfterThePlusIsCut", "2.3+1 (4)", "2.3", "0"},
                                           VersionCase{"ExtraClosingParenthesis", "1.0 (28))", "1.0", "28"},
                                           VersionCase{"UnclosedBuild", "1.0 (28", "1.0", "28"},
                                           VersionCase{"BuildWithoutVersion", " (5)", " (5)", "0"},
                                           VersionCase{"TwoBuilds", "1.0 (28) (29)", "1.0", "28) (29"},
                                           VersionCase{"Absent", std::nullopt, "1.0", "0"},
                                           VersionCase{"Empty", "", "1.0", "0"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ConfigTest, VersionAndBuildComeFromTheBuild) {
  // The built product version must have the exact form "version (build)", and the build must be a
  // real one, not the "0" used when no build is found.
  EXPECT_EQ(Config::Version() + " (" + Config::Build() + ")", Core::BuildConfig::ProductVersion);
  EXPECT_FALSE(Config::Build().empty());
  EXPECT_NE(Config::Build(), "0");
}

// Expects XDG_DATA_HOME to be set by the test program's environment, and checks that the folder is
// private to its owner.
TEST(ConfigTest, DataFolderIsThePrivateMossquillFolderOfXdgDataHome) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data);
  EXPECT_EQ(Config::Folder(), fs::path(data) / "Mossquill");
  struct stat info {};
  ASSERT_EQ(::stat(Config::Folder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the permission bits are compared: 0700 lets the owner read, write and enter, and gives
  // nothing to group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ConfigTest, WindowsVersionHasThreeParts) {
  EXPECT_TRUE(std::regex_match(Config::WindowsVersion(), std::regex(R"(\d+\.\d+\.\d+)")))
      << Config::WindowsVersion();
  // A test run is never a packaged program.
  EXPECT_FALSE(Config::Packaged());
}

// One row of the base table. An empty Base means the text is refused and the default base set in
// SetUp stays.
struct BaseCase {
  const char* Name;
  std::optional<std::string> Text;
  std::string Base;  // expected afterwards; empty: unchanged
};

void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << (c.Text ? ::testing::PrintToString(*c.Text) : "absent");
}

class UseBaseTest : public ::testing::TestWithParam<BaseCase> {
 protected:
  // Both steps are needed because Config keeps the base between tests: SetUp makes a refused text
  // visible as the default, and TearDown keeps a case's base from reaching later tests.
  void SetUp() override { Config::UseBase(Core::BuildConfig::DefaultBase); }
  void TearDown() override { Config::UseBase(Core::BuildConfig::DefaultBase); }
};

TEST_P(UseBaseTest, AcceptsHttpsAndThisMachineOnly) {
  const BaseCase& c = GetParam();
  Config::UseBase(c.Text);
  const std::string expected = c.Base.empty() ? std::string(Core::BuildConfig::DefaultBase) : c.Base;
  EXPECT_EQ(Config::Base().ToString(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UseBaseTest,
    ::testing::Values(BaseCase{"HttpsElsewhere", "https://other.example", "https://other.example/"},
                      BaseCase{"HttpsInCapitalsWithPortAndPath", "HTTPS://Other.Example:8443/x",
                               "https://other.example:8443/x"},
                      BaseCase{"HttpOnLoopbackAddress", "http://127.0.0.1:5123", "http://127.0.0.1:5123/"},
                      BaseCase{"HttpOnLocalhost", "http://localhost", "http://localhost/"},
                      BaseCase{"HttpsOnLocalhost", "https://localhost:9/", "https://localhost:9/"},
                      BaseCase{"LocalhostInCapitalsWithDefaultPort", "http://LOCALHOST:80/",
                               "http://localhost/"},
                      // Refused: plain http elsewhere, other schemes on this machine, no absolute address.
                      BaseCase{"HttpElsewhere", "http://other.example", ""},
                      BaseCase{"LoopbackAddressAsSubdomain", "http://127.0.0.1.other.example/", ""},
                      BaseCase{"LocalhostAsSubdomain", "http://localhost.other.example/", ""},
                      BaseCase{"WebSocketOnLocalhost", "ws://localhost:5123/", ""},
                      BaseCase{"FtpOnLoopbackAddress", "ftp://127.0.0.1/", ""},
                      BaseCase{"FileOnLocalhost", "file://localhost/etc/passwd", ""},
                      BaseCase{"JavaScriptAddress", "javascript:alert(1)", ""},
                      BaseCase{"RelativePath", "/inbox", ""},
                      BaseCase{"HostAndPortOnly", "localhost:5123", ""}, BaseCase{"Empty", "", ""},
                      BaseCase{"Absent", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UseBaseTest, StartFollowsTheBase) {
  EXPECT_EQ(Config::Start().ToString(), std::string(Core::BuildConfig::DefaultBase) + "inbox");
  Config::UseBase("http://127.0.0.1:5123/app/?q=1#top");
  EXPECT_EQ(Config::Start().ToString(), "http://127.0.0.1:5123/inbox");
}

TEST(ConfigTest, TheLaunchPathIsTheLauncherBesideABuildFolderElseTheProgram) {
  TempFolder root;
  fs::create_directories(root / "app-28");
  fs::create_directories(root / "bin");
  // Hands LaunchPathOf a check that looks at the real temporary folder, so each step can add or
  // leave out the launcher file.
  const auto exists = [](const std::string& file) { return fs::exists(file); };
  const std::string inBuild = (root / "app-28" / "Mossquill").string();
  const std::string inBin = (root / "bin" / "Mossquill").string();
  const std::string launcher = (root / "Mossquill.exe").string();

  // The launcher is looked for one level above the program's folder, as root/Mossquill.exe.
  EXPECT_EQ(Config::LaunchPathOf(inBuild, exists), inBuild) << "no launcher yet";
  WriteText(launcher, "launcher");
  EXPECT_EQ(Config::LaunchPathOf(inBuild, exists), launcher);
  // Even with the launcher present, a program in "bin" keeps its own path, because only a folder
  // named like "app-28" counts as a build folder.
  EXPECT_EQ(Config::LaunchPathOf(inBin, exists), inBin);
}

// The running program is installed when it was started through a launcher other than itself, unless packaged.
TEST(ConfigTest, AnInstalledCopyIsOneStartedThroughALauncherUnlessPackaged) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  // The launcher that LaunchPathOf would pick for this test binary, one folder above its own.
  const std::string launcher = (fs::path(program).parent_path().parent_path() / "Mossquill.exe").string();
  struct Case {
    const char* Name;
    std::string LaunchPath;
    bool Packaged;
    bool Installed;
  };
  for (const auto& c :
       {Case{"beside a launcher", launcher, false, true}, Case{"its own launch path", program, false, false},
        Case{"packaged beside a launcher", launcher, true, false}}) {
    SCOPED_TRACE(c.Name);
    // Each case replaces the launch facts that IsInstalled works from, so no real launcher is
    // needed.
    Config::UseLaunchFactsForTests({.LaunchPath = c.LaunchPath, .Packaged = c.Packaged});
    EXPECT_EQ(Config::IsInstalled(), c.Installed);
  }
  // Clears the facts set for the cases, so they don't reach later tests such as the next one,
  // which reads the real launch path.
  Config::UseLaunchFactsForTests({});
}

TEST(ConfigTest, TheRunningTestIsNoInstalledCopy) {
  EXPECT_FALSE(Config::IsInstalled());
  // With no launcher beside it, the test binary's launch path is its own executable.
  EXPECT_EQ(Config::LaunchPath(), fs::read_symlink("/proc/self/exe").string());
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::UseFolder(folder_.Path());
    Log::UseFolder(folder_ / "logs");
    // Drops the id kept in memory, so the first Install call reads the temporary settings folder.
    Config::ForgetInstall();
  }
  void TearDown() override {
    Settings::UseFolder({});
    Log::UseFolder({});
    Config::ForgetInstall();
  }
  TempFolder folder_;
};

// Both threads spin on an atomic flag and then call Install together, so both are first readers of
// an empty store. 300 rounds give a race many chances to show.
TEST_F(InstallTest, IsCreatedOnceEvenForTwoFirstReadersAtOnce) {
  for (int round = 0; round < 300; ++round) {
    // Removing the file, pointing Settings at the folder again and forgetting the id make each
    // round start like a new process with no stored id.
    fs::remove(folder_ / "settings.json");
    Settings::UseFolder(folder_.Path());
    Config::ForgetInstall();
    std::atomic<bool> go{false};
    std::string first, second;
    auto reader = [&go](std::string& out) {
      while (!go.load()) std::this_thread::yield();
      out = Config::Install();
    };
    std::thread a(reader, std::ref(first));
    std::thread b(reader, std::ref(second));
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(first, second) << "round " << round;
    ASSERT_TRUE(
        std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << first;
    // The file must hold exactly the one id that both threads got, so a second id was never
    // written over the first.
    ASSERT_EQ(ReadText(folder_ / "settings.json"), R"({"install":")" + first + R"("})");
  }
}

TEST_F(InstallTest, KeepsTheStoredIdAcrossProcesses) {
  Settings::Set("install", "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(Config::Install(), "0f8fad5b-d9cb-469f-a165-70867728950e");

  Settings::Set("install", std::nullopt);
  // The id read once is kept in memory, even after the stored value is cleared.
  EXPECT_EQ(Config::Install(), "0f8fad5b-d9cb-469f-a165-70867728950e") << "kept for the life of the process";

  // A later process finds JSON null and makes a new id, which the one after it keeps.
  Settings::UseFolder(folder_.Path());
  Config::ForgetInstall();
  const std::string made = Config::Install();
  EXPECT_NE(made, "0f8fad5b-d9cb-469f-a165-70867728950e");
  Settings::UseFolder(folder_.Path());
  Config::ForgetInstall();
  // The id made in the previous step was stored, so the next simulated process reads it back and
  // doesn't make another.
  EXPECT_EQ(Config::Install(), made);
}

}  // namespace
}  // namespace Mossquill::Tests
