// The registry values that the desktop acts on: the Run value as the autostart entry, the approval mark as
// the entry's "turned off" keys, and a link scheme's open command as a handler entry and default handler.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Support.h"
#include "Platform/Windowing/AppMenu.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/Registry.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* ApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* SchemeKey = "Software\\Classes\\mossquill-windows";
constexpr const char* CommandKey = "Software\\Classes\\mossquill-windows\\shell\\open\\command";

// A path with every character the Exec line must take care of.
const std::string OddPath = "/home/ada/My \"Mail\" $HOME `x` 100% back\\slash/Mossquill";

struct ExecCase {
  std::string Command;
  std::string Exec;  // the value after the file's string escapes are undone
};

TEST(DesktopEntryExec, CommandsBecomeExecLinesAndComeBack) {
  const ExecCase cases[] = {
      // A program path that needs no quoting stands bare: openers that split the line at blanks read it too.
      {"\"/opt/Mossquill/Mossquill\" --background", "/opt/Mossquill/Mossquill --background"},
      {"\"/opt/Mossquill/Mossquill\" \"%1\"", "/opt/Mossquill/Mossquill %u"},
      {"\"/opt/a=b,c+d@e/M\" \"%1\"", "/opt/a=b,c+d@e/M %u"},
      {"\"/home/ada/My Apps/Mossquill\" \"%1\"", "\"/home/ada/My Apps/Mossquill\" %u"},
      {"\"/opt/100%/M\" --background", "\"/opt/100%%/M\" --background"},
      {"\"/opt/~ada/M\" --background", "\"/opt/~ada/M\" --background"},
      {"\"/opt/a\tb/M\" --background", "\"/opt/a\tb/M\" --background"},
      {"\"" + OddPath + "\" --background",
       "\"/home/ada/My \\\"Mail\\\" \\$HOME \\`x\\` 100%% back\\\\slash/Mossquill\" --background"},
      {"\"/a \"b\" c/M\" \"%1\"", "\"/a \\\"b\\\" c/M\" %u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopEntry::ExecFromCommand(c.Command), c.Exec) << c.Command;
    EXPECT_EQ(DesktopEntry::CommandFromExec(c.Exec), c.Command) << c.Exec;
  }
  // Only a quoted program makes a command the desktop can run.
  for (const char* command : {"a", "/opt/M --background", "\"/opt/M", ""})
    EXPECT_FALSE(DesktopEntry::ExecFromCommand(command)) << command;
  for (const char* exec : {"\"/opt/M", "/opt/$HOME/M", "\"/a\"b"})
    EXPECT_FALSE(DesktopEntry::SplitExec(exec)) << exec;
}

TEST(MimeAppsFile, SettingADefaultKeepsEveryOtherLine) {
  Tests::TempFolder folder;
  const auto file = folder / "mimeapps.list";
  Tests::WriteText(
      file,
      "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
      "x-scheme-handler/https=firefox.desktop;\nx-scheme-handler/mossquill-windows=old.desktop;\n");
  MimeApps::SetDefault(file, "x-scheme-handler/mossquill-windows", "new.desktop");
  EXPECT_EQ(Tests::ReadText(file),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/https=firefox.desktop;\nx-scheme-handler/mossquill-windows=new.desktop;\n");
  EXPECT_EQ(MimeApps::Default(file, "x-scheme-handler/mossquill-windows"), "new.desktop");
  MimeApps::SetDefault(file, "x-scheme-handler/mossquill-windows", std::nullopt);
  EXPECT_FALSE(MimeApps::Default(file, "x-scheme-handler/mossquill-windows"));
  EXPECT_EQ(MimeApps::Default(file, "x-scheme-handler/https"), "firefox.desktop");

  const auto fresh = folder / "none" / "mimeapps.list";
  MimeApps::SetDefault(fresh, "x-scheme-handler/mossquill-windows", "h.desktop");
  EXPECT_EQ(Tests::ReadText(fresh),
            "[Default Applications]\nx-scheme-handler/mossquill-windows=h.desktop;\n");
}

// Each test has a hive and XDG folders of its own.
class DesktopLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::UseFile(folder_ / "config" / "Mossquill" / "registry.json");
    DesktopLinks::UseFolders(folder_ / "config", folder_ / "data");
  }
  void TearDown() override {
    Registry::UseFile({});
    Registry::AllowAll();
    DesktopLinks::UseFolders({}, {});
  }
  std::filesystem::path Autostart() const { return folder_ / "config" / "autostart" / "Mossquill.desktop"; }
  std::optional<RegistryValue> Run() const { return Registry::OpenKey(RunKey)->GetValue("Mossquill"); }
  std::optional<RegistryValue> Mark() const {
    auto key = Registry::OpenKey(ApprovedKey);
    return key ? key->GetValue("Mossquill") : std::nullopt;
  }

  Tests::TempFolder folder_;
};

TEST_F(DesktopLinksTest, RunValueIsTheAutostartEntryWrittenExactly) {
  const std::string command = "\"" + OddPath + "\" --background";
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString(command));

  EXPECT_EQ(Tests::ReadText(Autostart()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Mossquill\n"
            "Exec=\"/home/ada/My \\\\\"Mail\\\\\" \\\\$HOME \\\\`x\\\\` 100%% back\\\\\\\\slash/Mossquill\" "
            "--background\n"
            "Terminal=false\n");
  EXPECT_EQ(Run(), RegistryValue::FromString(command));
  // The hive does not keep a second copy that could disagree with the desktop.
  EXPECT_EQ(Tests::ReadText(Registry::File()).find("--background"), std::string::npos);

  Registry::OpenKey(RunKey, true)->DeleteValue("Mossquill");
  EXPECT_FALSE(std::filesystem::exists(Autostart()));
  EXPECT_FALSE(Run());
}

TEST_F(DesktopLinksTest, TheDesktopsLauncherStartsTheEntrysProgramWithItsArguments) {
  // GLib's launcher, which GNOME's session uses for autostart entries. (It refuses a program path with
  // "%" in it: it looks for the program before it undoes "%%".)
  const auto folder = folder_ / "My \"Mail\" $HOME `x` back\\slash";
  std::filesystem::create_directories(folder);
  const auto program = folder / "prog";
  const auto out = folder_ / "out";
  Tests::WriteText(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Registry::CreateKey(RunKey).SetValue(
      "Mossquill", RegistryValue::FromString("\"" + program.string() + "\" --background"));

  QProcess launch;
  launch.start("gio", {"launch", QString::fromStdString(Autostart().string())});
  ASSERT_TRUE(launch.waitForStarted(10000)) << "gio is not installed (scripts/setup)";
  ASSERT_TRUE(launch.waitForFinished(20000));
  EXPECT_EQ(launch.exitCode(), 0);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !Tests::ReadText(out).empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(Tests::ReadText(out), program.string() + "|--background|");
}

TEST_F(DesktopLinksTest, ValuesTheDesktopCannotRunStayInTheHive) {
  auto key = Registry::CreateKey(RunKey);
  key.SetValue("Mossquill", RegistryValue::FromString("\"/opt/M\" --background"));
  key.SetValue("Mossquill", RegistryValue::FromDWord(7));
  EXPECT_FALSE(std::filesystem::exists(Autostart()));
  EXPECT_EQ(Run(), RegistryValue::FromDWord(7));
}

TEST_F(DesktopLinksTest, TheDesktopsOwnTurnedOffReadsAsTheMarksFirstBit) {
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("\"/opt/M\" --background"));
  EXPECT_FALSE(Mark());

  const char* offLines[] = {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"};
  for (const char* off : offLines) {
    Tests::WriteText(Autostart(), Tests::ReadText(Autostart()) + off);
    EXPECT_EQ(Mark(), RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << off;
    // Rewriting the command keeps what the user chose in the desktop.
    Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("\"/opt/N\" --background"));
    EXPECT_TRUE(DesktopEntry::Read(Autostart())->TurnedOff) << off;
    Registry::CreateKey(ApprovedKey).DeleteValue("Mossquill");
    EXPECT_FALSE(DesktopEntry::Read(Autostart())->TurnedOff) << off;
  }

  // Windows' "turned on" mark keeps its bytes; the desktop decides the first bit.
  Registry::CreateKey(ApprovedKey).SetValue("Mossquill", RegistryValue::FromBinary({2, 9}));
  EXPECT_EQ(Mark(), RegistryValue::FromBinary({2, 9}));
  Registry::CreateKey(ApprovedKey).SetValue("Mossquill", RegistryValue::FromBinary({3, 9}));
  EXPECT_EQ(Tests::ReadText(Autostart()).find("Hidden=true\nX-GNOME-Autostart-enabled=false\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(Mark(), RegistryValue::FromBinary({3, 9}));
}

TEST_F(DesktopLinksTest, AMarkWrittenBeforeTheEntryTurnsTheNewEntryOff) {
  Registry::CreateKey(ApprovedKey)
      .SetValue("Mossquill", RegistryValue::FromBinary({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Registry::CreateKey(RunKey).SetValue("Mossquill", RegistryValue::FromString("\"/opt/M\" --background"));
  EXPECT_TRUE(DesktopEntry::Read(Autostart())->TurnedOff);
}

TEST_F(DesktopLinksTest, SchemeCommandIsMirroredAsTheDefaultHandler) {
  const std::string command = "\"/opt/Mossquill/Mossquill\" \"%1\"";
  auto scheme = Registry::CreateKey(SchemeKey);
  scheme.SetValue("", RegistryValue::FromString("URL:Mossquill"));
  scheme.SetValue("URL Protocol", RegistryValue::FromString(""));
  Registry::CreateKey(CommandKey).SetValue("", RegistryValue::FromString(command));

  const auto entry = folder_ / "data" / "applications" / "mossquill-windows-handler.desktop";
  EXPECT_EQ(Tests::ReadText(entry),
            "[Desktop Entry]\nType=Application\nName=Mossquill\nExec=/opt/Mossquill/Mossquill %u\n"
            "MimeType=x-scheme-handler/mossquill-windows;\nNoDisplay=true\nTerminal=false\n");
  const auto mimeApps = folder_ / "config" / "mimeapps.list";
  EXPECT_EQ(MimeApps::Default(mimeApps, "x-scheme-handler/mossquill-windows"),
            "mossquill-windows-handler.desktop");
  EXPECT_EQ(Registry::OpenKey(CommandKey)->GetValue(""), RegistryValue::FromString(command));

  // Links no longer reach the program once another handler took the scheme: the command reads as missing.
  MimeApps::SetDefault(mimeApps, "x-scheme-handler/mossquill-windows", "other.desktop");
  EXPECT_FALSE(Registry::OpenKey(CommandKey)->GetValue(""));
  Registry::CreateKey(CommandKey).SetValue("", RegistryValue::FromString(command));
  EXPECT_EQ(Registry::OpenKey(CommandKey)->GetValue(""), RegistryValue::FromString(command));

  Registry::DeleteKeyTree(SchemeKey);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(MimeApps::Default(mimeApps, "x-scheme-handler/mossquill-windows"));
}

// The two ways a browser hands a link back on Linux: xdg-open where no desktop's own opener is there
// (openbox, i3: it reads the handler entry itself) and GLib's opener. The program stands in as a script
// that writes its arguments.
TEST_F(DesktopLinksTest, TheDesktopsOpenersHandTheLinkToTheProgramAsOneArgument) {
  const std::string link = "mossquill-windows://signed-in?token=t%2B0k&return=%2Finbox%3Fx%3D1;$(x)'y'";
  QProcessEnvironment desktop;
  desktop.insert("PATH", qEnvironmentVariable("PATH"));
  desktop.insert("HOME", QString::fromStdString((folder_ / "home").string()));
  desktop.insert("XDG_CONFIG_HOME", QString::fromStdString((folder_ / "config").string()));
  desktop.insert("XDG_DATA_HOME", QString::fromStdString((folder_ / "data").string()));
  // A display and no session bus or desktop name: xdg-open then finds the scheme's handler on its own.
  desktop.insert("DISPLAY", ":4711");
  desktop.insert("DBUS_SESSION_BUS_ADDRESS",
                 QString::fromStdString("unix:path=" + (folder_ / "no-bus").string()));

  struct Case {
    std::string Folder;
    QStringList Opener;
  };
  const Case cases[] = {
      {"plain", {"xdg-open"}},
      {"plain", {"gio", "open"}},
      // xdg-utils' own opener splits the program's path at blanks however it is quoted, so a copy under
      // such a path is reached through GLib's only.
      {"My Apps", {"gio", "open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder + " " + c.Opener.join(' ').toStdString());
    const auto program = folder_ / c.Folder / "Mossquill";
    const auto out = folder_ / "out";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::remove(out);
    Tests::WriteText(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".tmp' && mv '" +
                                  out.string() + ".tmp' '" + out.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto scheme = Registry::CreateKey(SchemeKey);
    scheme.SetValue("", RegistryValue::FromString("URL:Mossquill"));
    scheme.SetValue("URL Protocol", RegistryValue::FromString(""));
    Registry::CreateKey(CommandKey)
        .SetValue("", RegistryValue::FromString("\"" + program.string() + "\" \"%1\""));

    QProcess open;
    open.setProcessEnvironment(desktop);
    open.start(c.Opener.front(), c.Opener.mid(1) << QString::fromStdString(link));
    ASSERT_TRUE(open.waitForStarted(10000)) << "the opener is not installed (scripts/setup)";
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    ASSERT_TRUE(Tests::PumpUntil([&] { return std::filesystem::exists(out); }, std::chrono::seconds(30)));
    EXPECT_EQ(Tests::ReadText(out), "1\n" + link + "\n");
  }
}

TEST_F(DesktopLinksTest, TheMenuEntryFollowsTheCopyAndGoesWithItsScheme) {
  const auto icon = folder_ / "AppIcon.png";
  Tests::WriteText(icon, "picture");
  const auto menu = folder_ / "data" / "applications" / "mossquill.desktop";
  const auto shownIcon = folder_ / "data" / "icons" / "hicolor" / "256x256" / "apps" / "mossquill.png";
  const AppMenu::Entry first{"Mossquill", "/opt/Mossquill/Mossquill", icon};
  EXPECT_TRUE(AppMenu::Place(first));
  EXPECT_EQ(Tests::ReadText(menu),
            "[Desktop Entry]\nType=Application\nName=Mossquill\n"
            "Exec=/opt/Mossquill/Mossquill\nIcon=" +
                shownIcon.string() + "\nCategories=Network;Email;\nTerminal=false\n");
  EXPECT_EQ(Tests::ReadText(shownIcon), "picture");
  EXPECT_FALSE(AppMenu::Place(first)) << "in place: nothing written";

  // A copy that moved, or a new build's picture, is written over the old.
  const std::string moved = "/home/ada/My Apps/Mossquill";
  Tests::WriteText(icon, "new picture");
  EXPECT_TRUE(AppMenu::Place({"Mossquill", moved, icon}));
  EXPECT_EQ(DesktopEntry::Read(menu)->Exec, "\"" + moved + "\"");
  EXPECT_EQ(Tests::ReadText(shownIcon), "new picture");

  auto registerScheme = [](const std::string& program) {
    auto scheme = Registry::CreateKey(SchemeKey);
    scheme.SetValue("", RegistryValue::FromString("URL:Mossquill"));
    scheme.SetValue("URL Protocol", RegistryValue::FromString(""));
    Registry::CreateKey(CommandKey).SetValue("", RegistryValue::FromString("\"" + program + "\" \"%1\""));
  };
  // The scheme of another copy goes without taking this copy's entry.
  registerScheme("/opt/Other/Mossquill");
  Registry::DeleteKeyTree(SchemeKey);
  EXPECT_TRUE(std::filesystem::exists(menu));
  // This copy's own scheme takes the entry and its icon with it, and leaves nothing of them.
  registerScheme(moved);
  Registry::DeleteKeyTree(SchemeKey);
  EXPECT_FALSE(std::filesystem::exists(menu));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "icons"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "data" / "applications"));

  // Without its picture the entry has no icon.
  EXPECT_TRUE(AppMenu::Place({"Mossquill", "/opt/M", folder_ / "missing.png"}));
  EXPECT_FALSE(DesktopEntry::Read(menu)->Icon);
}

TEST_F(DesktopLinksTest, ACommandWithoutURLProtocolRegistersNoHandler) {
  Registry::CreateKey(CommandKey).SetValue("", RegistryValue::FromString("\"/opt/M\" \"%1\""));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "applications"));
  EXPECT_EQ(Registry::OpenKey(CommandKey)->GetValue(""), RegistryValue::FromString("\"/opt/M\" \"%1\""));
}

}  // namespace
}  // namespace Mossquill
