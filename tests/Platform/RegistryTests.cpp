/*
 * Tests Registry, a file-backed store of keys and typed values kept as a JSON hive: values come
 * back by kind, paths and names match regardless of case, and failures throw RegistryError with a
 * numeric code. Each test points Registry::UseFile at a hive in its own temporary folder, and
 * TearDown clears the file and lifts any denial. CodeOf runs an operation and gives the code it
 * threw, or 0. Later tests write the hive directly to check changes from another process, damaged
 * or oversized files, and that the next write keeps a damaged file aside as .damaged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Json.h"
#include "Platform/Registry.h"
#include "Platform/WindowsNumbers.h"
#include "Support.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* ApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Each test works on a hive file of its own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Registry::UseFile(folder_ / "config" / "registry.json"); }
  void TearDown() override {
    Registry::UseFile({});
    Registry::AllowAll();
  }
  std::filesystem::path File() const { return folder_ / "config" / "registry.json"; }

  template <typename F>
  static std::int32_t CodeOf(F&& operation) {
    // Only RegistryError is caught; any other exception goes on and fails the test.
    try {
      operation();
    } catch (const RegistryError& e) {
      return e.Code();
    }
    return 0;
  }

  Tests::TempFolder folder_;
};

TEST_F(RegistryTest, ValuesOfEveryKindComeBackAsWritten) {
  auto key = Registry::CreateKey(ApprovedKey);
  // One value of each kind: binary, a DWORD at its largest, a string with non-ASCII text under the
  // nameless value, and an empty binary.
  const std::pair<const char*, RegistryValue> values[] = {
      {"Mossquill", RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"Count", RegistryValue::FromDWord(0xFFFFFFFFu)},
      {"", RegistryValue::FromString("\"/opt/Mossquill/Mossquill\" \"%1\" \u00E9\u2019")},
      {"Empty", RegistryValue::FromBinary({})},
  };
  for (const auto& [name, value] : values) key.SetValue(name, value);

  // A fresh open reads the file again, as another process would.
  auto reopened = Registry::OpenKey(ApprovedKey);
  ASSERT_TRUE(reopened);
  for (const auto& [name, value] : values) EXPECT_EQ(reopened->GetValue(name), value) << name;
  // Names come back in the order first written.
  EXPECT_EQ(reopened->ValueNames(), (std::vector<std::string>{"Mossquill", "Count", "", "Empty"}));
  EXPECT_FALSE(reopened->GetValue("Missing"));
}

TEST_F(RegistryTest, PathsAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  // Opened with other casing and a trailing backslash; the second argument makes it writable.
  auto key = Registry::OpenKey("SOFTWARE\\microsoft\\WINDOWS\\currentversion\\run\\", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Path(), RunKey);
  EXPECT_EQ(key->GetValue("MOSSQUILL"), RegistryValue::FromString("a"));
  // Writing under a differently cased name replaces the value and keeps the first spelling.
  key->SetValue("mossquill", RegistryValue::FromString("b"));
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"Mossquill"});
  EXPECT_EQ(key->GetValue("Mossquill"), RegistryValue::FromString("b"));
  // Parents were made on the way.
  auto windows = Registry::OpenKey("Software\\Microsoft\\Windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->SubKeyNames(), std::vector<std::string>{"CurrentVersion"});
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  EXPECT_FALSE(Registry::OpenKey(RunKey));
  EXPECT_FALSE(std::filesystem::exists(File()));  // reading makes no file
  auto key = Registry::CreateKey(RunKey);
  key.DeleteValue("Mossquill");  // missing: not an error
  // With the second argument true a missing value is an error, with the same code as a missing key
  // below.
  EXPECT_EQ(CodeOf([&] { key.DeleteValue("Mossquill", true); }), 2);
  EXPECT_EQ(CodeOf([] { Registry::DeleteKey("Software\\Nothing"); }), 2);
  EXPECT_EQ(CodeOf([] { Registry::DeleteKeyTree("Software\\Nothing"); }), 2);
}

TEST_F(RegistryTest, DeletingKeys) {
  Registry::CreateKey("Software\\Classes\\mossquill-windows\\shell\\open\\command")
      .SetValue("", RegistryValue::FromString("x"));
  EXPECT_EQ(CodeOf([] { Registry::DeleteKey("Software\\Classes\\mossquill-windows"); }), 5);  // has subkeys
  Registry::DeleteKey("Software\\Classes\\mossquill-windows\\shell\\open\\command");
  EXPECT_FALSE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell\\open\\command"));
  EXPECT_TRUE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell\\open"));
  // DeleteKeyTree removes the whole subtree, matched regardless of case, and leaves the parent.
  Registry::DeleteKeyTree("Software\\Classes\\MOSSQUILL-windows");
  EXPECT_FALSE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell"));
  EXPECT_TRUE(Registry::OpenKey("Software\\Classes"));
}

TEST_F(RegistryTest, KeyDeletedUnderAnOpenKey) {
  auto key = Registry::CreateKey(RunKey);
  Registry::DeleteKey(RunKey);
  // A handle whose key was deleted fails later reads and writes with its own code.
  EXPECT_EQ(CodeOf([&] { key.SetValue("Mossquill", RegistryValue::FromString("x")); }), 1018);
  EXPECT_EQ(CodeOf([&] { key.GetValue("Mossquill"); }), 1018);
}

TEST_F(RegistryTest, AccessDenied) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  // OpenKey without the second argument is read-only, so the write and delete fail with 5.
  auto readOnly = Registry::OpenKey(RunKey);
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(CodeOf([&] { readOnly->SetValue("Mossquill", RegistryValue::FromString("b")); }), 5);
  EXPECT_EQ(CodeOf([&] { readOnly->DeleteValue("Mossquill"); }), 5);

  // Denying a key also denies opening or creating keys beneath it, and reads through a handle
  // opened before.
  Registry::DenyAccess("Software\\Microsoft\\Windows\\CurrentVersion");
  EXPECT_EQ(CodeOf([] { Registry::OpenKey(RunKey); }), 5);
  EXPECT_EQ(CodeOf([] { Registry::CreateKey(ApprovedKey); }), 5);
  EXPECT_EQ(CodeOf([&] { readOnly->GetValue("Mossquill"); }), 5);
  // A sibling whose name merely begins with the denied one is untouched: the match is on whole
  // path parts.
  EXPECT_EQ(CodeOf([] { Registry::CreateKey("Software\\Microsoft\\Windows\\CurrentVersionX"); }), 0);
  Registry::AllowAll();
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

TEST_F(RegistryTest, FileIsReplacedWholeAndPrivate) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromDWord(1));
  // No .new file is left after a write, and the result parses as JSON with a keys member.
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".new"));
  auto text = Tests::ReadText(File());
  auto document = Core::JsonDocument::Parse(text);  // the hive is JSON from the core's writer
  ASSERT_TRUE(document.Root().Find("keys"));
  // Neither group nor others may have any permission on the hive.
  auto perms = std::filesystem::status(File()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(RegistryTest, ChangesMadeByAnotherProcessAreSeen) {
  std::filesystem::create_directories(File().parent_path());
  // The hive format: keys with a path, values with name, kind and data; backslashes are doubled
  // for JSON and again for C++.
  Tests::WriteText(
      File(),
      "{\"keys\":[{\"path\":\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Themes\\\\"
      "Personalize\",\"values\":[{\"name\":\"SystemUsesLightTheme\",\"kind\":\"REG_DWORD\",\"data\":1}]}]}");
  auto key = Registry::OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetValue("SystemUsesLightTheme"), RegistryValue::FromDWord(1));
}

TEST_F(RegistryTest, DamagedFileFailsReadsAndIsKeptAsideByTheNextChange) {
  std::filesystem::create_directories(File().parent_path());
  // Cut-off JSON, a root that is no object, and a DWORD with a negative value; each fails the read
  // with 1015.
  const char* damaged[] = {"{\"keys\":[", "[]",
                           "{\"keys\":[{\"path\":\"A\",\"values\":[{\"name\":\"x\",\"kind\":"
                           "\"REG_DWORD\",\"data\":-1}]}]}"};
  for (const char* text : damaged) {
    Tests::WriteText(File(), text);
    EXPECT_EQ(CodeOf([] { Registry::OpenKey(RunKey); }), 1015) << text;
  }
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  // The next write moves the file then on disk, the last damaged text, to .damaged and starts a
  // fresh hive.
  EXPECT_EQ(Tests::ReadText(File().string() + ".damaged"), damaged[2]);
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

// A well-formed hive of exactly `size` bytes: one key with one long text value.
std::string HiveOfSize(std::size_t size) {
  const std::string head = R"({"keys":[{"path":"Big","values":[{"name":"v","kind":"REG_SZ","data":")";
  const std::string tail = R"("}]}]})";
  // size must be at least head and tail together; neither holds an x, so counting x gives the
  // filler's length.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(RegistryTest, FileLargerThanTheLimitIsTakenAsDamaged) {
  std::filesystem::create_directories(File().parent_path());
  // A file of exactly MaxFileSize bytes is still read.
  const std::string atLimit = HiveOfSize(Registry::MaxFileSize);
  Tests::WriteText(File(), atLimit);
  auto key = Registry::OpenKey("Big");
  ASSERT_TRUE(key);
  const auto value = key->GetValue("v");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->Text == std::string(std::count(atLimit.begin(), atLimit.end(), 'x'), 'x'));

  const std::string over = HiveOfSize(Registry::MaxFileSize + 1);
  Tests::WriteText(File(), over);
  // One byte over fails both opening and a read through the handle already held.
  EXPECT_EQ(CodeOf([] { Registry::OpenKey("Big"); }), ErrorCode::RegistryCorrupt);
  EXPECT_EQ(CodeOf([&] { key->GetValue("v"); }), ErrorCode::RegistryCorrupt);

  // A change keeps the file aside as it was and starts afresh.
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  EXPECT_TRUE(Tests::ReadText(File().string() + ".damaged") == over);
  // After the change the hive holds only what was written since.
  EXPECT_FALSE(Registry::OpenKey("Big"));
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

TEST(RegistryLocation, DefaultsUnderTheConfigFolder) {
  // The run must set XDG_CONFIG_HOME; the default hive sits in its Mossquill folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config);
  EXPECT_EQ(Registry::File(), std::filesystem::path(config) / "Mossquill" / "registry.json");
}

}  // namespace
}  // namespace Mossquill
