// Start at sign-in: the first-launch default, the switch, the desktop's own "turned off", the silent repair
// after a move, the registry's failures, and the packaged path through the startup task seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Settings.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Activation/StartupTask.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/Registry.h"
#include "Support/FileReplacements.h"
#include "Support/Printers.h"
#include "Support/ReportLog.h"
#include "Support/Running.h"
#include "Update/StartAtSignIn.h"

namespace Mossquill {
namespace {

// A launch path with blanks, quotes, "$" and "%".
const std::string OddPath = "/opt/Ada's \"Mail\" $HOME 100%/Mossquill";

// An absent key yields "<missing>", so a comparison fails with readable text instead of
// dereferencing null.
std::string Prop(const Core::ReportEvent& event, std::string_view key) {
  const auto* value = event.Props.Find(key);
  return value ? value->ToString() : std::string("<missing>");
}

// Each test runs against files under its own temporary folder. The registry, the desktop links and
// the launch facts all point there, and TearDown puts each seam back.
class StartAtSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::UseFile(folder_ / "config" / "Mossquill" / "registry.json");
    DesktopLinks::UseFolders(folder_ / "config", folder_ / "data");
    // Clearing the decided flag makes the next AtLaunch behave as a first launch, unless a test
    // sets the flag itself.
    Settings::Set(StartAtSignIn::DecidedKey, std::nullopt);
    Config::UseLaunchFactsForTests({.LaunchPath = OddPath, .Packaged = false});
    model_.SetStartup(StartupState::Off);
    // Later Named, Sequence and Events calls read only the reports made after this mark.
    reports_.Mark();
  }
  void TearDown() override {
    Config::UseLaunchFactsForTests({});
    StartupTask::UseForTests(nullptr);
    Launcher::UseHandlerForTests(nullptr);
    Registry::UseFile({});
    Registry::AllowAll();
    DesktopLinks::UseFolders({}, {});
  }
  // The autostart entry lives under the folder given to DesktopLinks as the config folder.
  std::filesystem::path Entry() const { return folder_ / "config" / "autostart" / "Mossquill.desktop"; }
  StartupState Model() const { return model_.Startup(); }

  Tests::TempFolder folder_;
  Tests::ReportLog reports_;
  // The model is the process-wide one, so its state would carry over between tests; SetUp sets it
  // to Off.
  AppModel& model_ = AppModel::Shared();
};

TEST_F(StartAtSignInTest, FirstLaunchTurnsItOnOnceWithTheDesktopsEntry) {
  StartAtSignIn::AtLaunch(model_);

  // Command quotes the launch path once, as it stands, and appends "--background".
  EXPECT_EQ(StartAtSignIn::Command(), "\"" + OddPath + "\" --background");
  // The run value holds the command unchanged, while the entry's Exec line holds it escaped twice.
  // Inside the quoted argument, a quote and a dollar sign each get a backslash; then the value's
  // own escaping doubles every backslash, leaving \\" and \\$ in the file, while % becomes %%.
  EXPECT_EQ(Registry::OpenKey(StartAtSignIn::RunKey)->GetValue("Mossquill"),
            RegistryValue::FromString(StartAtSignIn::Command()));
  // The desktop starts exactly this program, hidden, and no shell reads the line.
  EXPECT_EQ(Tests::ReadText(Entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Mossquill\n"
            "Exec=\"/opt/Ada's \\\\\"Mail\\\\\" \\\\$HOME 100%%/Mossquill\" --background\n"
            "Terminal=false\n");
  // The decided flag is now set, which is what stops a later launch from turning the feature on
  // again.
  EXPECT_TRUE(Settings::GetBool(StartAtSignIn::DecidedKey, false));
  EXPECT_EQ(Model(), StartupState::On);
  // Exactly one "on" report, naming the first launch as its source.
  const auto on = reports_.Named("start at sign-in on");
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(Prop(on[0], "source"), "first launch");
  EXPECT_EQ(Prop(on[0], "state"), "On");

  // Turned off in Settings: gone from the desktop, and the next launch leaves it off.
  StartAtSignIn::Set(model_, false, "settings");
  // Turning off removes the entry file rather than marking it hidden.
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  const auto off = reports_.Named("start at sign-in off");
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(Prop(off[0], "source"), "settings");
  EXPECT_EQ(Prop(off[0], "state"), "Off");
  // With the flag set and the state Off, a second launch writes no entry and reports no second
  // "on".
  StartAtSignIn::AtLaunch(model_);
  EXPECT_EQ(Model(), StartupState::Off);
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_EQ(reports_.Named("start at sign-in on").size(), 1u);
}

TEST_F(StartAtSignInTest, AFirstLaunchWritesTheHiveOnceAndWhatFollowsNeedNot) {
  // FileReplacements counts each replacement of the registry file; the first launch writes it
  // exactly once.
  Tests::FileReplacements writes(Registry::File());
  ASSERT_TRUE(writes.Watching());
  StartAtSignIn::AtLaunch(model_);
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_EQ(Model(), StartupState::On);
  // The command itself lives in the desktop's entry: the hive has nothing more to keep.
  StartAtSignIn::AtLaunch(model_);
  StartAtSignIn::Set(model_, false, "settings");
  StartAtSignIn::Set(model_, true, "settings");
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_EQ(Model(), StartupState::On);
  EXPECT_TRUE(std::filesystem::exists(Entry()));
}

TEST_F(StartAtSignInTest, ALaterLaunchAfterAMoveRepairsTheCommandSilently) {
  // The flag marks this as a later launch, and the run value holds a command for a path other than
  // OddPath.
  Settings::SetBool(StartAtSignIn::DecidedKey, true);
  Registry::CreateKey(StartAtSignIn::RunKey)
      .SetValue("Mossquill", RegistryValue::FromString("\"/old place/Mossquill\" --background"));

  // The launch rewrites both the run value and the entry to the current command; "100%%/Mossquill"
  // is OddPath's escaped tail in Exec.
  StartAtSignIn::AtLaunch(model_);
  EXPECT_EQ(Registry::OpenKey(StartAtSignIn::RunKey)->GetValue("Mossquill"),
            RegistryValue::FromString(StartAtSignIn::Command()));
  EXPECT_NE(Tests::ReadText(Entry()).find("100%%/Mossquill"), std::string::npos);
  EXPECT_EQ(Model(), StartupState::On);
  // Sequence returns the matching events in order, so an empty result means the repair reported
  // neither an "on" nor an "off".
  EXPECT_TRUE(reports_.Sequence({"start at sign-in on", "start at sign-in off"}).empty());
}

TEST_F(StartAtSignInTest, TurnedOffByTheDesktopIsNeitherRepairedNorTurnedOn) {
  Settings::SetBool(StartAtSignIn::DecidedKey, true);
  Registry::CreateKey(StartAtSignIn::RunKey)
      .SetValue("Mossquill", RegistryValue::FromString("\"/old place/Mossquill\" --background"));
  // What a desktop's start-up settings write when the user switches the entry off.
  Tests::WriteText(Entry(), Tests::ReadText(Entry()) + "X-GNOME-Autostart-enabled=false\n");

  // The entry now ends with the desktop's disable key. The launch reads that as turned off and
  // leaves the stale "/old place/" command in place instead of repairing it.
  StartAtSignIn::AtLaunch(model_);
  EXPECT_EQ(Model(), StartupState::TurnedOffInWindows);
  EXPECT_NE(Tests::ReadText(Entry()).find("/old place/"), std::string::npos);

  // Asked on, the desktop's choice still stands.
  StartAtSignIn::Set(model_, true, "settings");
  // Set still makes an "on" report, but one carrying the state TurnedOffInWindows, which the model
  // keeps.
  EXPECT_EQ(Model(), StartupState::TurnedOffInWindows);
  EXPECT_EQ(Prop(reports_.Named("start at sign-in on").at(0), "state"), "TurnedOffInWindows");
}

TEST_F(StartAtSignInTest, TheDesktopsTurnedOffReadsSoAlsoBesideAHiveThatNeverListedIt) {
  Settings::SetBool(StartAtSignIn::DecidedKey, true);
  // The entry as the desktop's start-up settings leave it, beside a hive made afresh (its folder removed, or
  // a damaged one set aside): nothing in it has ever listed the approvals.
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=Mossquill\nExec=" +
      DesktopEntry::EscapeValue(*DesktopEntry::ExecFromCommand(StartAtSignIn::Command())) + "\nHidden=true\n";
  // Nothing earlier has created the autostart folder, so the test makes it before writing an entry
  // that holds Hidden=true and an Exec built through the entry helpers from Command.
  std::filesystem::create_directories(Entry().parent_path());
  Tests::WriteText(Entry(), text);

  // Read finds the hidden entry alone enough to give TurnedOffInWindows.
  EXPECT_EQ(StartAtSignIn::Read(), StartupState::TurnedOffInWindows);
  StartAtSignIn::AtLaunch(model_);
  EXPECT_EQ(Model(), StartupState::TurnedOffInWindows);
  EXPECT_EQ(Tests::ReadText(Entry()), text);
  // The launch leaves the entry byte for byte and creates no registry file.
  EXPECT_FALSE(std::filesystem::exists(Registry::File()));
}

TEST_F(StartAtSignInTest, ReadsEachMarkAndValueKind) {
  struct Case {
    const char* Name;
    std::optional<RegistryValue> Run;
    std::optional<RegistryValue> Mark;
    StartupState Expected;
  };
  const auto command = RegistryValue::FromString("\"/opt/M\" --background");
  // Traced through the cases: no run value, or a number as the run value, gives Off; a string
  // command gives On, whether the mark is absent, {2,0,0}, empty or a number; only the binary mark
  // {3,0,0} gives TurnedOffInWindows.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, StartupState::Off},
      {"number", RegistryValue::FromDWord(1), std::nullopt, StartupState::Off},
      {"on", command, std::nullopt, StartupState::On},
      {"turned on in Windows", command, RegistryValue::FromBinary({2, 0, 0}), StartupState::On},
      {"empty mark", command, RegistryValue::FromBinary({}), StartupState::On},
      {"mark of another kind", command, RegistryValue::FromDWord(3), StartupState::On},
      {"turned off", command, RegistryValue::FromBinary({3, 0, 0}), StartupState::TurnedOffInWindows},
  };
  for (const auto& c : cases) {
    // Both values are deleted before each case, so nothing carries over from the previous one;
    // then the mark is written before the run value.
    auto run = Registry::CreateKey(StartAtSignIn::RunKey);
    auto approved = Registry::CreateKey(StartAtSignIn::ApprovedKey);
    run.DeleteValue("Mossquill");
    approved.DeleteValue("Mossquill");
    if (c.Mark) approved.SetValue("Mossquill", *c.Mark);
    if (c.Run) run.SetValue("Mossquill", *c.Run);
    EXPECT_EQ(StartAtSignIn::Read(), c.Expected) << c.Name;
  }
}

TEST_F(StartAtSignInTest, TheSelfChecksMarkTurnsTheDesktopsEntryOffAndOnAgain) {
  StartAtSignIn::Set(model_, true);
  // The check's mark adds "Hidden=true" to the entry, and clearing it removes every "Hidden" text,
  // bringing Read back to On.
  StartAtSignIn::TurnOffInWindowsForCheck(true);
  EXPECT_EQ(StartAtSignIn::Read(), StartupState::TurnedOffInWindows);
  EXPECT_NE(Tests::ReadText(Entry()).find("Hidden=true\n"), std::string::npos);
  StartAtSignIn::TurnOffInWindowsForCheck(false);
  EXPECT_EQ(StartAtSignIn::Read(), StartupState::On);
  EXPECT_EQ(Tests::ReadText(Entry()).find("Hidden"), std::string::npos);
  StartAtSignIn::Set(model_, false);
  EXPECT_EQ(StartAtSignIn::Read(), StartupState::Off);
  // Set without a source, and the check's mark, leave no report events at all.
  EXPECT_TRUE(reports_.Events().empty());
}

// With the run key denied, Read returns Failed and reports once that the setting is unreadable.
TEST_F(StartAtSignInTest, RegistryFailuresReportAndLeaveTheStateFailed) {
  Registry::DenyAccess(StartAtSignIn::RunKey);
  EXPECT_EQ(StartAtSignIn::Read(), StartupState::Failed);
  ASSERT_EQ(reports_.Named("start at sign-in unreadable").size(), 1u);

  // Set fails too: the model shows Failed, one "not changed" report carries on=True, and no "on"
  // report is made.
  StartAtSignIn::Set(model_, true, "settings");
  EXPECT_EQ(Model(), StartupState::Failed);
  const auto failed = reports_.Named("start at sign-in not changed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(Prop(failed[0], "on"), "True");
  EXPECT_TRUE(reports_.Named("start at sign-in on").empty());
}

TEST_F(StartAtSignInTest, OpeningTheSettingsLaunchesTheirAddress) {
  std::vector<std::string> launched;
  // The handler records the address and returns true, so nothing is actually launched.
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    launched.push_back(uri);
    return true;
  });
  StartAtSignIn::OpenWindowsSettings();
  // The launch is awaited by pumping the event loop, since the handler may be called after
  // OpenWindowsSettings returns.
  EXPECT_TRUE(Tests::PumpUntil([&] { return !launched.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(launched, std::vector<std::string>{"ms-settings:startupapps"});
}

// A packaged copy goes through the startup task seam alone, writing neither a registry file nor an
// entry. Its state changes arrive later, hence the pumping and WaitFor.
TEST_F(StartAtSignInTest, PackagedCopiesUseTheStartupTask) {
  Config::UseLaunchFactsForTests({.LaunchPath = OddPath, .Packaged = true});
  auto task = std::make_shared<StartupTask::ForTests>();
  StartupTask::UseForTests(task);

  StartAtSignIn::AtLaunch(model_);
  EXPECT_TRUE(Tests::PumpUntil([&] { return Model() == StartupState::On; }, std::chrono::seconds(10)));
  EXPECT_EQ(task->State, StartupTaskState::Enabled);
  EXPECT_FALSE(std::filesystem::exists(Registry::File()));
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  const auto first = reports_.WaitFor("start at sign-in on");
  ASSERT_TRUE(first);
  EXPECT_EQ(Prop(*first, "packaged"), "True");

  // The user turned the task off: asking for it on leaves it so, and says so.
  task->State = StartupTaskState::DisabledByUser;
  // Marking before each step lets WaitFor find this step's report rather than an earlier one.
  reports_.Mark();
  StartAtSignIn::Set(model_, true, "settings");
  EXPECT_TRUE(Tests::PumpUntil([&] { return Model() == StartupState::TurnedOffInWindows; },
                               std::chrono::seconds(10)));
  const auto again = reports_.WaitFor("start at sign-in on");
  ASSERT_TRUE(again);
  EXPECT_EQ(Prop(*again, "state"), "TurnedOffInWindows");

  // With the task set to fail, switching off leaves the model Failed and reports "not changed"
  // with on=False and packaged=True.
  task->Fail = true;
  reports_.Mark();
  StartAtSignIn::Set(model_, false, "settings");
  EXPECT_TRUE(Tests::PumpUntil([&] { return Model() == StartupState::Failed; }, std::chrono::seconds(10)));
  const auto failed = reports_.WaitFor("start at sign-in not changed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(Prop(*failed, "packaged"), "True");
  EXPECT_EQ(Prop(*failed, "on"), "False");
}

}  // namespace
}  // namespace Mossquill
