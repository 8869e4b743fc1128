/*
 * Checks three of the program's stores: settings, the reports file and the registry file. Each
 * save must ignore a symbolic link planted at its temporary ".new" name. For each store, the link
 * points at an outside file and a save is run. The test then checks that the outside file is
 * unchanged, that the store's own path is a regular file holding the saved data, and that the link
 * is gone. The fixture adds the registry file under the folder to ReporterFixture's setup.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Windowing/Registry.h"
#include "ReporterFixture.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;

// The program's own stores, each saving through its new file beside the real one.
class StoreFilesTest : public ReporterFixture {
 protected:
  void SetUp() override {
    ReporterFixture::SetUp();
    // The registry file is set after the base setup and cleared before the base teardown.
    Registry::UseFile(folder_ / "config" / "registry.json");
  }
  void TearDown() override {
    Registry::UseFile({});
    ReporterFixture::TearDown();
  }
};

struct Store {
  const char* Name;
  // Maps the test folder to that store's file path.
  std::function<fs::path(const fs::path& folder)> File;
  std::function<void()> Save;
  std::string Holds;  // a piece of what the save writes
};

TEST_F(StoreFilesTest, LinkPlantedAtTheNewFilesNameIsNeitherFollowedNorKept) {
  const Store stores[] = {
      {"settings", [](const fs::path& f) { return f / "settings" / "settings.json"; },
       [] { Settings::Set("shortcut", "10:73"); }, "10:73"},
      {"reports", [](const fs::path& f) { return f / "reports.json"; },
       [this] { MakeReporter().Step("opened"); }, "opened"},
      {"registry", [](const fs::path& f) { return f / "config" / "registry.json"; },
       [] { Registry::CreateKey("Software\\Mossquill").SetValue("x", RegistryValue::FromDWord(7)); },
       "Software\\\\Mossquill"},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.Name);
    const fs::path file = store.File(folder_.Path());
    fs::create_directories(file.parent_path());
    const fs::path victim = folder_ / (std::string(store.Name) + "-victim");
    WriteText(victim, "not the store's");
    // The link sits exactly where the store writes its temporary file before replacing the real
    // one.
    fs::create_symlink(victim, fs::path(file.string() + ".new"));

    EXPECT_NO_THROW(store.Save());

    // The outside file keeps its text, so the save did not write through the link.
    EXPECT_EQ(ReadText(victim), "not the store's");
    struct stat info {};
    // lstat does not follow links, so S_ISREG shows the store file itself is a regular file and
    // not a link.
    EXPECT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(ReadText(file).find(store.Holds), std::string::npos) << ReadText(file);
    // symlink_status inspects the link itself, so a leftover link counts even when its target
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".new")));
  }
}

}  // namespace
}  // namespace Mossquill::Tests
