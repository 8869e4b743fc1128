/*
 * Exercises Registry, which keeps a Windows-style registry hive in a JSON file with keys found by
 * case-insensitive path, typed values, deletion rules, denied paths, damage handling and batches.
 * RegistryTest points Registry at a file of the test's own, then clears it and all denied paths
 * afterwards. RegistryWritesTest also counts how often that file is replaced and puts
 * DesktopLinks' files in the test folder. Failures arrive as RegistryError with a Windows-style
 * code, which CodeOf turns into a number. A batch holds other threads off and writes the file once
 * when it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "Json.h"
#include "Platform/Support.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Support/FileReplacements.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

// The startup list and its approval list are present in every fresh hive, as MissingKeysAndValues
// checks; OwnKey is not.
constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* ApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* OwnKey = "Software\\Mossquill";

// Each test works on a hive file of its own.
class RegistryTest : public ::testing::Test {
 protected:
  // UseFile only names the file; nothing is written until the first change.
  void SetUp() override { Registry::UseFile(folder_ / "config" / "registry.json"); }
  void TearDown() override {
    // Denied paths are reset too, so a DenyAccess in one test does not reach the next.
    Registry::UseFile({});
    Registry::AllowAll();
  }
  // Must match the path given to UseFile, since tests read and write this file directly.
  std::filesystem::path File() const { return folder_ / "config" / "registry.json"; }

  // Returns the code of a RegistryError thrown by the operation, or 0 if it returns normally; any
  // other exception passes through.
  template <typename F>
  static std::int32_t CodeOf(F&& operation) {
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
  // Covers binary data with trailing zero bytes, an all-ones DWORD, the unnamed default value
  // holding quotes and non-ASCII text, and an empty byte string. Each must read back equal after a
  // fresh open.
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
  // Names come back in the order they were first set, not sorted.
  EXPECT_EQ(reopened->ValueNames(), (std::vector<std::string>{"Mossquill", "Count", "", "Empty"}));
  EXPECT_FALSE(reopened->GetValue("Missing"));
}

TEST_F(RegistryTest, PathsAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  // A trailing backslash and any letter case find the same key, and Path gives the spelling it was
  // created with; true opens it for writing.
  auto key = Registry::OpenKey("SOFTWARE\\microsoft\\WINDOWS\\currentversion\\run\\", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Path(), RunKey);
  EXPECT_EQ(key->GetValue("MOSSQUILL"), RegistryValue::FromString("a"));
  // A set under another case replaces the existing value and keeps its first spelling.
  key->SetValue("mossquill", RegistryValue::FromString("b"));
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"Mossquill"});
  EXPECT_EQ(key->GetValue("Mossquill"), RegistryValue::FromString("b"));
  // Parents were made on the way.
  auto windows = Registry::OpenKey("Software\\Microsoft\\Windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->SubKeyNames(), std::vector<std::string>{"CurrentVersion"});
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  EXPECT_FALSE(Registry::OpenKey(OwnKey));
  // The keys whose values the desktop keeps are there in every profile, as in Windows.
  ASSERT_TRUE(Registry::OpenKey(ApprovedKey));
  EXPECT_TRUE(Registry::OpenKey(ApprovedKey)->ValueNames().empty());
  EXPECT_TRUE(Registry::OpenKey(RunKey));
  EXPECT_FALSE(std::filesystem::exists(File()));  // reading makes no file
  auto key = Registry::CreateKey(OwnKey);
  // DeleteValue ignores a missing value unless its second argument is true; then it fails with 2,
  // as do both kinds of key deletion on a missing key.
  key.DeleteValue("Mossquill");  // missing: not an error
  EXPECT_EQ(CodeOf([&] { key.DeleteValue("Mossquill", true); }), 2);
  EXPECT_EQ(CodeOf([] { Registry::DeleteKey("Software\\Nothing"); }), 2);
  EXPECT_EQ(CodeOf([] { Registry::DeleteKeyTree("Software\\Nothing"); }), 2);
}

TEST_F(RegistryTest, DeletingKeys) {
  Registry::CreateKey("Software\\Classes\\mossquill-windows\\shell\\open\\command")
      .SetValue("", RegistryValue::FromString("x"));
  // DeleteKey refuses a key that still has subkeys, with 5; DeleteKeyTree removes the key and
  // everything below it and matches case-insensitively.
  EXPECT_EQ(CodeOf([] { Registry::DeleteKey("Software\\Classes\\mossquill-windows"); }), 5);  // has subkeys
  Registry::DeleteKey("Software\\Classes\\mossquill-windows\\shell\\open\\command");
  EXPECT_FALSE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell\\open\\command"));
  EXPECT_TRUE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell\\open"));
  Registry::DeleteKeyTree("Software\\Classes\\MOSSQUILL-windows");
  EXPECT_FALSE(Registry::OpenKey("Software\\Classes\\mossquill-windows\\shell"));
  EXPECT_TRUE(Registry::OpenKey("Software\\Classes"));
}

// A handle kept across its key's deletion fails reads and writes with 1018 rather than bringing
// the key back.
TEST_F(RegistryTest, KeyDeletedUnderAnOpenKey) {
  auto key = Registry::CreateKey(OwnKey);
  Registry::DeleteKey(OwnKey);
  EXPECT_EQ(CodeOf([&] { key.SetValue("Mossquill", RegistryValue::FromString("x")); }), 1018);
  EXPECT_EQ(CodeOf([&] { key.GetValue("Mossquill"); }), 1018);
}

// Without the write flag, OpenKey gives a read-only key, and changes through it fail with 5.
TEST_F(RegistryTest, AccessDenied) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  auto readOnly = Registry::OpenKey(RunKey);
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(CodeOf([&] { readOnly->SetValue("Mossquill", RegistryValue::FromString("b")); }), 5);
  EXPECT_EQ(CodeOf([&] { readOnly->DeleteValue("Mossquill"); }), 5);

  // Denial covers everything under the path, even through a handle opened earlier, but only whole
  // path parts match: CurrentVersionX is a sibling and stays allowed.
  Registry::DenyAccess("Software\\Microsoft\\Windows\\CurrentVersion");
  EXPECT_EQ(CodeOf([] { Registry::OpenKey(RunKey); }), 5);
  EXPECT_EQ(CodeOf([] { Registry::CreateKey(ApprovedKey); }), 5);
  EXPECT_EQ(CodeOf([&] { readOnly->GetValue("Mossquill"); }), 5);
  EXPECT_EQ(CodeOf([] { Registry::CreateKey("Software\\Microsoft\\Windows\\CurrentVersionX"); }), 0);
  Registry::AllowAll();
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

// After a change the temporary .new file is gone, the file parses as JSON with a "keys" member,
// and group and others have no permission bits.
TEST_F(RegistryTest, FileIsReplacedWholeAndPrivate) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromDWord(1));
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".new"));
  auto text = Tests::ReadText(File());
  auto document = Core::JsonDocument::Parse(text);  // the hive is JSON from the core's writer
  ASSERT_TRUE(document.Root().Find("keys"));
  auto perms = std::filesystem::status(File()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(RegistryTest, ChangesMadeByAnotherProcessAreSeen) {
  std::filesystem::create_directories(File().parent_path());
  // Paths in the file use single backslashes, written here escaped once for JSON and again for
  // C++.
  Tests::WriteText(
      File(),
      "{\"keys\":[{\"path\":\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Themes\\\\"
      "Personalize\",\"values\":[{\"name\":\"SystemUsesLightTheme\",\"kind\":\"REG_DWORD\",\"data\":1}]}]}");
  auto key = Registry::OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetValue("SystemUsesLightTheme"), RegistryValue::FromDWord(1));
}

// An unfinished document, a top-level array and a DWORD of -1 all count as damage, and reads fail
// with 1015. The next change moves the file to .damaged, keeping the last text written, and starts
// a fresh hive.
TEST_F(RegistryTest, DamagedFileFailsReadsAndIsKeptAsideByTheNextChange) {
  std::filesystem::create_directories(File().parent_path());
  const char* damaged[] = {"{\"keys\":[", "[]",
                           "{\"keys\":[{\"path\":\"A\",\"values\":[{\"name\":\"x\",\"kind\":"
                           "\"REG_DWORD\",\"data\":-1}]}]}"};
  for (const char* text : damaged) {
    Tests::WriteText(File(), text);
    EXPECT_EQ(CodeOf([] { Registry::OpenKey(RunKey); }), 1015) << text;
  }
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  EXPECT_EQ(Tests::ReadText(File().string() + ".damaged"), damaged[2]);
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

// A well-formed hive of exactly `size` bytes: one key with one long text value.
std::string HiveOfSize(std::size_t size) {
  const std::string head = R"({"keys":[{"path":"Big","values":[{"name":"v","kind":"REG_SZ","data":")";
  const std::string tail = R"("}]}]})";
  // size must be at least head.size() + tail.size(), since the padding length is an unsigned
  // difference.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A file of exactly MaxFileSize bytes is accepted; one byte more makes both a new open and a read
// through the already open key fail as corrupt.
TEST_F(RegistryTest, FileLargerThanTheLimitIsTakenAsDamaged) {
  std::filesystem::create_directories(File().parent_path());
  const std::string atLimit = HiveOfSize(Registry::MaxFileSize);
  Tests::WriteText(File(), atLimit);
  auto key = Registry::OpenKey("Big");
  ASSERT_TRUE(key);
  const auto value = key->GetValue("v");
  ASSERT_TRUE(value);
  // The value must hold every padding byte, so nothing was cut at the limit.
  EXPECT_TRUE(value->Text == std::string(std::count(atLimit.begin(), atLimit.end(), 'x'), 'x'));

  const std::string over = HiveOfSize(Registry::MaxFileSize + 1);
  Tests::WriteText(File(), over);
  EXPECT_EQ(CodeOf([] { Registry::OpenKey("Big"); }), ErrorCode::RegistryCorrupt);
  EXPECT_EQ(CodeOf([&] { key->GetValue("v"); }), ErrorCode::RegistryCorrupt);

  // A change keeps the file aside as it was and starts afresh.
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("a"));
  EXPECT_TRUE(Tests::ReadText(File().string() + ".damaged") == over);
  // The fresh hive does not carry over Big from the damaged file.
  EXPECT_FALSE(Registry::OpenKey("Big"));
  EXPECT_EQ(Registry::OpenKey(RunKey)->GetValue("Mossquill"), RegistryValue::FromString("a"));
}

// Counts the hive's writes, with the desktop's files in the test's folder too.
class RegistryWritesTest : public RegistryTest {
 protected:
  // The config folder is made before any write, and the watch on the hive file is checked before a
  // test relies on its count.
  void SetUp() override {
    RegistryTest::SetUp();
    DesktopLinks::UseFolders(folder_ / "desktop-config", folder_ / "desktop-data");
    std::filesystem::create_directories(File().parent_path());
    writes_.emplace(File());
    ASSERT_TRUE(writes_->Watching());
  }
  void TearDown() override {
    DesktopLinks::UseFolders({}, {});
    RegistryTest::TearDown();
  }
  // The number of times the hive file has been replaced so far; tests compare differences.
  int Writes() { return writes_->Count(); }

  // Optional so it can be built in SetUp after the folder exists.
  std::optional<Tests::FileReplacements> writes_;
};

// Each write is compared with the hive as it stands, ignoring letter case in paths and names. Only
// a real change of kind, data, value or key replaces the file, so DWORD 1 rewritten as the string
// "1" counts.
TEST_F(RegistryWritesTest, OnlyAWriteThatChangesTheHiveWritesTheFile) {
  auto key = Registry::CreateKey("Software\\Mossquill");
  key.SetValue("Text", RegistryValue::FromString("a"));
  key.SetValue("Number", RegistryValue::FromDWord(1));
  key.SetValue("Bytes", RegistryValue::FromBinary({1, 2}));
  struct Case {
    const char* name;
    std::function<void()> write;
    int writes;
  };
  const Case cases[] = {
      {"an existing key, spelt otherwise", [] { Registry::CreateKey("SOFTWARE\\mossquill\\"); }, 0},
      {"the same text", [&] { key.SetValue("Text", RegistryValue::FromString("a")); }, 0},
      {"the same number, spelt otherwise", [&] { key.SetValue("NUMBER", RegistryValue::FromDWord(1)); }, 0},
      {"the same bytes",
       [&] {
         key.SetValue("Bytes", RegistryValue::FromBinary({1, 2}));
       },
       0},
      {"a missing value", [&] { key.DeleteValue("Missing"); }, 0},
      {"the number as text", [&] { key.SetValue("Number", RegistryValue::FromString("1")); }, 1},
      {"other bytes",
       [&] {
         key.SetValue("Bytes", RegistryValue::FromBinary({1, 3}));
       },
       1},
      {"a new value", [&] { key.SetValue("New", RegistryValue::FromString("")); }, 1},
      {"a value deleted", [&] { key.DeleteValue("Text"); }, 1},
      {"a new key", [] { Registry::CreateKey("Software\\Mossquill\\Sub"); }, 1},
      {"a key deleted", [] { Registry::DeleteKey("Software\\Mossquill\\Sub"); }, 1},
  };
  for (const auto& test : cases) {
    const int before = Writes();
    test.write();
    EXPECT_EQ(Writes() - before, test.writes) << test.name;
  }
  // Text was deleted and New appended, leaving Number, Bytes, New.
  EXPECT_EQ(Registry::OpenKey("Software\\Mossquill")->ValueNames(),
            (std::vector<std::string>{"Number", "Bytes", "New"}));
}

// Writing a class key's open command also keeps a desktop entry for the scheme through
// DesktopLinks.
TEST_F(RegistryWritesTest, TheDesktopsHandlerIsLeftAloneByAWriteThatChangesNothingUnlessAReadFoundItOff) {
  const std::string root = "Software\\Classes\\mossquill-test";
  const auto command = RegistryValue::FromString("\"/opt/M\" \"%1\"");
  Registry::CreateKey(root).SetValue("URL Protocol", RegistryValue::FromString(""));
  auto open = Registry::CreateKey(root + "\\shell\\open\\command");
  open.SetValue("", command);
  const auto entry = DesktopLinks::SchemeEntry("mossquill-test");
  ASSERT_TRUE(std::filesystem::exists(entry));

  std::filesystem::remove(entry);
  const int before = Writes();
  open.SetValue("", command);
  // A write equal to what the hive holds touches nothing, so it does not notice the removed entry.
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Once a read has found the handler gone, the same write puts it back (still without writing the hive).
  EXPECT_FALSE(open.GetValue(""));
  open.SetValue("", command);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(open.GetValue(""), command);
  // Restoring the entry never replaced the hive file.
  EXPECT_EQ(Writes(), before);
}

// Inside a batch, reads see the batch's own unsaved changes. Another thread's OpenKey waits until
// the batch ends: after 100 ms it has not finished and nothing is written. Commit then writes
// once, and that thread sees only B.
TEST_F(RegistryWritesTest, ABatchReadsItsOwnChangesAndWritesThemOnceWhileOthersWait) {
  std::atomic<bool> done = false;
  std::optional<std::vector<std::string>> seen;
  std::thread other;
  {
    Registry::Batch batch;
    auto key = Registry::CreateKey("Software\\Mossquill");
    key.SetValue("A", RegistryValue::FromString("1"));
    key.SetValue("B", RegistryValue::FromString("2"));
    key.DeleteValue("A");
    Registry::CreateKey("Software\\Mossquill\\Sub");
    const auto reopened = Registry::OpenKey("software\\mossquill");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->ValueNames(), std::vector<std::string>{"B"});
    EXPECT_EQ(reopened->SubKeyNames(), std::vector<std::string>{"Sub"});
    EXPECT_EQ(reopened->GetValue("B"), RegistryValue::FromString("2"));

    other = std::thread([&] {
      if (auto key = Registry::OpenKey("Software\\Mossquill")) seen = key->ValueNames();
      done = true;
    });
    // The pause gives the other thread time to finish if it were not held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_EQ(Writes(), 0);
    batch.Commit();
    EXPECT_EQ(Writes(), 1);
  }
  other.join();
  EXPECT_EQ(seen, std::vector<std::string>{"B"});
  EXPECT_EQ(Writes(), 1);
}

// A batch opened on a thread that already has one joins it. Its Commit writes nothing, and the
// single write comes at the outer Commit with both values.
TEST_F(RegistryWritesTest, ABatchInsideABatchJoinsIt) {
  Registry::Batch outer;
  {
    Registry::Batch inner;
    Registry::CreateKey("Software\\Mossquill").SetValue("Inner", RegistryValue::FromDWord(1));
    inner.Commit();
  }
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Registry::OpenKey("Software\\Mossquill")->GetValue("Inner"), RegistryValue::FromDWord(1));
  Registry::CreateKey("Software\\Mossquill").SetValue("Outer", RegistryValue::FromDWord(2));
  outer.Commit();
  EXPECT_EQ(Writes(), 1);
  EXPECT_EQ(Registry::OpenKey("Software\\Mossquill")->ValueNames(),
            (std::vector<std::string>{"Inner", "Outer"}));
}

// Round 1 fails through the Doomed key deleted earlier in the same batch. Round 2 fails through an
// unrelated exception; by then Doomed is gone and its deletion is skipped. Either way, leaving the
// batch by exception saves once, keeps that round's number in Kept and lets another thread read
// straight away.
TEST_F(RegistryWritesTest, WhatABatchChangedBeforeAFailureIsKept) {
  auto doomed = Registry::CreateKey("Software\\Doomed");
  const std::function<void()> failures[] = {
      [&] { doomed.SetValue("x", RegistryValue::FromDWord(1)); },  // the key was deleted in the batch
      [] { throw std::runtime_error("not the registry's"); },
  };
  std::uint32_t round = 0;
  for (const auto& failure : failures) {
    const int before = Writes();
    // Commit is never reached, so the saving is done as the batch is destroyed during unwinding.
    EXPECT_ANY_THROW({
      Registry::Batch batch;
      Registry::CreateKey("Software\\Mossquill").SetValue("Kept", RegistryValue::FromDWord(++round));
      if (Registry::OpenKey("Software\\Doomed")) Registry::DeleteKey("Software\\Doomed");
      failure();
      batch.Commit();
    });
    EXPECT_EQ(Writes() - before, 1) << round;
    // Read on another thread, which has no batch of its own and waits for none.
    auto kept = std::async(std::launch::async,
                           [] { return Registry::OpenKey("Software\\Mossquill")->GetValue("Kept"); });
    // The 30-second bound turns a lock still held into a failure instead of a hang.
    ASSERT_EQ(kept.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(kept.get(), RegistryValue::FromDWord(round));
    EXPECT_FALSE(Registry::OpenKey("Software\\Doomed"));
  }
}

// Inside a batch, damage and denial behave as outside. The damaged file fails reads, the first
// change moves it to .damaged, and a denied path stays denied; the batch still writes once.
TEST_F(RegistryWritesTest, DamageAndDeniedAccessInsideABatch) {
  Tests::WriteText(File(), "[]");
  Registry::Batch batch;
  EXPECT_EQ(CodeOf([] { Registry::OpenKey("Software\\Mossquill"); }), ErrorCode::RegistryCorrupt);
  Registry::DenyAccess("Software\\Denied");
  EXPECT_EQ(CodeOf([] { Registry::CreateKey("Software\\Denied\\Key"); }), ErrorCode::AccessDenied);
  Registry::CreateKey("Software\\Mossquill").SetValue("v", RegistryValue::FromString("x"));
  EXPECT_EQ(Tests::ReadText(File().string() + ".damaged"), "[]");
  EXPECT_EQ(Registry::OpenKey("Software\\Mossquill")->GetValue("v"), RegistryValue::FromString("x"));
  EXPECT_EQ(CodeOf([] { Registry::OpenKey("Software\\Denied"); }), ErrorCode::AccessDenied);
  batch.Commit();
  EXPECT_EQ(Writes(), 1);
  Registry::AllowAll();
  EXPECT_EQ(Registry::OpenKey("Software\\Mossquill")->GetValue("v"), RegistryValue::FromString("x"));
}

// A folder put in the hive file's place makes the save fail. Commit throws that failure with
// RegistryIoFailed, but when a batch ends with another exception in flight, that other exception
// is the one that escapes. The async open finishes only if both batches let go of their locks, and
// it finds no key because the hive was removed.
TEST_F(RegistryWritesTest, ASaveThatFailsIsThrownByCommitAndEitherWayTheLocksAreLetGo) {
  Registry::CreateKey("Software\\Mossquill");
  const auto unwritable = [&] {
    // A folder in the file's place: the new hive cannot be moved there.
    std::filesystem::remove_all(File());
    std::filesystem::create_directory(File());
  };
  {
    Registry::Batch batch;
    Registry::CreateKey("Software\\Mossquill").SetValue("v", RegistryValue::FromDWord(1));
    unwritable();
    EXPECT_EQ(CodeOf([&] { batch.Commit(); }), ErrorCode::RegistryIoFailed);
  }
  // The folder is removed so the next write can create the file again.
  std::filesystem::remove_all(File());
  Registry::CreateKey("Software\\Mossquill");
  try {
    Registry::Batch batch;
    Registry::CreateKey("Software\\Mossquill").SetValue("v", RegistryValue::FromDWord(2));
    unwritable();
    throw std::runtime_error("in flight");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "in flight");  // not the failed save's
  }
  std::filesystem::remove_all(File());
  auto opened = std::async(std::launch::async, [] { return Registry::OpenKey("Software\\Mossquill"); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(opened.get());
}

}  // namespace
}  // namespace Mossquill
