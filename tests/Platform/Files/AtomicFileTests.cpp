/*
 * Tests AtomicFile::Write against a real temporary folder. The target is replaced whole through a
 * staged "store.json.new" file, and Lock asks for an exclusive flock on "store.json.lock" first. A
 * failure must leave the old content and no staged file, and must throw a filesystem_error naming
 * the step and the file concerned. The AtomicFileTest fixture supplies the paths, and the Failure
 * and Planted tables drive the table cases. FileSizeLimit makes the system refuse a write part
 * way, and SomeoneWaitsToLock reads /proc/locks to see a blocked waiter.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Support.h"

namespace Mossquill {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh TempFolder; the staged and lock names sit beside the target and are the
// ones the writer is expected to use.
class AtomicFileTest : public ::testing::Test {
 public:
  const fs::path& Folder() const { return folder_.Path(); }
  fs::path File() const { return folder_ / "store.json"; }
  fs::path Staged() const { return folder_ / "store.json.new"; }
  fs::path LockFile() const { return folder_ / "store.json.lock"; }

 private:
  Tests::TempFolder folder_;
};

TEST_F(AtomicFileTest, ReplacesTheContentWholeWithAPrivateFile) {
  // Three option sets run the same sequence: defaults, locked, and unsynced. The file is removed
  // at the end of each pass so the next pass starts from nothing.
  const AtomicFile::Options ways[] = {
      {}, {.Subject = "store", .Lock = true}, {.Subject = "store", .Sync = false}};
  for (const auto& options : ways) {
    SCOPED_TRACE(testing::Message() << "lock " << options.Lock << ", sync " << options.Sync);
    Tests::WriteText(File(), std::string(200 * 1024, 'o'));
    // The old file is made 0644 so the check after the write shows that the new file gets 0600
    // rather than keeping the old mode.
    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    // Opened before the write, so this stream holds the old file while it is replaced.
    std::ifstream reader(File(), std::ios::binary);

    // Shorter than the old content (nothing of it may remain) and with a NUL byte in it.
    const std::string next = std::string("{\"a\":1}\0tail", 12);
    AtomicFile::Write(File(), next, options);

    EXPECT_EQ(Tests::ReadText(File()), next);
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_EQ(fs::status(File()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A reader that had the old file open goes on reading the old content whole.
    const std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, std::string(200 * 1024, 'o'));

    // 3 MiB plus 7 bytes checks that a large content also reaches the file whole.
    const std::string large(3 * 1024 * 1024 + 7, 'x');
    AtomicFile::Write(File(), large, options);
    EXPECT_EQ(Tests::ReadText(File()), large);
    fs::remove(File());
  }
}

// One row per way the write is made to fail. Kept is relative to the folder, StagedAfter is the
// type the staged name must have afterwards, and rows with AsRoot false are skipped when the
// effective uid is 0.
struct Failure {
  const char* Name;
  std::function<void(const AtomicFileTest&)> Stage;  // makes the write fail
  AtomicFile::Options Options;
  std::errc Error;
  std::string Doing;                // what the error says was being done
  std::string Concern;              // the name of the file it says it concerned
  std::string Kept = "store.json";  // where the old content lies
  fs::file_type StagedAfter = fs::file_type::not_found;
  bool AsRoot = true;  // permissions do not hold root back
};

// Puts a folder at the target's name, holding "inside" with the text "old", so a row can check
// that this content survives.
void FolderInPlaceOfTheFile(const AtomicFileTest& t) {
  fs::remove(t.File());
  fs::create_directory(t.File());
  Tests::WriteText(t.File() / "inside", "old");
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndNoNewOneAndSaysWhy) {
  // When the lock file's name is a folder, the error is is_a_directory with "store not locked".
  // When the folder is read-only, the staged file cannot be made, so the error names
  // store.json.new.
  const Failure failures[] = {
      {"the target is a folder",
       FolderInPlaceOfTheFile,
       {.Subject = "store"},
       std::errc::is_a_directory,
       "store not replaced",
       "store.json",
       "store.json/inside"},
      {"the target is a folder, under the lock",
       FolderInPlaceOfTheFile,
       {.Subject = "store", .Lock = true},
       std::errc::is_a_directory,
       "store not replaced",
       "store.json",
       "store.json/inside"},
      {"the lock cannot be made",
       [](const auto& t) { fs::create_directory(t.LockFile()); },
       {.Subject = "store", .Lock = true},
       std::errc::is_a_directory,
       "store not locked",
       "store.json.lock"},
      {"the folder is not writable",
       [](const auto& t) { fs::permissions(t.Folder(), fs::perms::owner_read | fs::perms::owner_exec); },
       {.Subject = "store"},
       std::errc::permission_denied,
       "store not written",
       "store.json.new",
       "store.json",
       fs::file_type::not_found,
       false},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.Name);
    if (!failure.AsRoot && ::geteuid() == 0) continue;
    // Each row starts from an emptied folder holding only the old target.
    for (const auto& entry : fs::directory_iterator(Folder())) fs::remove_all(entry.path());
    Tests::WriteText(File(), "old");
    failure.Stage(*this);

    try {
      AtomicFile::Write(File(), "new", failure.Options);
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(failure.Error));
      EXPECT_EQ(e.path1(), Folder() / failure.Concern);
      const std::string text = e.what();
      EXPECT_NE(text.find(failure.Doing + ": " + std::make_error_code(failure.Error).message()),
                std::string::npos)
          << text;
    }
    // Write permission is restored before the checks, so the reads and later cleanup work after
    // the read-only row.
    fs::permissions(Folder(), fs::perms::owner_all);

    EXPECT_EQ(Tests::ReadText(Folder() / failure.Kept), "old");
    EXPECT_EQ(fs::symlink_status(Staged()).type(), failure.StagedAfter);
    EXPECT_FALSE(fs::exists(Folder() / "elsewhere"));
    // Only when the lock file is a regular file, which excludes the row that put a folder in its
    // place.
    if (failure.Options.Lock && fs::is_regular_file(LockFile())) {
      // A failed save gives the lock up: the next one must not wait for ever.
      FileDescriptor next(::open(LockFile().c_str(), O_RDWR | O_CLOEXEC));
      EXPECT_EQ(::flock(next.Get(), LOCK_EX | LOCK_NB), 0);
    }
  }
}

struct Planted {
  const char* Name;
  std::function<void(const AtomicFileTest&, const fs::path& victim)> Plant;  // at the new file's name
};

TEST_F(AtomicFileTest, WhateverLiesUnderTheNewFilesNameIsReplacedNeverWrittenThrough) {
  // Each row leaves something at the staged name before the write; the write must replace that
  // entry rather than open and write through it.
  const Planted planted[] = {
      {"a link to a file", [](const auto& t, const auto& victim) { fs::create_symlink(victim, t.Staged()); }},
      {"a link to nothing yet",
       [](const auto& t, const auto&) { fs::create_symlink(t.Folder() / "elsewhere", t.Staged()); }},
      {"a hard link to a file",
       [](const auto& t, const auto& victim) { fs::create_hard_link(victim, t.Staged()); }},
      {"a longer file left by a crashed save",
       [](const auto& t, const auto&) { Tests::WriteText(t.Staged(), std::string(4096, 's')); }},
  };
  const AtomicFile::Options ways[] = {{}, {.Subject = "store", .Lock = true}};
  for (const auto& plant : planted) {
    for (const auto& options : ways) {
      SCOPED_TRACE(testing::Message() << plant.Name << ", lock " << options.Lock);
      for (const auto& entry : fs::directory_iterator(Folder())) fs::remove_all(entry.path());
      const fs::path victim = Folder() / "victim";
      Tests::WriteText(victim, "victim's own");
      Tests::WriteText(File(), "old");
      plant.Plant(*this, victim);

      EXPECT_NO_THROW(AtomicFile::Write(File(), "new", options));

      EXPECT_EQ(Tests::ReadText(victim), "victim's own");
      // The dangling link's target must not have been created by the write.
      EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() / "elsewhere")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(Staged())));
      struct stat info {};
      EXPECT_EQ(::lstat(File().c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      // A write through the hard link would leave the target sharing an inode with "victim",
      // giving st_nlink 2.
      EXPECT_EQ(info.st_nlink, 1u) << "the file shares its content with another name";
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(Tests::ReadText(File()), "new");
    }
  }
}

// Lowers the size the process may write files to, and has the system refuse instead of ending the process.
class FileSizeLimit {
 public:
  // The old limit is saved before lowering only the soft limit. SIGXFSZ is ignored so that passing
  // the limit makes write fail with EFBIG instead of ending the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit and the previous handler, so later tests are not cut short.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(AtomicFileTest, WriteRefusedPartWayLeavesTheOldFileAndNoNewOne) {
  Tests::WriteText(File(), "old");
  std::error_code error;
  std::string text;
  {
    // The system takes the first part of the content and then refuses the rest.
    FileSizeLimit limit(4096);
    try {
      // 256 KiB against a 4096-byte limit: part of the content is written before the refusal.
      AtomicFile::Write(File(), std::string(256 * 1024, 'n'), {.Subject = "store"});
    } catch (const fs::filesystem_error& e) {
      error = e.code();
      text = e.what();
    }
  }
  EXPECT_EQ(error, std::errc::file_too_large);
  // The message must name the write step, the system's text and the staged path, which is the file
  // being written when the limit hit.
  EXPECT_NE(text.find("store not written: File too large [" + Staged().string() + "]"), std::string::npos)
      << text;
  EXPECT_EQ(Tests::ReadText(File()), "old");
  EXPECT_FALSE(fs::exists(Staged()));
}

// Whether /proc/locks shows some process waiting for a lock on the file.
bool SomeoneWaitsToLock(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  return false;
}

TEST_F(AtomicFileTest, LockKeepsASecondWriterOutUntilTheFirstIsDone) {
  Tests::WriteText(File(), "first");
  // Another saver, with its own descriptor of the lock file, is part way through its save.
  FileDescriptor other(::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(other.Get(), LOCK_EX), 0);

  // Without asking for the lock a writer does not wait.
  AtomicFile::Write(File(), "unlocked");
  EXPECT_EQ(Tests::ReadText(File()), "unlocked");

  std::string failure;
  std::thread writer([&] {
    try {
      AtomicFile::Write(File(), "second", {.Subject = "store", .Lock = true});
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // Polls for up to 20 s until the writer thread shows up as blocked in /proc/locks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!SomeoneWaitsToLock(LockFile()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(SomeoneWaitsToLock(LockFile()));
  // Waiting, it has neither begun its new file nor touched the old one.
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_EQ(Tests::ReadText(File()), "unlocked");

  ::flock(other.Get(), LOCK_UN);
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Tests::ReadText(File()), "second");
  EXPECT_FALSE(fs::exists(Staged()));
}

}  // namespace
}  // namespace Mossquill
