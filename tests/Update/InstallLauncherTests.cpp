// The real launcher in an installed copy laid out by `cmake --install`.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <filesystem>
#include <string>

#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A build whose program records where it ran and with what.
void StandInBuild(const fs::path& root, const std::string& name, bool complete) {
  // The folder is named after the build, and a complete one gets a ".complete" holding
  // name.substr(4), the text after the four-letter prefix: "app-29" writes "29", and "app-100.old"
  // writes "100.old".
  const auto folder = root / name;
  fs::create_directories(folder);
  // The script writes the folder it ran in and its arguments to a temporary file one level up,
  // then renames that file to "started". A test polling for "started" therefore only ever sees the
  // whole line.
  WriteText(folder / "Mossquill.exe",
            "#!/bin/sh\necho \"$PWD $@\" > \"$PWD/../started.tmp\"\n"
            "mv \"$PWD/../started.tmp\" \"$PWD/../started\"\n");
  // owner_all includes the owner's execute bit, which the launcher needs in order to run the
  // script.
  fs::permissions(folder / "Mossquill.exe", fs::perms::owner_all);
  if (complete) WriteText(folder / ".complete", name.substr(4));
}

TEST(InstallLauncherTest, StartsTheNewestCompleteBuildOnceTheOldProcessEnded) {
  TempFolder temp;
  const auto root = fs::weakly_canonical(temp.Path()) / "Mossquill";
  QProcess install;
  install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The real build tree is installed under root, so the launcher this test runs is the installed
  // one, beside the app-28 build that the install lays out and marks complete.
  install.start(MOSSQUILL_CMAKE,
                {"--install", MOSSQUILL_BUILD_TREE, "--prefix", QString::fromStdString(root)});
  ASSERT_TRUE(install.waitForFinished(120'000));
  ASSERT_EQ(install.exitCode(), 0);
  ASSERT_TRUE(fs::is_regular_file(root / "Mossquill.exe"));
  ASSERT_TRUE(fs::is_regular_file(root / "app-28" / "Mossquill.exe"));
  EXPECT_EQ(ReadText(root / "app-28" / ".complete"), "28");
  EXPECT_TRUE(fs::is_regular_file(root / "app-28" / "Assets" / "AppIcon.png"));

  // app-29 is the newest complete build: app-30 has no ".complete", app-100.old is no build folder.
  StandInBuild(root, "app-29", true);
  StandInBuild(root, "app-30", false);
  StandInBuild(root, "app-100.old", true);

  QProcess old;
  old.start("sleep", {"60"});
  ASSERT_TRUE(old.waitForStarted());
  QProcess launcher;
  launcher.start(QString::fromStdString((root / "Mossquill.exe").string()),
                 {"--after", QString::number(old.processId()), "--background"});
  ASSERT_TRUE(launcher.waitForStarted());
  // Pumps for half a second with nothing to wait for. This gives the launcher time to start a
  // build early, if it would, before the test checks that it has not while the old process lives.
  PumpUntil([] { return false; }, 500ms);
  EXPECT_FALSE(fs::exists(root / "started")) << "started before the old process ended";
  EXPECT_EQ(launcher.state(), QProcess::Running);

  old.kill();
  old.waitForFinished();
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(root / "started"); }));
  // The build runs in app-29, and only "--background" reaches it: the launcher keeps "--after" and
  // its process id for itself.
  EXPECT_EQ(ReadText(root / "started"), (root / "app-29").string() + " --background\n");
  ASSERT_TRUE(launcher.waitForFinished(20'000));
  EXPECT_EQ(launcher.exitCode(), 0);
}

TEST(InstallLauncherTest, WithoutACompleteBuildItFailsAndStartsNothing) {
  TempFolder temp;
  const auto root = fs::weakly_canonical(temp.Path());
  // This test copies the launcher binary itself rather than installing it, so app-30, which is
  // incomplete, is the only build the launcher could find.
  fs::copy_file(fs::path(MOSSQUILL_INSTALL_LAUNCHER), root / "Mossquill.exe");
  StandInBuild(root, "app-30", false);
  QProcess launcher;
  launcher.start(QString::fromStdString((root / "Mossquill.exe").string()), {});
  ASSERT_TRUE(launcher.waitForFinished(20'000));
  EXPECT_EQ(launcher.exitCode(), 1);
  EXPECT_FALSE(fs::exists(root / "started"));
}

}  // namespace
}  // namespace Mossquill::Tests
