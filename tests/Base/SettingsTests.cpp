/*
 * Tests the JSON settings store end to end. Writes must be compact, keep each key in the place it
 * was first added and escape non-ASCII and markup characters. Loading must tolerate a byte-order
 * mark, duplicate keys and values of the wrong kind, and broken files produce one warning line.
 * Snapshots and records restore exact bytes, and damaged files are moved aside to
 * settings.json.damaged on the first save. Failed saves are reported through hooks that may
 * re-enter the store, a first value is created once under concurrent readers, and two processes
 * saving at once never leave a half-written file. The fixture resets Config, both hooks and the
 * store and log folders around each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Json.h"
#include "Support/FileReplacements.h"
#include "Support/TestFiles.h"

// SpawnWriter copies this process's environment into each child it starts.
extern char** environ;

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  // Clears Config's remembered install and both hooks before pointing the store and the log at
  // this test's temporary folder, so nothing from an earlier test carries over.
  void SetUp() override {
    Config::ForgetInstall();
    Settings::OnSaveFailed(nullptr);
    Settings::OnDamaged(nullptr);
    Settings::UseFolder(folder_.Path());
    Log::UseFolder(folder_ / "logs");
  }
  // Undoes SetUp so later tests start with no folder and no hooks.
  void TearDown() override {
    Settings::OnSaveFailed(nullptr);
    Settings::OnDamaged(nullptr);
    Settings::UseFolder({});
    Log::UseFolder({});
    Config::ForgetInstall();
  }

  fs::path File() const { return folder_ / "settings.json"; }
  // Every log line written during the test, all days together.
  std::string LogText() const {
    std::string text;
    std::error_code ignored;
    // With the error_code form, a logs folder that was never created gives an empty text instead
    // of throwing.
    for (const auto& entry : fs::directory_iterator(folder_ / "logs", ignored))
      text += ReadText(entry.path());
    return text;
  }

  TempFolder folder_;
};

TEST_F(SettingsTest, WritesCompactJsonInFirstAddedOrder) {
  Settings::Set("shortcut", "10:73");
  Settings::SetBool("keepOpen", true);
  Settings::Set("install", std::nullopt);
  Settings::SetBool("keepOpen", false);  // keeps its place
  Settings::Set("window", "\xC3\xA9<&>\"");

  EXPECT_EQ(
      ReadText(File()),
      R"({"shortcut":"10:73","keepOpen":false,"install":null,"window":"\u00E9\u003C\u0026\u003E\u0022"})");
  // A finished save leaves no temporary .new file behind.
  EXPECT_FALSE(fs::exists(folder_ / "settings.json.new"));

  // A later process reads back what this one wrote.
  Settings::UseFolder(folder_.Path());
  EXPECT_EQ(Settings::Get("shortcut"), "10:73");
  EXPECT_FALSE(Settings::GetBool("keepOpen", true));
  EXPECT_EQ(Settings::Get("install"), std::nullopt);
  EXPECT_EQ(Settings::Get("window"), "\xC3\xA9<&>\"");
}

TEST_F(SettingsTest, WithoutFileGivesDefaultsAndTheFirstSetCreatesIt) {
  EXPECT_TRUE(Settings::GetBool("showInTray", true));
  EXPECT_EQ(Settings::Get("install"), std::nullopt);
  EXPECT_FALSE(fs::exists(File()));

  // Set hands back the value it stored.
  EXPECT_EQ(Settings::Set("install", "abc"), "abc");
  EXPECT_EQ(ReadText(File()), R"({"install":"abc"})");
  // A missing file is the normal first start and logs nothing.
  EXPECT_TRUE(LogText().empty());
}

TEST_F(SettingsTest, KeepsValuesOfOtherKindsAndTheirPlaceOnSave) {
  WriteText(File(), "{ \"a\": 1.50, \"b\": { \"x\": [1, 2] }, \"c\": \"t\", \"a\": -0 }");
  Settings::SetBool("d", true);
  // "a" appears twice: the later -0 replaces 1.50 but keeps the first "a"'s place. Numbers and the
  // nested object keep their text, compacted, though the store only reads strings and booleans.
  EXPECT_EQ(ReadText(File()), R"({"a":-0,"b":{"x":[1,2]},"c":"t","d":true})");
}

TEST_F(SettingsTest, ARestoredSnapshotHoldsExactlyWhatWasTakenAndABrokenOneChangesNothing) {
  WriteText(File(), R"({"a":1.50,"flag":true,"gone":null,"text":"t"})");
  const std::string taken = Settings::Snapshot();
  // The snapshot keeps number text exactly, so 1.50 is not shortened to 1.5.
  EXPECT_EQ(taken, R"({"a":1.50,"flag":true,"gone":null,"text":"t"})");

  Settings::SetBool("flag", false);
  Settings::Set("added", "x");
  Settings::Set("text", std::nullopt);
  Settings::Restore(taken);
  EXPECT_EQ(ReadText(File()), taken);
  EXPECT_TRUE(Settings::GetBool("flag", false));
  EXPECT_EQ(Settings::Get("added"), std::nullopt);

  // A text that does not parse throws and leaves both the memory state and the file as they were.
  EXPECT_THROW(Settings::Restore("{broken"), Core::JsonError);
  EXPECT_EQ(Settings::Snapshot(), taken);
  EXPECT_EQ(ReadText(File()), taken);
}

TEST_F(SettingsTest, APutBackGivesTheFileItsOwnBytesAndLeavesAnUnchangedOneUnwritten) {
  // Written by another program: a byte-order mark, spaces and line ends the store never writes itself.
  const std::string text = "\xEF\xBB\xBF{ \"keepOpen\": false,\n  \"window\": \"1,2,3,4\" }\n";
  WriteText(File(), text);
  // The record captures the state at construction. PutBack rewrites the original bytes, including
  // the byte-order mark, and drops keys added since.
  Settings::Record record;
  Settings::SetBool("keepOpen", true);
  Settings::Set("windowsDeviceId", "a session's");
  Settings::SetBool("keepOpen", false);
  record.PutBack();
  EXPECT_EQ(ReadText(File()), text);
  EXPECT_EQ(Settings::Get("windowsDeviceId"), std::nullopt);

  // Counts replacements of the file, to show that a record with no changes since it was taken
  // writes nothing.
  Tests::FileReplacements writes(File());
  ASSERT_TRUE(writes.Watching());
  Settings::Record idle;
  idle.PutBack();
  EXPECT_EQ(writes.Count(), 0);
}

struct LoadCase {
  const char* Name;
  std::string File;
  std::optional<std::string> Text;  // Get("k")
  bool Flag;                        // GetBool("f", false)
  // Whether exactly one "unreadable" warning line is expected in the log.
  bool Warned;
};

// Lets gtest name a failing case by its Name rather than by its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.Name;
}

class SettingsLoadTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, ReadsWhatItCanAndStartsAfreshOtherwise) {
  const LoadCase& c = GetParam();
  WriteText(File(), c.File);
  EXPECT_EQ(Settings::Get("k"), c.Text);
  EXPECT_EQ(Settings::GetBool("f", false), c.Flag);
  const std::string log = LogText();
  if (c.Warned) {
    EXPECT_NE(log.find(" warn settings unreadable, starting afresh: "), std::string::npos) << log;
    // The first CRLF being the last two characters means the log holds exactly one line.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
  } else {
    EXPECT_EQ(log, "");
  }
}

// An array or null root yields defaults silently. Only text that fails to parse, an empty file or
// invalid UTF-8 warns. A quoted "true" is no boolean and a bare true is no text, so both read as
// absent.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoadTest,
    ::testing::Values(LoadCase{"Object", R"({"k":"v","f":true})", "v", true, false},
                      LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"k\":\"v\",\"f\":true}", "v", true, false},
                      LoadCase{"Escapes", R"({"k":"\u00e9\n","f":false})", "\xC3\xA9\n", false, false},
                      LoadCase{"LastDuplicateWins", R"({"k":"a","k":"b"})", "b", false, false},
                      LoadCase{"Array", R"(["k","v"])", std::nullopt, false, false},
                      LoadCase{"Null", "null", std::nullopt, false, false},
                      LoadCase{"QuotedBooleanIsText", R"({"f":"true","k":true})", std::nullopt, false, false},
                      LoadCase{"NumberIsNoText", R"({"k":12,"f":1})", std::nullopt, false, false},
                      LoadCase{"JsonNull", R"({"k":null,"f":null})", std::nullopt, false, false},
                      LoadCase{"Broken", R"({"k":"v",)", std::nullopt, false, true},
                      LoadCase{"Empty", "", std::nullopt, false, true},
                      LoadCase{"InvalidUtf8", "{\"k\":\"\xFF\"}", std::nullopt, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SettingsTest, BrokenFileStaysUntilTheNextSaveReplacesIt) {
  WriteText(File(), "{broken");
  EXPECT_FALSE(Settings::GetBool("keepOpen", false));
  // Reading a broken file does not touch it; only the next save replaces it.
  EXPECT_EQ(ReadText(File()), "{broken");
  Settings::SetBool("keepOpen", true);
  EXPECT_EQ(ReadText(File()), R"({"keepOpen":true})");
}

// What the damaged-file hook was told.
struct DamageSeen {
  std::string Message;
  fs::path Kept;
};

// Rethrows the exception_ptr to get its message. seen is captured by reference, so it must outlive
// every call of the hook.
Settings::DamagedHook Collect(std::vector<DamageSeen>& seen) {
  return [&seen](std::exception_ptr error, const fs::path& kept) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen.push_back({e.what(), kept});
    }
  };
}

TEST_F(SettingsTest, DamagedFileIsKeptAsideByTheFirstSaveAndReportedOnce) {
  std::vector<DamageSeen> seen;
  Settings::OnDamaged(Collect(seen));
  // Cut off part way, as a full disk or a crash of another writer leaves it.
  const std::string whole = R"({"shortcut":"10:73","keepOpen":true,"window":"1,2,300,400"})";
  // whole is 63 characters, so half keeps the first 31, cut inside the "keepOpen" key.
  const std::string half = whole.substr(0, whole.size() / 2);
  WriteText(File(), half);
  const fs::path kept = folder_ / "settings.json.damaged";

  const std::string install = Config::Install();  // the first save of a start

  // The damaged text was moved aside unchanged. None of its values were carried into the new file,
  // which holds only the install id just created.
  EXPECT_EQ(ReadText(kept), half);
  EXPECT_EQ(ReadText(File()), R"({"install":")" + install + R"("})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kept, kept);
  // The warning line carries the same parser message that the hook received.
  EXPECT_NE(LogText().find(" warn settings unreadable, starting afresh: " + seen[0].Message + "\r\n"),
            std::string::npos)
      << "the parser's error goes with the report: " << seen[0].Message;

  // Later saves replace the fresh file only.
  Settings::SetBool("keepOpen", true);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(ReadText(kept), half);
  EXPECT_EQ(ReadText(File()), R"({"install":")" + install + R"(","keepOpen":true})");

  // A later process that finds its file damaged again keeps the newer damage in place of the older.
  WriteText(File(), "{\"install\":");
  // Reloading from the folder acts as a later process starting on the file written above.
  Settings::UseFolder(folder_.Path());
  Settings::Set("window", "x");
  // The newer damage replaces the older copy, and the hook is called a second time.
  EXPECT_EQ(ReadText(kept), "{\"install\":");
  EXPECT_EQ(ReadText(File()), R"({"window":"x"})");
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SettingsTest, KeptDamagedFileIsLoggedOnceWhileNoReporterListens) {
  WriteText(File(), "{broken");
  Settings::SetBool("keepOpen", true);
  Settings::SetBool("keepOpen", false);
  const std::string log = LogText();
  const std::string line =
      " warn settings damaged, kept as " + (folder_ / "settings.json.damaged").string() + ": ";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The first and last occurrences being equal means the line appears exactly once across both
  // saves.
  EXPECT_EQ(first, log.rfind(line)) << log;
}

TEST_F(SettingsTest, DamagedFileThatCannotBeKeptIsNotOverwritten) {
  WriteText(File(), "{broken");
  const fs::path kept = folder_ / "settings.json.damaged";
  // A non-empty folder at the copy's path makes moving the damaged file aside fail.
  fs::create_directories(kept / "taken");  // a folder in the copy's place
  std::vector<DamageSeen> seen;
  Settings::OnDamaged(Collect(seen));
  std::vector<std::string> failures;
  Settings::OnSaveFailed([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  });

  Settings::SetBool("keepOpen", true);
  // Because the damaged file could not be kept, the save is abandoned rather than overwriting it.
  EXPECT_EQ(ReadText(File()), "{broken");
  ASSERT_EQ(failures.size(), 1u);
  // This goes to the save-failure hook, not the damaged hook, since nothing was kept.
  EXPECT_NE(failures[0].find("settings not kept aside"), std::string::npos) << failures[0];
  EXPECT_TRUE(seen.empty());

  // Once there is room for the copy, the next save keeps it and carries the changed value.
  fs::remove_all(kept);
  Settings::Set("window", "x");
  EXPECT_EQ(ReadText(kept), "{broken");
  // keepOpen from the abandoned save was kept in memory and is written along with window.
  EXPECT_EQ(ReadText(File()), R"({"keepOpen":true,"window":"x"})");
  EXPECT_EQ(seen.size(), 1u);
}

// Runs the work on its own thread. A deadlock holds the store's lock for good, so no later test could run:
// it ends the whole run with a message instead of hanging it.
void RunWithoutDeadlock(std::function<void()> work) {
  // The promise is shared so the detached thread can still set it after a timeout has ended the
  // wait here.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  // After 30 seconds the whole run is aborted, since a thread stuck holding the lock would block
  // every later test.
  if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the work did not finish\n");
    std::abort();
  }
}

TEST_F(SettingsTest, FailedSaveReportsAfterTheLockAndKeepsTheValue) {
  // A folder in the file's place: the replacing move fails.
  fs::create_directories(File() / "taken");
  std::vector<std::string> errors;
  std::optional<std::string> installSeen;
  bool keepOpenSeen = false;
  Settings::OnSaveFailed([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const fs::filesystem_error& e) {
      errors.push_back(e.what());
    }
    // What the report sender does: read the install id, which itself lives in the store.
    keepOpenSeen = Settings::GetBool("keepOpen", false);
    installSeen = Config::Install();
  });

  // The hook reads the store and, through Config::Install, creates and saves the install id. That
  // finishes only if the hook runs with the store's lock released.
  RunWithoutDeadlock([] { Settings::SetBool("keepOpen", true); });

  EXPECT_TRUE(Settings::GetBool("keepOpen", false));
  EXPECT_TRUE(keepOpenSeen);
  ASSERT_TRUE(installSeen);
  EXPECT_EQ(Settings::Get("install"), installSeen);
  // The first failure for keepOpen, the second for the install id it created while reporting.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(fs::is_directory(File()));
  // Even a failed move leaves no temporary .new file.
  EXPECT_FALSE(fs::exists(folder_ / "settings.json.new"));

  // Once the file can be written, the next save carries both values.
  fs::remove_all(File());
  Settings::Set("window", "x");
  // Both values kept from the failed saves come first, in the order they were added.
  EXPECT_EQ(ReadText(File()), R"({"keepOpen":true,"install":")" + *installSeen + R"(","window":"x"})");
}

TEST_F(SettingsTest, FailedSaveIsLoggedWhileNoReporterListens) {
  fs::create_directories(File());
  Settings::Set("install", "abc");
  EXPECT_EQ(Settings::Get("install"), "abc");
  // Without a save-failure hook the failure still reaches the log, and the value stays readable.
  EXPECT_NE(LogText().find(" warn settings not saved: "), std::string::npos) << LogText();
}

TEST_F(SettingsTest, GetOrCreateMakesOneValueForConcurrentFirstReaders) {
  // Many rounds give the two readers many chances to race over the first creation.
  for (int round = 0; round < 300; ++round) {
    // Reloading after removing the file makes install absent again for this round.
    Settings::UseFolder(folder_.Path());
    fs::remove(File());
    std::atomic<int> made{0};
    std::atomic<bool> go{false};
    std::string first, second;
    auto reader = [&](std::string& out) {
      while (!go.load()) std::this_thread::yield();
      out = Settings::GetOrCreate("install", [&] { return "id-" + std::to_string(++made); });
    };
    std::thread a(reader, std::ref(first));
    std::thread b(reader, std::ref(second));
    go = true;
    a.join();
    b.join();
    // Exactly one call of the maker means the second reader got the first reader's value instead
    // of making its own.
    ASSERT_EQ(made.load(), 1) << "round " << round;
    ASSERT_EQ(first, second);
    ASSERT_EQ(ReadText(File()), R"({"install":")" + first + R"("})");
  }
}

// The other process of SettingsAcrossProcesses: saves one key again and again and fails when a save fails.
TEST(SettingsWriterProcess, DISABLED_SavesRepeatedly) {
  // Both variables are set by SpawnWriter; run on its own, the test fails the ASSERT.
  const char* folder = std::getenv("MOSSQUILL_TEST_SETTINGS_FOLDER");
  const char* key = std::getenv("MOSSQUILL_TEST_SETTINGS_KEY");
  ASSERT_TRUE(folder && key);
  Settings::UseFolder(folder);
  int failures = 0;
  Settings::OnSaveFailed([&](std::exception_ptr) { ++failures; });
  // The padding makes each file about 2 KB, large enough for the reader to catch a partial write
  // if saves were not atomic.
  const std::string padding(2000, 'x');
  // Values run from "0xx…" to "299xx…", so the last one starts with "299x".
  for (int i = 0; i < 300; ++i) Settings::Set(key, std::to_string(i) + padding);
  Settings::OnSaveFailed(nullptr);
  EXPECT_EQ(failures, 0);
}

pid_t SpawnWriter(const fs::path& folder, const std::string& key) {
  std::vector<std::string> env;
  // The child gets this environment plus the two variables naming the folder and the key.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("MOSSQUILL_TEST_SETTINGS_FOLDER=" + folder.string());
  env.push_back("MOSSQUILL_TEST_SETTINGS_KEY=" + key);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe is the running test binary, which the child reruns filtered to the disabled
  // writer test.
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SettingsWriterProcess.DISABLED_SavesRepeatedly";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's stdout goes to /dev/null; its stderr still shows failures.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Returns -1 when spawning fails, which the ASSERT_GT checks catch.
  return error == 0 ? pid : -1;
}

TEST_F(SettingsTest, TwoProcessesSavingAtOnceNeverLeaveAHalfWrittenFile) {
  const pid_t writers[] = {SpawnWriter(folder_.Path(), "a"), SpawnWriter(folder_.Path(), "b")};
  ASSERT_GT(writers[0], 0);
  ASSERT_GT(writers[1], 0);

  // Read the file while both write: every version in place must be a whole object.
  int broken = 0, reads = 0;
  int status[2] = {0, 0};
  bool running[2] = {true, true};
  // Polls both children without blocking and reads the file on every pass until both have exited.
  while (running[0] || running[1]) {
    for (int i = 0; i < 2; ++i)
      if (running[i] && ::waitpid(writers[i], &status[i], WNOHANG) == writers[i]) running[i] = false;
    std::ifstream in(File(), std::ios::binary);
    // Before the first save there is no file to read.
    if (!in.is_open()) continue;  // not written yet
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++reads;
    try {
      // Any read that fails to parse, or parses to something other than an object, counts as
      // broken.
      if (!Core::JsonDocument::Parse(text).Root().IsObject()) ++broken;
    } catch (const Core::JsonError&) {
      ++broken;
    }
  }

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WIFEXITED(status[i]));
    // A writer whose hook counted a failed save fails its test and exits nonzero.
    EXPECT_EQ(WEXITSTATUS(status[i]), 0) << "writer " << i << " had failed saves";
  }
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  const auto last = Core::JsonDocument::Parse(ReadText(File()));
  const auto isLast = [&](const char* key) {
    const auto* value = last.Root().Find(key);
    // A key holds its writer's last value when its text starts with "299x".
    return value && value->String().substr(0, 4) == "299x";
  };
  // Each saved over what the other had saved: both keys hold their last values.
  EXPECT_TRUE(isLast("a") && isLast("b")) << ReadText(File()).substr(0, 40);
  // No temporary .new file is left after both writers have finished.
  EXPECT_FALSE(fs::exists(folder_ / "settings.json.new"));
}

}  // namespace
}  // namespace Mossquill::Tests
