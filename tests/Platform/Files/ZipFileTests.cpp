/*
 * Tests ZipFile with archives built in memory by ZipMaker. SafeName turns entry names into plain
 * relative paths, or an empty path when refused. ExtractToDirectory writes entries into a folder,
 * replacing old files and keeping the owner execute bit. It refuses escapes, links, devices,
 * sockets, limit breaches and non-zip input with Core::InvalidDataError carrying RefusedText and
 * an inner cause, while a missing archive is a filesystem_error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Platform/Files/ZipFile.h"
#include "Support/Packages.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;

bool Executable(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

TEST(ZipFileTest, NamesBecomePlainRelativePathsOrNothing) {
  // Backslashes become separators, and "." and empty parts are dropped. Absolute, UNC and
  // drive-letter names, and any name with a ".." part, become empty. Only a whole ".." part
  // counts, so "..a/b.." is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"./a//b/", "a/b"},
      {"a/./b", "a/b"},
      {"/etc/passwd", ""},
      {"\\\\server\\x", ""},
      {"C:/x", ""},
      {"c:x", ""},
      {"a/../b", ""},
      {"..", ""},
      {"a\\..\\..\\b", ""},
      {"", ""},
      {"./", ""},
      {"..a/b..", "..a/b.."},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ZipFile::SafeName(name).string(), expected) << name;
}

TEST(ZipFileTest, UnpacksFilesAndFoldersReplacingOldFilesAndKeepingTheExecuteBit) {
  TempFolder temp;
  const auto archive = temp / "package.zip";
  WriteText(archive, ZipMaker()
                         .Add("./", "", ZipMaker::Folder | 0755)
                         .Add("Mossquill.exe", "program", ZipMaker::File | 0755)
                         .Add("docs\\readme.txt", "read me")
                         .Add("deep/er/", "", ZipMaker::Folder | 0755)
                         .Add("deep/er/data.bin", std::string("\0\1\2", 3))
                         .Bytes());
  const auto folder = temp / "out";
  fs::create_directories(folder);
  // The old readme is longer than the new text and has mode 0700, so extraction must cut it to the
  // new content and clear its execute bit.
  WriteText(folder / "docs", "");
  fs::remove(folder / "docs");
  fs::create_directories(folder / "docs");
  WriteText(folder / "docs" / "readme.txt", "an old text that is longer");
  fs::permissions(folder / "docs" / "readme.txt", fs::perms::owner_all);

  ZipFile::ExtractToDirectory(archive, folder);
  EXPECT_EQ(ReadText(folder / "Mossquill.exe"), "program");
  EXPECT_TRUE(Executable(folder / "Mossquill.exe"));
  EXPECT_EQ(ReadText(folder / "docs" / "readme.txt"), "read me");
  EXPECT_FALSE(Executable(folder / "docs" / "readme.txt"));
  EXPECT_EQ(ReadText(folder / "deep" / "er" / "data.bin"), std::string("\0\1\2", 3));
}

TEST(ZipFileTest, RefusesWhatCouldLeaveTheFolderOrRunPastItsLimits) {
  struct Case {
    const char* Name;
    std::string Archive;
    ZipFile::Limits Limits;
  };
  TempFolder temp;
  const std::string outside = (temp / "outside").string();
  // Default limits; the two limit rows set Limits values low enough for their archive to break.
  const ZipFile::Limits plenty;
  const std::vector<Case> cases = {
      {"parent part", ZipMaker().Add("a/../../evil", "x").Bytes(), plenty},
      {"absolute", ZipMaker().Add(outside + "/evil", "x").Bytes(), plenty},
      {"drive letter", ZipMaker().Add("C:\\evil", "x").Bytes(), plenty},
      {"link", ZipMaker().Add("outside", outside, ZipMaker::Link | 0777).Bytes(), plenty},
      {"character device", ZipMaker().Add("tty", "", 0020000 | 0666).Bytes(), plenty},
      {"block device", ZipMaker().Add("disk", "", 0060000 | 0666).Bytes(), plenty},
      {"socket", ZipMaker().Add("socket", "", 0140000 | 0666).Bytes(), plenty},
      {"too many entries", ZipMaker().Add("a", "1").Add("b", "2").Add("c", "3").Bytes(), {1000, 2}},
      {"too many bytes",
       ZipMaker().Add("a", std::string(600, 'a')).Add("b", std::string(600, 'b')).Bytes(),
       {1000, 100}},
      {"no zip", "this is no zip archive at all", plenty},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.Name);
    const auto archive = temp / "package.zip";
    WriteText(archive, bad.Archive);
    const auto folder = temp / "out";
    fs::remove_all(folder);
    try {
      ZipFile::ExtractToDirectory(archive, folder, bad.Limits);
      ADD_FAILURE() << "unpacked";
    } catch (const Core::InvalidDataError& error) {
      // Every refusal throws the same text, with the specific reason kept as the inner error.
      EXPECT_STREQ(error.what(), ZipFile::RefusedText);
      EXPECT_TRUE(Core::InnerOf(error)) << "the reason is kept as the cause";
    }
    // After any refusal nothing may exist beside the out folder, and no link named outside may be
    // left inside it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "evil")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "outside")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "outside")));
  }
}

TEST(ZipFileTest, AMissingArchiveIsAFileFailureNotABadPackage) {
  TempFolder temp;
  EXPECT_THROW(ZipFile::ExtractToDirectory(temp / "none.zip", temp / "out"), fs::filesystem_error);
}

}  // namespace
}  // namespace Mossquill::Tests
