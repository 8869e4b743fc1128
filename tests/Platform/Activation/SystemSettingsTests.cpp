/*
 * Tests SystemSettings, which maps a settings-page link to a desktop's settings program and its
 * arguments, and Launcher, which opens such links. The search path is limited to the fixture's
 * temporary folder, so only the programs a test installs there can be found. Each installed
 * program is a script that records its own path and arguments.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "Platform/Activation/Launcher.h"
#include "Platform/Activation/SystemSettings.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

// Settings programs of our own in a folder of their own: each writes its arguments, one a line.
class SystemSettingsTest : public ::testing::Test {
 protected:
  // Programs installed on the machine are never found; TearDown clears the search path again.
  void SetUp() override { SystemSettings::UseSearchPath({dir_.path().toStdString()}); }
  void TearDown() override { SystemSettings::UseSearchPath({}); }

  std::string Install(const char* name) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // "$0" is the script's own path, so the record shows which program ran as well as its
    // arguments.
    file.write(("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + Out() + ".tmp' && mv '" + Out() + ".tmp' '" +
                Out() + "'\n")
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdString();
  }
  QString Out() const { return dir_.filePath("ran"); }

  QTemporaryDir dir_;
};

// With nothing installed there is no command and the launch gives false. The xfce program alone is
// run without arguments. Once gnome-control-center is installed it is preferred and gets
// "notifications", and the scheme matches in upper case too.
TEST_F(SystemSettingsTest, NotificationsOpenTheFirstKnownSettingsProgramWithItsArguments) {
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:notifications"), std::nullopt);
  EXPECT_FALSE(Launcher::LaunchUri("ms-settings:notifications")) << "no settings program: false";

  const auto xfce = Install("xfce4-notifyd-config");
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:notifications"), std::vector<std::string>{xfce});
  const auto gnome = Install("gnome-control-center");
  EXPECT_EQ(SystemSettings::CommandFor("MS-SETTINGS:notifications"),
            (std::vector<std::string>{gnome, "notifications"}));

  ASSERT_TRUE(Launcher::LaunchUri("ms-settings:notifications"));
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(Out()); }));
  EXPECT_EQ(ReadText(Out().toStdString()), gnome + "\nnotifications\n");
}

// gnome-control-center gives nothing for the taskbar. xfce4-panel takes "--preferences", and
// cinnamon-settings is preferred once present, with "panel" or "startup". Notifications still go
// to gnome.
TEST_F(SystemSettingsTest, TaskbarAndStartUpPagesHaveTheirOwnSettingsPrograms) {
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:taskbar"), std::nullopt);
  EXPECT_FALSE(Launcher::LaunchUri("ms-settings:taskbar")) << "no settings program: false";

  const auto gnome = Install("gnome-control-center");  // opens notifications only
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:taskbar"), std::nullopt);
  const auto panel = Install("xfce4-panel");
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:taskbar"),
            (std::vector<std::string>{panel, "--preferences"}));
  const auto cinnamon = Install("cinnamon-settings");
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:taskbar"), (std::vector<std::string>{cinnamon, "panel"}));
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:startupapps"),
            (std::vector<std::string>{cinnamon, "startup"}));
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:notifications"),
            (std::vector<std::string>{gnome, "notifications"}));
  const auto kde = Install("systemsettings");
  // Once systemsettings is installed it is preferred over cinnamon-settings for the start-up page.
  EXPECT_EQ(SystemSettings::CommandFor("ms-settings:startupapps"),
            (std::vector<std::string>{kde, "kcm_autostart"}));

  ASSERT_TRUE(Launcher::LaunchUri("ms-settings:taskbar"));
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(Out()); }));
  EXPECT_EQ(ReadText(Out().toStdString()), cinnamon + "\npanel\n");
}

// An unknown page, extra text after a page, an empty page and a misspelled scheme give no command.
// Launching an unknown page returns false and runs nothing, so no record appears.
TEST_F(SystemSettingsTest, OtherPagesOpenNothing) {
  Install("gnome-control-center");
  for (const char* uri :
       {"ms-settings:display", "ms-settings:notifications;x", "ms-settings:", "ms-setting:notifications"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(SystemSettings::CommandFor(uri), std::nullopt);
  }
  EXPECT_FALSE(Launcher::LaunchUri("ms-settings:display"));
  EXPECT_FALSE(QFile::exists(Out()));
}

}  // namespace
}  // namespace Mossquill::Tests
