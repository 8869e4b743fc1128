/*
 * Tests AppModel's property announcements, what it saves to settings.json, how it builds the
 * shortcut text, and the defaults of its action slots. AppModelTest points Settings and Log at a
 * fresh temporary folder for each test, so a model reads and writes only that folder's
 * settings.json. Listen subscribes to PropertyChanged and gathers the announced names in one
 * shared list, which tests compare in order. The property table runs one parameterized test for
 * each announced property, checking that only real changes are announced.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "BuildConfig.h"
#include "Support/TestFiles.h"

// Readable names in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using Core::DateTimeOffset;
using Core::Modifiers;
using Core::Shortcut;

// Each test gets its own TempFolder; TearDown passes empty paths so later tests do not keep using
// a folder that is about to be removed.
class AppModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::UseFolder(folder_.Path());
    Log::UseFolder(folder_ / "logs");
  }
  void TearDown() override {
    Settings::UseFolder({});
    Log::UseFolder({});
  }

  // The names announced by the model from now on.
  std::vector<QString>& Listen(AppModel& model) {
    // The subscription is kept in listening_ so it stays alive for the test; every call returns
    // the same heard_ list, so names from several models end up together.
    listening_.push_back(model.PropertyChanged.Add(
        [this](AppProperty property) { heard_.push_back(QString::fromLatin1(NameOf(property))); }));
    return heard_;
  }
  // Reads the saved file's text exactly, so the tests below check both key order and formatting.
  std::string SettingsFile() const { return ReadText(folder_ / "settings.json"); }

  TempFolder folder_;
  std::vector<QString> heard_;
  // Declared last, so it is destroyed before heard_, which its handlers write into.
  std::vector<Subscription> listening_;
};

using Names = std::vector<QString>;

// The first model runs with no settings file and shows the built-in values; key 73 appears as "I"
// in the shortcut text.
TEST_F(AppModelTest, StartsWithItsInitialValuesAndTheTwoSavedOnes) {
  {
    AppModel model;
    EXPECT_EQ(model.Page(), PageState::Loading);
    EXPECT_EQ(model.FailureMessage(), std::nullopt);
    EXPECT_EQ(model.LoadError(), std::nullopt);
    EXPECT_FALSE(model.Reloading());
    EXPECT_TRUE(model.Online());
    EXPECT_EQ(model.NextRetry(), std::nullopt);
    EXPECT_FALSE(model.WindowVisible());
    EXPECT_FALSE(model.KeepOpen());
    EXPECT_FALSE(model.NewMail());
    EXPECT_TRUE(model.ShowInTray());
    EXPECT_EQ(model.Shortcut(), (Shortcut{73, Modifiers::Win | Modifiers::Ctrl}));
    EXPECT_EQ(model.ShortcutText(), "Win+Ctrl+I");
    EXPECT_EQ(model.ShortcutTaken(), std::nullopt);
    EXPECT_FALSE(model.KeyName());
    EXPECT_EQ(model.NotificationPermission(), NotificationPermission::NotAsked);
    EXPECT_EQ(model.Delivery(), Delivery::SignedOut);
    EXPECT_EQ(model.Startup(), StartupState::Off);
    EXPECT_EQ(model.Update(), UpdateState{});
    // Building and reading a model must not create settings.json.
    EXPECT_FALSE(fs::exists(folder_ / "settings.json")) << "reading writes nothing";
  }
  // newMail is in the file but the model still starts with it off: only keepOpen and showInTray
  // are loaded.
  WriteText(folder_ / "settings.json", R"({"keepOpen":true,"showInTray":false,"newMail":true})");
  // Settings is pointed at the folder again after the file is written, before the second model
  // reads it.
  Settings::UseFolder(folder_.Path());
  AppModel model;
  EXPECT_TRUE(model.KeepOpen());
  EXPECT_FALSE(model.ShowInTray());
  EXPECT_FALSE(model.NewMail());
}

// One announced property: how to set it to its current value and to another
// one.
struct PropertyCase {
  // Name is both the expected announcement and the test's name suffix.
  const char* Name;
  std::function<void(AppModel&)> SetSame;
  std::function<void(AppModel&)> SetOther;
};

// Lets gtest print the case by its name and not as raw bytes.
void PrintTo(const PropertyCase& c, std::ostream* os) {
  *os << c.Name;
}

class AppModelPropertyTest : public AppModelTest, public ::testing::WithParamInterface<PropertyCase> {};

// Setting the current value must be silent, a new value must be announced once, and setting that
// new value again must be silent.
TEST_P(AppModelPropertyTest, AnnouncesOnlyRealChanges) {
  const PropertyCase& c = GetParam();
  AppModel model;
  auto& heard = Listen(model);
  c.SetSame(model);
  EXPECT_EQ(heard, Names{}) << "same value";
  c.SetOther(model);
  EXPECT_EQ(heard, Names{QString::fromLatin1(c.Name)});
  c.SetOther(model);
  EXPECT_EQ(heard, Names{QString::fromLatin1(c.Name)}) << "the new value again";
}

// A fixed instant whose offset is not UTC, so comparing it with its UTC form checks that equality
// is by instant.
const DateTimeOffset Noon = DateTimeOffset::FromParts(2026, 3, 1, 12, 0, 0, 0, 60);

// For LoadError, an empty string counts as a change from absent. The last argument names each
// instance after its property.
INSTANTIATE_TEST_SUITE_P(
    Properties, AppModelPropertyTest,
    ::testing::Values(PropertyCase{"Page", [](AppModel& m) { m.SetPage(PageState::Loading); },
                                   [](AppModel& m) { m.SetPage(PageState::Offline); }},
                      PropertyCase{"FailureMessage", [](AppModel& m) { m.SetFailureMessage(std::nullopt); },
                                   [](AppModel& m) { m.SetFailureMessage("The page didn’t load"); }},
                      PropertyCase{"LoadError", [](AppModel& m) { m.SetLoadError(std::nullopt); },
                                   [](AppModel& m) { m.SetLoadError(""); }},
                      PropertyCase{"Reloading", [](AppModel& m) { m.SetReloading(false); },
                                   [](AppModel& m) { m.SetReloading(true); }},
                      PropertyCase{"Online", [](AppModel& m) { m.SetOnline(true); },
                                   [](AppModel& m) { m.SetOnline(false); }},
                      PropertyCase{"NextRetry", [](AppModel& m) { m.SetNextRetry(std::nullopt); },
                                   [](AppModel& m) { m.SetNextRetry(Noon); }},
                      PropertyCase{"WindowVisible", [](AppModel& m) { m.SetWindowVisible(false); },
                                   [](AppModel& m) { m.SetWindowVisible(true); }},
                      PropertyCase{"KeepOpen", [](AppModel& m) { m.SetKeepOpen(false); },
                                   [](AppModel& m) { m.SetKeepOpen(true); }},
                      PropertyCase{"NewMail", [](AppModel& m) { m.SetNewMail(false); },
                                   [](AppModel& m) { m.SetNewMail(true); }},
                      PropertyCase{"ShowInTray", [](AppModel& m) { m.SetShowInTray(true); },
                                   [](AppModel& m) { m.SetShowInTray(false); }},
                      PropertyCase{"ShortcutTaken", [](AppModel& m) { m.SetShortcutTaken(std::nullopt); },
                                   [](AppModel& m) { m.SetShortcutTaken("Win+Ctrl+I"); }},
                      PropertyCase{
                          "NotificationPermission",
                          [](AppModel& m) { m.SetNotificationPermission(NotificationPermission::NotAsked); },
                          [](AppModel& m) { m.SetNotificationPermission(NotificationPermission::Denied); }},
                      PropertyCase{"Delivery", [](AppModel& m) { m.SetDelivery(Delivery::SignedOut); },
                                   [](AppModel& m) { m.SetDelivery(Delivery::On); }},
                      PropertyCase{"Startup", [](AppModel& m) { m.SetStartup(StartupState::Off); },
                                   [](AppModel& m) { m.SetStartup(StartupState::TurnedOffInWindows); }},
                      PropertyCase{"Update", [](AppModel& m) { m.SetUpdate(UpdateState{}); },
                                   [](AppModel& m) {
                                     // Differs from the default UpdateState only in Kind, so the
                                     // test also shows that Kind alone takes part in the
                                     // comparison.
                                     m.SetUpdate(UpdateState{.Kind = UpdateKind::Checking,
                                                             .Version = std::nullopt,
                                                             .Progress = std::nullopt,
                                                             .Message = std::nullopt,
                                                             .Checked = std::nullopt});
                                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

// "Offline" and "offline" differ only in case, and the second one is still announced, so the
// comparison is case-sensitive.
TEST_F(AppModelTest, ComparesTextsOrdinallyAndTimesAsInstants) {
  AppModel model;
  auto& heard = Listen(model);
  model.SetFailureMessage("Offline");
  model.SetFailureMessage("offline");
  EXPECT_EQ(heard, (Names{"FailureMessage", "FailureMessage"}));

  heard.clear();
  model.SetNextRetry(Noon);
  model.SetNextRetry(Noon.ToUtc());  // the same instant written in UTC
  EXPECT_EQ(heard, Names{"NextRetry"});
  model.SetNextRetry(Noon + Core::Ticks(1));
  EXPECT_EQ(heard, (Names{"NextRetry", "NextRetry"}));
}

// First, an equal but separately built state is silent. Then each entry in others changes exactly
// one member of ready, and each must be announced.
TEST_F(AppModelTest, UpdateStateIsComparedMemberByMember) {
  AppModel model;
  auto& heard = Listen(model);
  const UpdateState ready{UpdateKind::Downloading, "1.1 (29)", 0.5, std::nullopt, Noon};
  model.SetUpdate(ready);
  model.SetUpdate(UpdateState{UpdateKind::Downloading, "1.1 (29)", 0.5, std::nullopt, Noon});
  EXPECT_EQ(heard, Names{"Update"});

  const std::vector<UpdateState> others = {
      {UpdateKind::Ready, "1.1 (29)", 0.5, std::nullopt, Noon},
      {UpdateKind::Downloading, "1.1 (30)", 0.5, std::nullopt, Noon},
      {UpdateKind::Downloading, "1.1 (29)", 0.75, std::nullopt, Noon},
      {UpdateKind::Downloading, "1.1 (29)", std::nullopt, std::nullopt, Noon},
      {UpdateKind::Downloading, "1.1 (29)", 0.5, "failed", Noon},
      {UpdateKind::Downloading, "1.1 (29)", 0.5, std::nullopt, std::nullopt},
  };
  // Resets to ready before clearing, so only the announcement caused by other is counted.
  for (const auto& other : others) {
    model.SetUpdate(ready);
    heard.clear();
    model.SetUpdate(other);
    EXPECT_EQ(heard, Names{"Update"}) << other.ToString();
  }
}

// A real change announces Shortcut and then ShortcutText, in that order; key 75 appears as "K".
TEST_F(AppModelTest, ShortcutAnnouncesItsTextToo) {
  AppModel model;
  auto& heard = Listen(model);
  model.SetShortcut(Shortcut{73, Modifiers::Win | Modifiers::Ctrl});
  EXPECT_EQ(heard, Names{});
  model.SetShortcut(Shortcut{75, Modifiers::Ctrl | Modifiers::Shift});
  EXPECT_EQ(heard, (Names{"Shortcut", "ShortcutText"}));
  EXPECT_EQ(model.ShortcutText(), "Ctrl+Shift+K");
  model.SetShortcut(Shortcut{75, Modifiers::Ctrl | Modifiers::Shift});
  EXPECT_EQ(heard, (Names{"Shortcut", "ShortcutText"}));
  // A change of modifiers alone is a real change.
  model.SetShortcut(Shortcut{75, Modifiers::Ctrl});  // same key, other modifiers
  EXPECT_EQ(heard, (Names{"Shortcut", "ShortcutText", "Shortcut", "ShortcutText"}));
}

// With no KeyName, a key without a built-in name appears as "Key 186"; once KeyName names it, that
// name is used, and for keys it leaves unnamed, such as 33, the English name "Page Up" is used.
TEST_F(AppModelTest, ShortcutTextNamesTheKeyByTheLayoutThenByItsEnglishName) {
  AppModel model;
  auto& heard = Listen(model);
  model.SetShortcut(Shortcut{186, Modifiers::Win | Modifiers::Ctrl});
  EXPECT_EQ(model.ShortcutText(), "Win+Ctrl+Key 186");

  model.SetKeyName([](std::int32_t key) -> std::optional<std::string> {
    if (key == 186) return ";";
    return std::nullopt;
  });
  EXPECT_EQ(model.ShortcutText(), "Win+Ctrl+;");
  model.SetShortcut(Shortcut{33, Modifiers::Win | Modifiers::Alt});
  EXPECT_EQ(model.ShortcutText(), "Win+Alt+Page Up") << "the layout names nothing for this key";
  // Four names means SetKeyName announced nothing, not even ShortcutText, although the text
  // changed after it.
  EXPECT_EQ(heard, (Names{"Shortcut", "ShortcutText", "Shortcut", "ShortcutText"}))
      << "KeyName is not announced";
}

// Each save writes only the keys changed so far, in the order they were first set.
TEST_F(AppModelTest, SavesKeepOpenAndShowInTrayOnRealChangesOnly) {
  AppModel model;
  model.SetKeepOpen(true);
  EXPECT_EQ(SettingsFile(), R"({"keepOpen":true})");
  model.SetShowInTray(false);
  EXPECT_EQ(SettingsFile(), R"({"keepOpen":true,"showInTray":false})");

  // The file is removed, so any save would recreate it and show up.
  fs::remove(folder_ / "settings.json");
  model.SetKeepOpen(true);
  model.SetShowInTray(false);
  EXPECT_FALSE(fs::exists(folder_ / "settings.json")) << "no change, no save";

  // Once turned back off, keepOpen is still written, as false, so a later model reads false.
  model.SetKeepOpen(false);
  EXPECT_EQ(SettingsFile(), R"({"keepOpen":false,"showInTray":false})");
  AppModel later;
  EXPECT_FALSE(later.KeepOpen());
  EXPECT_FALSE(later.ShowInTray());
}

// Changed announces the given property with no value change, including ShortcutText on its own.
TEST_F(AppModelTest, ChangedAnnouncesTheGivenProperty) {
  AppModel model;
  auto& heard = Listen(model);
  model.Changed(AppProperty::Page);
  model.Changed(AppProperty::ShortcutText);
  EXPECT_EQ(heard, (Names{"Page", "ShortcutText"}));
}

TEST(AppModelStatic, VersionTextIsTheBuildsProductVersion) {
  EXPECT_EQ(AppModel::VersionText(), Core::BuildConfig::ProductVersion);
}

TEST(AppModelStatic, SharedIsOneInstance) {
  EXPECT_EQ(&AppModel::Shared(), &AppModel::Shared());
}

// Every fresh slot must be set and must do nothing when called; ChangeShortcut reports no problem
// with nullopt.
TEST(AppActionsTest, FreshSlotsDoNothing) {
  AppActions actions;
  const std::vector<AppActions::Action*> slots = {&actions.TogglePanel,
                                                  &actions.ShowPanel,
                                                  &actions.Reload,
                                                  &actions.TryNow,
                                                  &actions.OpenInBrowser,
                                                  &actions.ShowSettings,
                                                  &actions.ShowAbout,
                                                  &actions.NewMessage,
                                                  &actions.TurnOnNotifications,
                                                  &actions.SendTest,
                                                  &actions.OpenNotificationSettings,
                                                  &actions.ChooseNotifyingMail,
                                                  &actions.OpenStartupSettings,
                                                  &actions.PauseShortcut,
                                                  &actions.ResumeShortcut,
                                                  &actions.CheckForUpdate,
                                                  &actions.RestartToUpdate,
                                                  &actions.Quit};
  for (auto* slot : slots) {
    ASSERT_TRUE(*slot);
    EXPECT_NO_THROW((*slot)());
  }
  ASSERT_TRUE(actions.SetStartAtSignIn);
  EXPECT_NO_THROW(actions.SetStartAtSignIn(true));
  ASSERT_TRUE(actions.ChangeShortcut);
  EXPECT_EQ(actions.ChangeShortcut(Shortcut::Standard), std::nullopt);
}

// Quit keeps its default and records nothing; "6:75" is the storage text expected for
// Ctrl+Shift+K.
TEST(AppActionsTest, SlotsAreReplaceable) {
  AppModel model;
  std::vector<std::string> calls;
  model.Actions().ShowPanel = [&] { calls.push_back("show"); };
  model.Actions().SetStartAtSignIn = [&](bool on) { calls.push_back(on ? "on" : "off"); };
  model.Actions().ChangeShortcut = [&](const Shortcut& s) {
    calls.push_back(Shortcut::ToStorage(s));
    return std::optional<std::string>("taken");
  };
  model.Actions().ShowPanel();
  model.Actions().SetStartAtSignIn(false);
  EXPECT_EQ(model.Actions().ChangeShortcut(Shortcut{75, Modifiers::Ctrl | Modifiers::Shift}), "taken");
  model.Actions().Quit();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "off", "6:75"}));
}

}  // namespace
}  // namespace Mossquill::Tests
