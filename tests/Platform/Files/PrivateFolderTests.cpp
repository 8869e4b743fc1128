/*
 * Tests PrivateFolder. UserTemp names a folder "mossquill-<euid>" under a given base. Make creates
 * each missing folder below the base with mode 0700, and refuses links, folders open to the group
 * or others, files, folders owned by another user, and targets outside the base, all without
 * changing anything. IsPrivate checks one path against a uid and can report why it fails.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Files/PrivateFolder.h"
#include "Platform/Support.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;

// symlink_status makes a link report its own mode, not its target's.
fs::perms Mode(const fs::path& folder) {
  return fs::symlink_status(folder).permissions();
}

TEST(PrivateFolder, MakesEveryMissingFolderClosedToOthers) {
  TempFolder temp;
  const fs::path user = PrivateFolder::UserTemp(temp.Path());
  EXPECT_EQ(user, temp.Path() / ("mossquill-" + std::to_string(::geteuid())));
  const fs::path folder = user / "Mossquill" / "pictures";

  // Three levels are missing here, and each must be made 0700.
  PrivateFolder::Make(temp.Path(), folder);
  for (const auto& made : {user, user / "Mossquill", folder})
    EXPECT_EQ(Mode(made), fs::perms::owner_all) << made;

  // Once made, it is taken as it is.
  PrivateFolder::Make(temp.Path(), folder);
  // A path through "." and ".." that names the same folder is also accepted, and existing private
  // folders are taken as they are.
  PrivateFolder::Make(temp.Path(), temp.Path() / "." / user.filename() / "Mossquill" / ".." / "Mossquill");
  EXPECT_EQ(Mode(temp.Path()), fs::perms::owner_all) << "the outer folder is left as it was";
}

TEST(PrivateFolder, RefusesFoldersOthersCouldReachAndChangesNothing) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& user, const fs::path& elsewhere)> Stage;
  };
  // Each case leaves the user folder, or a folder below it, in a state that Make must refuse.
  const Case cases[] = {
      {"a link to a private folder",
       [](const fs::path& user, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, user);
       }},
      {"a link further down",
       [](const fs::path& user, const fs::path& elsewhere) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, user / "Mossquill");
       }},
      {"open to the group",
       [](const fs::path& user, const fs::path&) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0750);
       }},
      {"writable by all further down",
       [](const fs::path& user, const fs::path&) {
         fs::create_directories(user / "Mossquill");
         ::chmod(user.c_str(), 0700);
         ::chmod((user / "Mossquill").c_str(), 0777);
       }},
      {"a file", [](const fs::path& user, const fs::path&) { WriteText(user, "x"); }},
  };
  for (const auto& [name, stage] : cases) {
    SCOPED_TRACE(name);
    TempFolder temp;
    // elsewhere is itself private, so refusal must come from the link being a link, not from the
    // target's mode.
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    const fs::path user = PrivateFolder::UserTemp(temp.Path());
    stage(user, elsewhere);
    // Taken before Make so the check below shows that a refused folder keeps its mode.
    const auto before = fs::symlink_status(user).permissions();

    EXPECT_THROW(PrivateFolder::Make(temp.Path(), user / "Mossquill" / "pictures"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing made through a link";
    EXPECT_EQ(fs::symlink_status(user).permissions(), before) << "a refused folder is not repaired";
    EXPECT_FALSE(fs::exists(user / "Mossquill" / "pictures"));
  }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder away";
  TempFolder temp;
  const fs::path user = PrivateFolder::UserTemp(temp.Path());
  fs::create_directory(user);
  ::chmod(user.c_str(), 0700);
  ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
  try {
    PrivateFolder::Make(temp.Path(), user / "pictures");
    ADD_FAILURE() << "taken";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("another user"), std::string::npos) << e.what();
  }
}

TEST(PrivateFolder, RefusesAFolderOutsideTheOneGiven) {
  TempFolder temp;
  // The target must lie strictly inside the base: an outside folder and the base itself are both
  // refused, and nothing is created.
  EXPECT_THROW(PrivateFolder::Make(temp / "inner", temp / "outer"), fs::filesystem_error);
  EXPECT_THROW(PrivateFolder::Make(temp.Path(), temp.Path()), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(temp / "outer"));
}

TEST(PrivateFolder, IsPrivateWhenARealFolderOfThisUserClosedToOthers) {
  TempFolder temp;
  auto folder = temp / "private";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(PrivateFolder::IsPrivate(folder, ::geteuid()));
  std::string why;
  // The same folder checked against another uid fails, and the reason mentions "another user".
  EXPECT_FALSE(PrivateFolder::IsPrivate(folder, ::geteuid() + 1, &why));
  EXPECT_NE(why.find("another user"), std::string::npos);
  ::chmod(folder.c_str(), 0750);
  EXPECT_FALSE(PrivateFolder::IsPrivate(folder, ::geteuid()));
  ::chmod(folder.c_str(), 0700);
  std::filesystem::create_directory_symlink(folder, temp / "link");
  // A link to a private folder is still not private.
  EXPECT_FALSE(PrivateFolder::IsPrivate(temp / "link", ::geteuid()));
  WriteText(temp / "file", "x");
  ::chmod((temp / "file").c_str(), 0600);
  EXPECT_FALSE(PrivateFolder::IsPrivate(temp / "file", ::geteuid()));
}

}  // namespace
}  // namespace Mossquill::Tests
