/*
 * Tests SettingsView without its markup, calling its handlers and reading its properties directly.
 * The fixture gives the view a model of its own whose pause, resume and change-shortcut actions
 * count their calls and log their order in slots_. The change action refuses any shortcut listed
 * in held_. Keys go in through Down and Up as the Qt key, the Qt modifiers and the X key code. The
 * tests cover recording on the us and de layouts, listener and timer lifetimes under manual
 * dispatcher time, the relative "checked" text, and the texts, visibilities and action calls for
 * startup, tray, notifications and updates.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "BuildConfig.h"
#include "Keys.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Support/ReportLog.h"
#include "UI/SettingsView.h"
#include "UI/UpdateButton.h"

namespace Mossquill {
namespace {

using Core::Modifiers;
using Core::Shortcut;

// X key codes (evdev + 8), the same keys on every layout.
constexpr quint32 KeyCodeEscape = 9, KeyCodeY = 29, KeyCodeA = 38, KeyCodeK = 45, KeyCodeAd11 = 34,
                  KeyCodeControl = 37, KeyCodeShift = 50, KeyCodeSuper = 133, KeyCodeF13 = 191;

// The name a key shows on the chosen layout: its English name, else the character it types.
std::optional<std::string> LayoutName(std::int32_t key) {
  if (auto name = Core::Keys::Name(key)) return name;
  auto layout = KeyboardLayouts::Get(0);
  // The mapping is masked to its low 15 bits before it is read as a UTF-16 character.
  auto character = KeyboardLayouts::MapVirtualKey(static_cast<std::uint32_t>(key),
                                                  KeyMapping::VirtualKeyToCharacter, layout) &
                   0x7FFF;
  // A key with no name and no character gets nullopt, so it has no keycap name.
  if (character == 0) return std::nullopt;
  return QString(QChar(static_cast<char16_t>(character))).toUpper().toStdString();
}

// A view over a model of its own whose action slots count their calls and note their order; ChangeShortcut
// applies the shortcut unless it is in `held`, where it answers the refusal as the global shortcut does.
class SettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KeyboardLayouts::Select("us"));
    model_.SetKeyName(&LayoutName);
    auto& actions = model_.Actions();
    // Pause and resume log into slots_ alongside change, so a test can check that the change came
    // between them.
    actions.PauseShortcut = [this] {
      ++pauses_;
      slots_.emplace_back("pause");
    };
    actions.ResumeShortcut = [this] {
      ++resumes_;
      slots_.emplace_back("resume");
    };
    actions.ChangeShortcut = [this](const Shortcut& shortcut) -> std::optional<std::string> {
      changes_.push_back(shortcut);
      slots_.emplace_back("change");
      // A refusal needs an exact key and modifier match in held_. A refused shortcut never reaches
      // SetShortcut, so the model's shortcut stays where it was.
      if (std::find(held_.begin(), held_.end(), shortcut) != held_.end())
        return "Another app is using " + Shortcut::Label(shortcut, LayoutName(shortcut.Key)) + ". " +
               model_.ShortcutText() + " still works.";
      model_.SetShortcut(shortcut);
      return std::nullopt;
    };
    view_ = std::make_unique<SettingsView>(model_);
  }
  void TearDown() override {
    view_.reset();
    KeyboardLayouts::SelectDefault();
  }

  // A key pressed and held, as the markup hands it on: Qt's key, the modifiers Qt reports, the X key code.
  bool Down(int qtKey, quint32 keyCode, int qtModifiers = 0) {
    // Down reorders the arguments to the view's (key, modifiers, code). It returns whether the
    // view took the key, which is false once no recording is running.
    return view_->Recorder_PreviewKeyDown(qtKey, qtModifiers, keyCode);
  }
  // Releases go through the same route and are used to end held modifiers.
  bool Up(int qtKey, quint32 keyCode, int qtModifiers = 0) {
    return view_->Recorder_PreviewKeyUp(qtKey, qtModifiers, keyCode);
  }

  AppModel model_;
  std::unique_ptr<SettingsView> view_;
  // The shortcuts the change action refuses. The case loop clears and refills this list for each
  // case.
  std::vector<Shortcut> held_;
  // Every shortcut that reached the change action, whether applied or refused.
  std::vector<Shortcut> changes_;
  // The order of the pause, change and resume calls.
  std::vector<std::string> slots_;
  int pauses_ = 0;
  int resumes_ = 0;
};

// Every recorded combination goes to the model's action while the shortcut is still paused; the view shows
// what the action answers.
TEST_F(SettingsViewTest, RecordsOnTheUserLayoutAndTriesTheCombinationBeforeResuming) {
  // One recording per case: the listed modifiers are pressed in order, then the final key. A case
  // with a note puts its tried shortcut in held_, so that shortcut must be refused.
  struct Case {
    const char* layout;
    std::vector<std::pair<int, quint32>> modifiers;  // Qt key and X key code, pressed in this order
    int qtKey;
    quint32 keyCode;
    Shortcut tried;                   // what reached ChangeShortcut
    QStringList keycaps;              // after the key
    std::optional<std::string> note;  // the refusal, or nothing when recorded
  };
  const std::pair<int, quint32> ctrl{Qt::Key_Control, KeyCodeControl}, win{Qt::Key_Meta, KeyCodeSuper},
      shift{Qt::Key_Shift, KeyCodeShift};
  // The F13 case shows a key with no modifiers accepted here, because only held_ refuses. The
  // Shift+Ü case shows 0xBA refused and named by the de layout.
  const std::vector<Case> cases = {
      {"us",
       {win, ctrl},
       Qt::Key_K,
       KeyCodeK,
       Shortcut{75, Modifiers::Win | Modifiers::Ctrl},
       {"Win", "Ctrl", "K"},
       std::nullopt},
      // The key at the place of the US Y is Z on a German keyboard, and the key right of P is Ü.
      {"de",
       {ctrl, win},
       Qt::Key_Z,
       KeyCodeY,
       Shortcut{'Z', Modifiers::Win | Modifiers::Ctrl},
       {"Win", "Ctrl", "Z"},
       std::nullopt},
      {"de",
       {win, shift},
       Qt::Key_Udiaeresis,
       KeyCodeAd11,
       Shortcut{0xBA, Modifiers::Win | Modifiers::Shift},
       {"Win", "Shift", "Ü"},
       std::nullopt},
      {"us", {}, Qt::Key_F13, KeyCodeF13, Shortcut{0x7C, Modifiers::None}, {"F13"}, std::nullopt},
      {"de",
       {shift},
       Qt::Key_Udiaeresis,
       KeyCodeAd11,
       Shortcut{0xBA, Modifiers::Shift},
       {"Shift", "Ü"},
       "Another app is using Shift+Ü. Win+Ctrl+I still works."},
      // Escape with a modifier held is a combination like any other.
      {"us",
       {ctrl},
       Qt::Key_Escape,
       KeyCodeEscape,
       Shortcut{27, Modifiers::Ctrl},
       {"Ctrl", "Esc"},
       "Another app is using Ctrl+Esc. Win+Ctrl+I still works."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.qtKey));
    ASSERT_TRUE(KeyboardLayouts::Select(c.layout));
    model_.SetShortcut(Shortcut::Standard);
    held_.clear();
    // Only a case with a note puts its tried shortcut in held_; every other case is applied.
    if (c.note) held_.push_back(c.tried);
    changes_.clear();
    slots_.clear();
    Tests::ReportLog reports;
    view_->Recorder_Click();
    // The prompt names the shortcut the case was reset to.
    EXPECT_EQ(view_->ShortcutNote().toStdString(), "Press the keys you want, or Esc to keep Win+Ctrl+I.");
    int mods = 0;
    // mods grows after each Down, so each modifier's own press carries only the modifiers held
    // before it. For win then ctrl, the Ctrl press goes in with Meta alone.
    for (const auto& [key, code] : c.modifiers) {
      EXPECT_TRUE(Down(key, code, mods));
      mods |= key == Qt::Key_Control ? Qt::ControlModifier
              : key == Qt::Key_Meta  ? Qt::MetaModifier
                                     : Qt::ShiftModifier;
    }
    // The final key ends the recording at once, so Recording is already false when it is checked.
    EXPECT_TRUE(Down(c.qtKey, c.keyCode, mods));
    EXPECT_FALSE(view_->Recording());
    EXPECT_EQ(view_->Keycaps(), c.keycaps);
    EXPECT_EQ(changes_, std::vector<Shortcut>{c.tried});
    // The change is tried while the shortcut is paused, and the shortcut resumes afterwards, after
    // a refusal too.
    EXPECT_EQ(slots_, (std::vector<std::string>{"pause", "change", "resume"}));
    if (!c.note) {
      EXPECT_FALSE(view_->ShortcutNoteVisibility());
      EXPECT_FALSE(view_->RefusedRingVisibility());
      ASSERT_TRUE(reports.WaitFor("settings: shortcut recorded"));
    } else {
      EXPECT_EQ(view_->ShortcutNote().toStdString(), *c.note);
      EXPECT_EQ(view_->ShortcutNoteKind(), static_cast<int>(NoteKind::Warn));
      EXPECT_TRUE(view_->RefusedRingVisibility());
      // After a refusal the model still holds Standard.
      EXPECT_EQ(model_.Shortcut(), Shortcut::Standard);
    }
    // Keys after the recording ended are not the recorder's.
    EXPECT_FALSE(Down(Qt::Key_B, KeyCodeK));
  }
}

TEST_F(SettingsViewTest, ACombinationHeldElsewhereIsShownAsRefused) {
  const Shortcut winCtrlK{75, Modifiers::Win | Modifiers::Ctrl};
  held_ = {winCtrlK};
  view_->Recorder_Click();
  Down(Qt::Key_Meta, KeyCodeSuper);
  Down(Qt::Key_Control, KeyCodeControl, Qt::MetaModifier);
  // K goes down with Meta and Ctrl held, giving key 75 with Win and Ctrl, which is exactly the
  // entry in held_.
  Down(Qt::Key_K, KeyCodeK, Qt::MetaModifier | Qt::ControlModifier);
  EXPECT_EQ(changes_, std::vector<Shortcut>{winCtrlK});
  EXPECT_EQ(view_->ShortcutNote().toStdString(), "Another app is using Win+Ctrl+K. Win+Ctrl+I still works.");
  EXPECT_TRUE(view_->RefusedRingVisibility());
  EXPECT_EQ(view_->Keycaps(), (QStringList{"Win", "Ctrl", "K"}));

  // A refusal is answered once, by the action; the view shows it as it is.
  model_.Actions().ChangeShortcut = [](const Shortcut&) { return std::optional<std::string>("Taken."); };
  // A new recording clears the ring left by the previous refusal.
  view_->Recorder_Click();
  EXPECT_FALSE(view_->RefusedRingVisibility());
  Down(Qt::Key_Control, KeyCodeControl);
  // Ctrl was pressed alone, but K arrives with Alt in its modifiers as well, and the refused
  // shortcut takes Alt from that last event.
  Down(Qt::Key_K, KeyCodeK, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(view_->ShortcutNote(), QStringLiteral("Taken."));
  EXPECT_EQ(view_->Refused(), (Shortcut{75, Modifiers::Ctrl | Modifiers::Alt}));
  // The replacement action does not log to changes_, so the one entry is still the first refusal.
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(SettingsViewTest, HeldModifiersShowInOrderAndEscapeOrFocusLossEndsRecording) {
  view_->Recorder_Click();
  // Starting a recording pauses the shortcut exactly once.
  EXPECT_EQ(pauses_, 1);
  EXPECT_TRUE(view_->PromptVisibility());
  EXPECT_FALSE(view_->KeycapsVisibility());
  EXPECT_TRUE(view_->Keycaps().isEmpty());
  EXPECT_EQ(view_->RecorderName(), QStringLiteral("Recording a shortcut"));
  view_->Recorder_Click();  // ignored while recording
  EXPECT_EQ(pauses_, 1);

  Down(Qt::Key_Shift, KeyCodeShift);
  // The keycaps list Ctrl before Shift, even though Shift went down first.
  Down(Qt::Key_Control, KeyCodeControl, Qt::ShiftModifier);
  EXPECT_EQ(view_->Keycaps(), (QStringList{"Ctrl", "Shift"}));
  EXPECT_TRUE(view_->KeycapsVisibility());
  EXPECT_FALSE(view_->PromptVisibility());
  // AltGr is Ctrl+Alt to the shortcut layer.
  Down(Qt::Key_AltGr, 0, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(view_->Keycaps(), (QStringList{"Ctrl", "Alt", "Shift"}));
  // Releases still report their modifiers, and AltGr's release reports GroupSwitch as well. Once
  // all three keys are up, the prompt shows again and recording goes on.
  Up(Qt::Key_AltGr, 0, Qt::ShiftModifier | Qt::ControlModifier | Qt::GroupSwitchModifier);
  Up(Qt::Key_Shift, KeyCodeShift, Qt::ShiftModifier | Qt::ControlModifier);
  Up(Qt::Key_Control, KeyCodeControl, Qt::ControlModifier);
  EXPECT_TRUE(view_->PromptVisibility());
  EXPECT_TRUE(view_->Recording());

  // Escape with nothing held cancels: no change is tried, the shortcut resumes, and the keycaps
  // and accessible name show the current shortcut again.
  Down(Qt::Key_Escape, KeyCodeEscape);
  EXPECT_FALSE(view_->Recording());
  EXPECT_FALSE(view_->ShortcutNoteVisibility());
  EXPECT_FALSE(view_->RefusedRingVisibility());
  EXPECT_EQ(resumes_, 1);
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(view_->Keycaps(), (QStringList{"Win", "Ctrl", "I"}));
  EXPECT_EQ(view_->RecorderName(), QStringLiteral("Shortcut, Win+Ctrl+I"));

  view_->Recorder_Click();
  // Losing focus ends a recording the same way Escape does, resuming the shortcut a second time.
  view_->Recorder_LostFocus();
  EXPECT_FALSE(view_->Recording());
  EXPECT_FALSE(view_->ShortcutNoteVisibility());
  EXPECT_EQ(resumes_, 2);
  view_->Recorder_LostFocus();  // idle: nothing
  EXPECT_EQ(resumes_, 2);
}

TEST_F(SettingsViewTest, ListensWhileAliveAndRefreshesEvery30SecondsWhileLoaded) {
  auto& queue = *DispatcherQueue::GetForCurrentThread();
  // Manual time makes the view's timer fire only through AdvanceTime. Manual time is turned off at
  // the end of the test.
  queue.UseManualTime(true);
  const auto base = model_.PropertyChanged.Count();
  {
    std::vector<std::unique_ptr<SettingsView>> views;
    // Each live view adds one PropertyChanged listener to the model. Resizing to one destroys 49
    // views and removes their listeners, and leaving the block removes the last one.
    for (int i = 0; i < 50; ++i) views.push_back(std::make_unique<SettingsView>(model_));
    EXPECT_EQ(model_.PropertyChanged.Count(), base + 50);
    views.resize(1);
    EXPECT_EQ(model_.PropertyChanged.Count(), base + 1);
  }
  EXPECT_EQ(model_.PropertyChanged.Count(), base);

  SettingsView view(model_);
  int refreshes = 0;
  // Every notice the view raises in this test has an empty name, and each notice counts as one
  // refresh.
  const auto listening = view.PropertyChanged.Add([&](const QString& name) {
    EXPECT_TRUE(name.isEmpty());
    ++refreshes;
  });
  // checked is fixed and Now reads now, so the "ago" text depends only on how far now has been
  // moved.
  const auto checked = Core::DateTimeOffset::FromParts(2026, 12, 8, 10, 0, 0);
  auto now = checked + std::chrono::seconds(30);
  view.Now = [&] { return now; };
  // The update change refreshes the view once, and 30 seconds after the check still reads "just
  // now".
  model_.SetUpdate({UpdateKind::UpToDate, std::nullopt, std::nullopt, std::nullopt, checked});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(view.UpdateLine(), QStringLiteral("✓ Up to date · Checked just now"));

  // Sixty seconds pass without a refresh, because the timer starts only once the view is loaded.
  queue.AdvanceTime(std::chrono::seconds(60));
  EXPECT_EQ(refreshes, 1);  // not loaded: no timer
  // Loading refreshes the view at once and starts the 30-second timer.
  view.View_Loaded(nullptr);
  EXPECT_EQ(refreshes, 2);
  // Now moves to 90 seconds after the check, but the text changes only when the timer fires: 29
  // seconds is not enough, and the 30th second is.
  now = checked + std::chrono::seconds(90);
  queue.AdvanceTime(std::chrono::seconds(29));
  EXPECT_EQ(refreshes, 2);
  queue.AdvanceTime(std::chrono::seconds(1));
  EXPECT_EQ(refreshes, 3);
  // 90 seconds reads as 1 minute.
  EXPECT_EQ(view.UpdateLine(), QStringLiteral("✓ Up to date · Checked 1 minute ago"));
  view.Recorder_Click();
  // Unloading during a recording ends it and resumes the shortcut, and it also stops the timer, so
  // five more minutes bring no refresh.
  view.View_Unloaded();
  EXPECT_FALSE(view.Recording());
  EXPECT_EQ(resumes_, 1);
  const int before = refreshes;
  queue.AdvanceTime(std::chrono::minutes(5));
  EXPECT_EQ(refreshes, before);
  queue.UseManualTime(false);
}

TEST_F(SettingsViewTest, KeycapsAreRebuiltOnlyWhenWhatTheyShowChanged) {
  int rebuilds = 0;
  QObject::connect(view_.get(), &SettingsView::KeycapsChanged, [&] { ++rebuilds; });
  // Going offline and a bare Changed leave the keycaps' content the same, so no KeycapsChanged is
  // sent.
  model_.SetOnline(false);
  view_->Changed();
  EXPECT_EQ(rebuilds, 0);
  EXPECT_EQ(view_->ShownKeys(), QStringLiteral("Win+Ctrl+I"));
  view_->Recorder_Click();  // nothing held: no keycaps
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(view_->ShownKeys(), QString());
  Down(Qt::Key_Control, KeyCodeControl);
  // The repeated Ctrl press adds nothing new, so the count is two rebuilds (the click and the
  // first Ctrl), not three.
  Down(Qt::Key_Control, KeyCodeControl, Qt::ControlModifier);  // held down, the key repeats
  EXPECT_EQ(rebuilds, 2);
  Down(Qt::Key_Escape, KeyCodeEscape, Qt::ControlModifier);  // with Ctrl: tried, and refused
  EXPECT_EQ(view_->ShownKeys(), QStringLiteral("Ctrl+Esc"));
  // The tried Ctrl+Esc differs from Ctrl alone, which makes a third rebuild.
  EXPECT_EQ(rebuilds, 3);
}

TEST_F(SettingsViewTest, AgoCountsMinutesHoursThenNamesTheDay) {
  const auto checked = Core::DateTimeOffset::FromParts(2026, 12, 8, 10, 0, 0);
  // A check 5 seconds in the future still reads "just now".
  EXPECT_EQ(SettingsView::Ago(checked, checked - std::chrono::seconds(5)), "just now");
  EXPECT_EQ(SettingsView::Ago(checked, checked + std::chrono::seconds(59)), "just now");
  EXPECT_EQ(SettingsView::Ago(checked, checked + std::chrono::seconds(90)), "1 minute ago");
  EXPECT_EQ(SettingsView::Ago(checked, checked + std::chrono::minutes(59)), "59 minutes ago");
  EXPECT_EQ(SettingsView::Ago(checked, checked + std::chrono::hours(2)), "2 hours ago");
  // Two days on, the text names the day and starts with "on ".
  EXPECT_EQ(SettingsView::Ago(checked, checked + std::chrono::hours(48)).rfind("on ", 0), 0u);
  // Zero takes the plural form.
  EXPECT_EQ(SettingsView::Plural(0, "hour"), "0 hours");
}

TEST_F(SettingsViewTest, StartupTrayAndNotificationTextsFollowTheModel) {
  // Only TurnedOffInWindows disables the switch, only Failed shows the try-again button, and only
  // Failed uses the Danger kind. A case with an empty note expects the note hidden.
  struct StartupCase {
    StartupState state;
    bool on, enabled, failedButton;
    NoteKind kind;
    const char* note;
  };
  for (const auto& c :
       std::vector<StartupCase>{{StartupState::Off, false, true, false, NoteKind::Warn, ""},
                                {StartupState::On, true, true, false, NoteKind::Warn, ""},
                                {StartupState::TurnedOffInWindows, false, false, false, NoteKind::Warn,
                                 "Turned off in Windows Settings › Apps › Startup. Turn Mossquill on there "
                                 "to start it when you sign "
                                 "in."},
                                {StartupState::Failed, false, true, true, NoteKind::Danger,
                                 "Windows didn’t let Mossquill turn this on. Try again, or turn it on in "
                                 "Windows Settings › Apps › "
                                 "Startup."}}) {
    SCOPED_TRACE(ToString(c.state));
    model_.SetStartup(c.state);
    EXPECT_EQ(view_->StartupOn(), c.on);
    EXPECT_EQ(view_->StartupEnabled(), c.enabled);
    EXPECT_EQ(view_->StartupFailedVisibility(), c.failedButton);
    EXPECT_EQ(view_->StartupNote().toStdString(), c.note);
    // A note shows only when its text is not empty.
    EXPECT_EQ(view_->StartupNoteVisibility(), *c.note != '\0');
    EXPECT_EQ(view_->StartupNoteKind(), static_cast<int>(c.kind));
  }

  Tests::ReportLog reports;
  // Turning the tray off stores the choice in the model and shows a note on how to come back.
  view_->Tray_Toggled(false);
  EXPECT_FALSE(model_.ShowInTray());
  EXPECT_TRUE(view_->TrayNoteVisibility());
  EXPECT_EQ(view_->TrayNote().toStdString(),
            "Win+Ctrl+I still opens your inbox. To get back here, open Mossquill from the Start menu.");
  view_->Tray_Toggled(false);  // the refresh setting the switch: nothing
  view_->Tray_Toggled(true);
  EXPECT_FALSE(view_->TrayNoteVisibility());
  ASSERT_TRUE(reports.WaitFor("settings: tray icon shown"));
  // Waits for the reporter's worker so both steps are logged before their order is read: hidden
  // came first, then shown.
  Reporter::Shared().WaitForWorker();
  EXPECT_EQ(reports.Sequence({"settings: tray icon shown", "settings: tray icon hidden"}),
            (std::vector<std::string>{"settings: tray icon hidden", "settings: tray icon shown"}));

  using P = NotificationPermission;
  using D = Delivery;
  // For each permission and delivery pair: the line, the working text, both button texts, which
  // indicators show and which action a click reaches. An empty string means that part is hidden.
  struct NotifyCase {
    P p;
    D d;
    const char* line;
    const char* working;
    const char* primary;
    const char* secondary;
    bool on, turningOn, reconnecting;
    const char* clickReaches;
  };
  const std::vector<NotifyCase> cases = {
      {P::NotAsked, D::On, "Get a notification when new mail arrives, and reply from it.", "", "Turn on", "",
       false, false, false, "TurnOnNotifications"},
      {P::Denied, D::On,
       "Off for Mossquill in Windows Settings › System › Notifications, so new mail doesn’t show here.", "",
       "", "Open notification settings", false, false, false, "OpenNotificationSettings"},
      {P::Allowed, D::SignedOut, "Sign in to Mossquill to get notifications on this PC.", "", "",
       "Open Mossquill", false, false, false, "ShowPanel"},
      {P::Allowed, D::Starting, "New mail shows here, with Reply, Done and Mark as read.", "Turning on", "",
       "", false, true, false, "TurnOnNotifications"},
      {P::Allowed, D::On, "New mail shows here, with Reply, Done and Mark as read.", "", "", "", true, false,
       false, "TurnOnNotifications"},
      {P::Allowed, D::Waiting,
       "The connection dropped. Mossquill is reconnecting by itself; mail that comes meanwhile shows once "
       "it’s "
       "back.",
       "Reconnecting", "", "", false, false, true, "TurnOnNotifications"},
      {P::Allowed, D::Removed, "Turned off for this PC in Mossquill’s Settings › Notifications.", "", "",
       "Turn on again", false, false, false, "TurnOnNotifications"},
  };
  std::string reached;
  // Each slot writes its own name, so the click's target is read from reached.
  model_.Actions().TurnOnNotifications = [&] { reached = "TurnOnNotifications"; };
  model_.Actions().OpenNotificationSettings = [&] { reached = "OpenNotificationSettings"; };
  model_.Actions().ShowPanel = [&] { reached = "ShowPanel"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.p) + " " + ToString(c.d));
    model_.SetNotificationPermission(c.p);
    model_.SetDelivery(c.d);
    EXPECT_EQ(view_->NotificationsLine().toStdString(), c.line);
    EXPECT_EQ(view_->NotificationsWorking().toStdString(), c.working);
    EXPECT_EQ(view_->NotificationsWorkingVisibility(), *c.working != '\0');
    EXPECT_EQ(view_->NotificationsPrimary().toStdString(), c.primary);
    EXPECT_EQ(view_->NotificationsPrimaryVisibility(), *c.primary != '\0');
    EXPECT_EQ(view_->NotificationsSecondary().toStdString(), c.secondary);
    EXPECT_EQ(view_->NotificationsSecondaryVisibility(), *c.secondary != '\0');
    EXPECT_EQ(view_->OnChipVisibility(), c.on);
    EXPECT_EQ(view_->TurningOnVisibility(), c.turningOn);
    EXPECT_EQ(view_->ReconnectingVisibility(), c.reconnecting);
    // Pulsing goes with reconnecting, and only Waiting turns both on.
    EXPECT_EQ(view_->Pulsing(), c.reconnecting);
    reached.clear();
    // Starting, On and Waiting show no button, yet their click still reaches TurnOnNotifications.
    view_->Notifications_Click();
    EXPECT_EQ(reached, c.clickReaches);
  }
}

TEST(UpdateButtonTest, TheSiteIsTheDownloadPagesHostWithoutWww) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.mossquill.example/download", "mossquill.example"},
      {"https://get.example.org/windows/download", "get.example.org"},
      {"https://wwwide.example/download", "wwwide.example"},
  };
  for (const auto& [page, site] : cases) EXPECT_EQ(UpdateButton::SiteOf(page).toStdString(), site) << page;
}

// Builds an UpdateState for the table below with its last field, the check time, left empty.
UpdateState U(UpdateKind kind, std::optional<std::string> version = std::nullopt,
              std::optional<double> progress = std::nullopt,
              std::optional<std::string> message = std::nullopt) {
  return UpdateState{kind, std::move(version), progress, std::move(message), std::nullopt};
}

TEST_F(SettingsViewTest, UpdateTextsAndButtonsFollowEachState) {
  // look records which one of the three update lines shows, and percent is the value the bar
  // shows.
  struct Case {
    UpdateState update;
    std::string line;
    const char* look;  // plain, ok or failed
    const char* working;
    const char* button;
    bool restart, ring, bar;
    double percent;
  };
  const std::string v = "1.1 (29)";
  // The line names the site of the page the button opens, whatever the build set it to.
  const std::string site = UpdateButton::SiteOf(Core::BuildConfig::DownloadPage).toStdString();
  // Progress is a fraction: 0.375 shows 38% with the bar at 37.5, 0.125 shows 12%, and 1.2 shows
  // 120% while the bar stops at 100. Downloading with no progress shows a ring instead of a bar.
  const std::vector<Case> cases = {
      {U(UpdateKind::Idle), "Mossquill updates itself when a new version is out.", "plain", "",
       "Check for updates", false, false, false, 0},
      {U(UpdateKind::Checking), "Mossquill updates itself when a new version is out.", "plain", "Checking",
       "", false, true, false, 0},
      {U(UpdateKind::UpToDate), "✓ Up to date", "ok", "", "Check for updates", false, false, false, 0},
      {U(UpdateKind::Downloading, v, 0.375), "Downloading version 1.1 (29) in the background.", "plain",
       "38%", "", false, false, true, 37.5},
      {U(UpdateKind::Downloading, v, 0.125), "Downloading version 1.1 (29) in the background.", "plain",
       "12%", "", false, false, true, 12.5},
      {U(UpdateKind::Downloading, v, 1.2), "Downloading version 1.1 (29) in the background.", "plain", "120%",
       "", false, false, true, 100},
      {U(UpdateKind::Downloading, v), "Downloading version 1.1 (29) in the background.", "plain", "", "",
       false, true, false, 0},
      {U(UpdateKind::Ready, v),
       "Version 1.1 (29) is ready. It installs itself next time you’re away from your PC.", "plain", "", "",
       true, false, false, 0},
      {U(UpdateKind::Installing, v), "Installing version 1.1 (29). Mossquill reopens in a moment.", "plain",
       "", "", false, true, false, 0},
      {U(UpdateKind::Manual, v),
       "Version 1.1 (29) is out, but this copy can’t install it itself. Download it from " + site + ".",
       "plain", "", "Download update", false, false, false, 0},
      {U(UpdateKind::Manual),
       "A new version is out, but this copy can’t install it itself. Download it from " + site + ".",
       "plain", "", "Download update", false, false, false, 0},
      {U(UpdateKind::Failed), "The update didn’t install. Check your connection and try again.", "failed", "",
       "Try again", false, false, false, 0},
      {U(UpdateKind::Failed, std::nullopt, std::nullopt, "The download was damaged."),
       "The download was damaged.", "failed", "", "Try again", false, false, false, 0},
      {U(UpdateKind::Store), "The Microsoft Store keeps Mossquill up to date.", "plain", "", "", false, false,
       false, 0},
  };
  int restarts = 0, checks = 0;
  model_.Actions().RestartToUpdate = [&] { ++restarts; };
  model_.Actions().CheckForUpdate = [&] { ++checks; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update.ToString());
    model_.SetUpdate(c.update);
    EXPECT_EQ(view_->UpdateLine().toStdString(), c.line);
    // Ok is checked before failed, and when neither shows the line counts as plain.
    const std::string look = view_->UpdateOkVisibility()       ? "ok"
                             : view_->UpdateFailedVisibility() ? "failed"
                                                               : "";
    EXPECT_EQ(look.empty() ? "plain" : look, c.look);
    // Exactly one of the three lines shows in every state.
    EXPECT_EQ(int(view_->UpdatePlainVisibility()) + int(view_->UpdateOkVisibility()) +
                  int(view_->UpdateFailedVisibility()),
              1);
    EXPECT_EQ(view_->UpdateWorkingText().toStdString(), c.working);
    EXPECT_EQ(view_->UpdateButton().toStdString(), c.button);
    EXPECT_EQ(view_->UpdateButtonVisibility(), *c.button != '\0');
    EXPECT_EQ(view_->UpdatePrimaryVisibility(), c.restart);
    EXPECT_EQ(view_->UpdateRingVisibility(), c.ring);
    EXPECT_EQ(view_->UpdateBarVisibility(), c.bar);
    EXPECT_DOUBLE_EQ(view_->UpdatePercent(), c.percent);
    // The Manual button opens the download page instead, which the last test here checks.
    if (c.update.Kind != UpdateKind::Manual) {
      const int r = restarts, k = checks;
      view_->Update_Click();
      // Ready's button restarts to update. Every other state checks for an update when clicked,
      // including states that show no button.
      EXPECT_EQ(restarts - r, c.update.Kind == UpdateKind::Ready ? 1 : 0);
      EXPECT_EQ(checks - k, c.update.Kind == UpdateKind::Ready ? 0 : 1);
    }
  }
  EXPECT_EQ(view_->VersionLine().toStdString(), "Version " + AppModel::VersionText());
}

TEST_F(SettingsViewTest, ButtonsReachTheirSlotsAndRecordTheirSteps) {
  std::vector<std::string> calls;
  auto& actions = model_.Actions();
  actions.SetStartAtSignIn = [&](bool on) { calls.push_back(on ? "start on" : "start off"); };
  actions.OpenStartupSettings = [&] { calls.push_back("startup settings"); };
  actions.SendTest = [&] { calls.push_back("test"); };
  actions.Quit = [&] { calls.push_back("quit"); };
  std::vector<std::string> opened;
  // Launcher hands each address to this handler, which records it and reports success. The handler
  // is reset to nullptr at the end of the test.
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    opened.push_back(uri);
    return true;
  });

  model_.SetStartup(StartupState::Off);
  view_->Startup_Toggled(false);  // the switch set from the model: nothing
  view_->Startup_Toggled(true);
  model_.SetStartup(StartupState::TurnedOffInWindows);
  view_->Startup_Toggled(true);  // disabled: nothing
  model_.SetStartup(StartupState::Failed);
  // Try again on Failed calls SetStartAtSignIn(true), which gives the second "start on".
  view_->StartupTryAgain_Click();
  view_->StartupSettings_Click();
  view_->SendTest_Click();
  view_->Quit_Click();
  // The disabled switch under TurnedOffInWindows added nothing, so there are five calls in all.
  EXPECT_EQ(calls, (std::vector<std::string>{"start on", "start on", "startup settings", "test", "quit"}));

  Tests::ReportLog reports;
  int chosen = 0;
  model_.Actions().ChooseNotifyingMail = [&] { ++chosen; };
  view_->ChooseMail_Click();
  model_.Actions().ChooseNotifyingMail = nullptr;
  view_->ChooseMail_Click();  // an empty slot: only the step
  EXPECT_EQ(chosen, 1);

  model_.SetUpdate({UpdateKind::Manual, "1.1 (29)", std::nullopt, std::nullopt, std::nullopt});
  view_->Update_Click();
  // The launch finishes later, so events are pumped until the handler has the address.
  ASSERT_TRUE(Tests::PumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{Core::BuildConfig::DownloadPage})
      << "the page About opens too";
  ASSERT_TRUE(reports.WaitFor("settings: update download opened"));
  // Both clicks record the step, including the one with an empty slot.
  EXPECT_EQ(reports.Named("settings: choose which mail notifies").size(), 2u);
  Launcher::UseHandlerForTests(nullptr);
}

}  // namespace
}  // namespace Mossquill
