/*
 * Tests how user folders are resolved from an environment, how PlatformEnvironment reads its
 * variables, and how the resolved folders are handed down to the registry and desktop link code.
 * Environments are plain maps that Of turns into lookup functions, and the home fallback is
 * compared with the current user's password database entry. Tests that hand folders down restore
 * the test home afterwards.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/UserFolders.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Support/TestHome.h"

namespace Mossquill {
namespace {

namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

UserFolders::Environment Of(Variables variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    // An empty value counts as unset, so HOME set to an empty string falls back the same way as no
    // HOME at all.
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

fs::path PasswordHome() {
  const passwd* entry = ::getpwuid(::getuid());
  // An empty path stands for a user with no database entry or no home in it, and the folder test
  // then stops at once.
  return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

TEST(UserFolders, ResolvedByTheBaseDirectoryRules) {
  const fs::path home = PasswordHome();
  ASSERT_FALSE(home.empty());
  struct Case {
    const char* Name;
    Variables Environment;
    UserFolders Expected;
  };
  // Each expected record lists the home, config, data, runtime and temporary folders in that
  // order; only the runtime folder has no fallback.
  const Case cases[] = {
      {"all given",
       {{"HOME", "/h"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_RUNTIME_DIR", "/r"},
        {"TMPDIR", "/t"}},
       {"/h", "/c", "/d", fs::path("/r"), "/t"}},
      {"only HOME", {{"HOME", "/h"}}, {"/h", "/h/.config", "/h/.local/share", std::nullopt, "/tmp"}},
      {"relative values are ignored",
       {{"HOME", "/h"},
        {"XDG_CONFIG_HOME", "c"},
        {"XDG_DATA_HOME", "./d"},
        {"XDG_RUNTIME_DIR", "r"},
        {"TMPDIR", "t"}},
       {"/h", "/h/.config", "/h/.local/share", std::nullopt, "/tmp"}},
      {"HOME unset: the password database's",
       {{"XDG_DATA_HOME", "/d"}},
       {home, home / ".config", "/d", std::nullopt, "/tmp"}},
      {"HOME empty: the password database's",
       {{"HOME", ""}},
       {home, home / ".config", home / ".local/share", std::nullopt, "/tmp"}},
  };
  for (const auto& c : cases) {
    // Config and data fall back under home, the temporary folder falls back to /tmp, and a
    // relative value counts as unset.
    EXPECT_EQ(UserFolders::Resolve(Of(c.Environment)), c.Expected) << c.Name;
  }
}

// Every part that keeps files under the user's folders takes them from the one record the entry hands down,
// so with HOME unset they agree on the password database's home, and without folders nothing is written.
class HandedFolders : public ::testing::Test {
 protected:
  // Later tests again use the test home rather than the folders handed down here.
  void TearDown() override { PlatformEnvironment::Read(&Tests::TestHome::Variable).HandDown(); }
};

TEST_F(HandedFolders, RegistryAndDesktopEntriesSitUnderTheHandedFolders) {
  const auto environment = PlatformEnvironment::Read(Of({{"XDG_DATA_HOME", "/d"}}));
  const fs::path home = PasswordHome();
  EXPECT_EQ(environment.Folders.Home, home);
  environment.HandDown();
  // With HOME unset, the registry and the autostart entry use the password database's home, while
  // the scheme entry follows XDG_DATA_HOME.
  EXPECT_EQ(Registry::File(), home / ".config" / "Mossquill" / "registry.json");
  EXPECT_EQ(DesktopLinks::AutostartEntry("Mossquill"), home / ".config" / "autostart" / "Mossquill.desktop");
  EXPECT_EQ(DesktopLinks::SchemeEntry("mossquill"), fs::path("/d/applications/mossquill-handler.desktop"));
}

TEST_F(HandedFolders, WithoutFoldersTheRegistryRefusesRatherThanGuessing) {
  // An empty folder record makes File return an empty path and makes writing fail with
  // RegistryIoFailed.
  Registry::UseFolders(UserFolders{});
  EXPECT_TRUE(Registry::File().empty());
  try {
    Registry::CreateKey("Software\\Mossquill");
    ADD_FAILURE() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(ErrorCode::RegistryIoFailed)) << e.what();
  }
  EXPECT_THROW(DesktopLinks::AutostartEntry("Mossquill"), RegistryError);
}

TEST(PlatformEnvironment, ReadsWhatTheLayerHonours) {
  const auto environment = PlatformEnvironment::Read(Of({{"HOME", "/h"},
                                                         {"SUDO_UID", "1000"},
                                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"},
                                                         {"QSG_RHI_BACKEND", "opengl"},
                                                         {"QTWEBENGINE_CHROMIUM_FLAGS", "--a --b"},
                                                         {"QTWEBENGINE_RESOURCES_PATH", "/res"}}));
  EXPECT_EQ(environment.Folders.Home, fs::path("/h"));
  EXPECT_EQ(environment.SudoUid, "1000");
  EXPECT_EQ(environment.PkexecUid, std::nullopt);
  EXPECT_TRUE(environment.SessionBus);
  EXPECT_TRUE(environment.RendererChosen);
  // Only the first and third engine variables are set, so the middle field stays empty.
  EXPECT_EQ(environment.Engine, (WebEngineEnvironment{"--a --b", std::nullopt, "/res"}));

  const auto bare = PlatformEnvironment::Read(Of({{"HOME", "/h"}}));
  EXPECT_FALSE(bare.SessionBus);
  EXPECT_FALSE(bare.RendererChosen);
  // Without the session bus, renderer or engine variables, both flags are false and the engine
  // record is empty.
  EXPECT_EQ(bare.Engine, WebEngineEnvironment{});
}

}  // namespace
}  // namespace Mossquill
