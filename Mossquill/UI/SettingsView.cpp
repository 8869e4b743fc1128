/*
 * View model for the Settings window: it turns the shared model's shortcut, start-at-sign-in,
 * tray, notification and update state into texts, visibilities and button actions for the markup.
 * Every model change, and every tick of a repeating timer that runs only while the view is loaded,
 * goes through Changed. Changed raises all properties, rebuilds the keycaps and starts or stops
 * the reconnecting pulse. The shortcut recorder pauses the global shortcut on Recorder_Click,
 * takes key events until the first non-modifier key, Esc or lost focus, then resumes it. Actions
 * the model lacks are skipped.
 */
#include "UI/SettingsView.h"

#include <QDateTime>
#include <QLocale>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "Keys.h"
#include "Platform/Input/KeyEvents.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Views/SlotGuard.h"
#include "UI/UpdateButton.h"

namespace Mossquill {

namespace {

// The Windows virtual-key code for Escape.
constexpr std::int32_t EscapeKey = 27;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// An empty action does nothing, so a model without that action leaves its button inert.
void Invoke(const AppActions::Action& action) {
  if (action) action();
}

}  // namespace

SettingsView::SettingsView(AppModel& model) : model_(model) {
  // UpdateLine reads the clock only through Now, so the time its "Checked" text is measured
  // against can be replaced.
  Now = [] { return Core::DateTimeOffset::UtcNow(); };
  auto* queue = DispatcherQueue::GetForCurrentThread();
  // Without a dispatcher queue on this thread no timer can be made, so construction fails instead.
  if (!queue) throw Core::InvalidOperationError("the Settings view is made on the UI thread");
  refresh_ = queue->CreateTimer();
  refresh_->SetInterval(RefreshInterval);
  // The timer is set up here but started only in View_Loaded; each tick re-raises everything, so
  // "Checked 3 minutes ago" keeps up with the clock.
  refresh_->SetRepeating(true);
  refresh_->OnTick([this] { Changed(); });
  // Which property changed is ignored; every change refreshes the whole view.
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty) { Changed(); });
  ShowKeys();
}

// The model's listener ends first: a recorder still listening hands the global shortcut back, and the ending
// view must not hear what that changes.
SettingsView::~SettingsView() {
  modelListener_.Reset();
  if (refresh_) refresh_->Stop();
  // StopRecording invokes ResumeShortcut, so a view ending mid-recording does not leave the global
  // shortcut paused.
  if (recording_) StopRecording();
}

bool SettingsView::RefreshRunning() const {
  return refresh_->IsRunning();
}

// The root is kept for Element, and Changed runs at once so the view is current without waiting a
// full interval.
void SettingsView::View_Loaded(QObject* root) {
  SlotGuard::Run([&] {
    root_ = root;
    loaded_ = true;
    refresh_->Start();
    Changed();
  });
}

void SettingsView::View_Unloaded() {
  SlotGuard::Run([&] {
    // An unload without a load, or a second unload, does nothing.
    if (!loaded_) return;
    loaded_ = false;
    refresh_->Stop();
    // Leaving the view ends any recording and stops the pulse along with the timer.
    if (recording_) StopRecording();
    Pulse(false);
  });
}

// Null only before the markup has loaded; once it has, a name not found raises FormatError instead
// of returning null.
QObject* SettingsView::Element(const QString& name) const {
  if (!root_) return nullptr;
  if (root_->objectName() == name) return root_;
  auto* found = root_->findChild<QObject*>(name);
  if (!found) throw Core::FormatError("SettingsView has no element named " + name.toStdString());
  return found;
}

void SettingsView::Changed() {
  // Keycaps and the pulse come after the general raise because they signal only when their own
  // state actually changes.
  RaiseAll();
  ShowKeys();
  Pulse(Reconnecting());
}

// Raises every notifying property except Keycaps and Pulsing, then PropertyChanged with an empty
// name, which stands for all of them.
void SettingsView::RaiseAll() {
  Q_EMIT RecorderNameChanged();
  Q_EMIT KeycapsVisibilityChanged();
  Q_EMIT PromptVisibilityChanged();
  Q_EMIT RecordingRingVisibilityChanged();
  Q_EMIT RefusedRingVisibilityChanged();
  Q_EMIT ShortcutNoteChanged();
  Q_EMIT ShortcutNoteKindChanged();
  Q_EMIT ShortcutNoteVisibilityChanged();
  Q_EMIT StartupOnChanged();
  Q_EMIT StartupEnabledChanged();
  Q_EMIT StartupNoteChanged();
  Q_EMIT StartupNoteKindChanged();
  Q_EMIT StartupNoteVisibilityChanged();
  Q_EMIT StartupFailedVisibilityChanged();
  Q_EMIT ShowInTrayChanged();
  Q_EMIT TrayNoteChanged();
  Q_EMIT TrayNoteVisibilityChanged();
  Q_EMIT NotificationsLineChanged();
  Q_EMIT OnChipVisibilityChanged();
  Q_EMIT TurningOnChanged();
  Q_EMIT TurningOnVisibilityChanged();
  Q_EMIT ReconnectingVisibilityChanged();
  Q_EMIT NotificationsWorkingChanged();
  Q_EMIT NotificationsWorkingVisibilityChanged();
  Q_EMIT NotificationsPrimaryChanged();
  Q_EMIT NotificationsPrimaryVisibilityChanged();
  Q_EMIT NotificationsSecondaryChanged();
  Q_EMIT NotificationsSecondaryVisibilityChanged();
  Q_EMIT VersionLineChanged();
  Q_EMIT UpdateLineChanged();
  Q_EMIT UpdatePlainVisibilityChanged();
  Q_EMIT UpdateOkVisibilityChanged();
  Q_EMIT UpdateFailedVisibilityChanged();
  Q_EMIT UpdatePercentChanged();
  Q_EMIT UpdateBarVisibilityChanged();
  Q_EMIT UpdateWorkingChanged();
  Q_EMIT UpdateRingVisibilityChanged();
  Q_EMIT UpdateWorkingTextChanged();
  Q_EMIT UpdateWorkingTextVisibilityChanged();
  Q_EMIT UpdatePrimaryVisibilityChanged();
  Q_EMIT UpdateButtonChanged();
  Q_EMIT UpdateButtonVisibilityChanged();
  PropertyChanged.Raise(QString());
}

// ---- shortcut recorder

std::vector<std::string> SettingsView::ModifierNames(Core::Modifiers modifiers) {
  using Core::Modifiers;
  // Always in the order Win, Ctrl, Alt, Shift; Shift with Ctrl held gives {"Ctrl", "Shift"}.
  std::vector<std::string> names;
  if (Core::HasFlag(modifiers, Modifiers::Win)) names.emplace_back("Win");
  if (Core::HasFlag(modifiers, Modifiers::Ctrl)) names.emplace_back("Ctrl");
  if (Core::HasFlag(modifiers, Modifiers::Alt)) names.emplace_back("Alt");
  if (Core::HasFlag(modifiers, Modifiers::Shift)) names.emplace_back("Shift");
  return names;
}

void SettingsView::ShowKeys() {
  std::vector<std::string> parts;
  // While recording only the held modifiers show: Ctrl and Alt held gives "Ctrl+Alt", none held
  // gives an empty list and the prompt.
  if (recording_) {
    parts = ModifierNames(held_);
  } else {
    // A refused shortcut stays on view in place of the model's one until the next recording or a
    // successful change.
    const Core::Shortcut shown = refused_.value_or(model_.Shortcut());
    const auto& namer = model_.KeyName();
    parts = Core::Shortcut::Parts(shown, namer ? namer(shown.Key) : std::nullopt);
  }
  QStringList list;
  for (const auto& part : parts) list.append(Q(part));
  const QString text = list.join(QLatin1Char('+'));
  // The '+'-joined text stands in for the list; the first call always signals, because keycaps_
  // starts out empty.
  if (text == shownKeys_ && !keycaps_.isEmpty()) return;
  shownKeys_ = text;
  keycaps_ = list;
  Q_EMIT KeycapsChanged();
}

void SettingsView::Recorder_Click() {
  SlotGuard::Run([&] {
    // A second click while recording is ignored.
    if (recording_) return;
    recording_ = true;
    // A new recording drops the last refusal and its note, and pauses the global shortcut so that
    // pressing it is recorded instead of acted on.
    refused_.reset();
    held_ = Core::Modifiers::None;
    note_ = "Press the keys you want, or Esc to keep " + model_.ShortcutText() + ".";
    noteKind_ = NoteKind::Info;
    Invoke(model_.Actions().PauseShortcut);
    Changed();
  });
}

// Returns true when the key was taken by the recorder, false when it was not recording.
bool SettingsView::KeyDown(std::int32_t virtualKey, Core::Modifiers held) {
  if (!recording_) return false;
  held_ = held;
  // A modifier alone only updates what is held; recording goes on.
  if (Core::Keys::IsModifier(virtualKey)) {
    Changed();
    return true;
  }
  // Esc ends recording only when pressed alone, leaving the shortcut as it was; with a modifier,
  // such as Ctrl+Esc, it is recorded like any other key.
  if (virtualKey == EscapeKey && held_ == Core::Modifiers::None) {
    StopRecording();
    note_.reset();
    Changed();
    return true;
  }
  // The first non-modifier key ends recording, together with whatever modifiers are held; whether
  // a shortcut with no modifier is accepted is left to ChangeShortcut.
  const Core::Shortcut shortcut{virtualKey, held_};
  // Changed while still paused, so resuming finds the new shortcut (or the old one put back) in force and
  // the old key is not taken only to be let go again.
  auto refusal = Change(shortcut);
  StopRecording();
  // Any returned text is a refusal: the attempted shortcut stays shown with the text as a warning,
  // and the refused ring appears.
  if (refusal) {
    refused_ = shortcut;
    note_ = std::move(refusal);
    noteKind_ = NoteKind::Warn;
  } else {
    refused_.reset();
    note_.reset();
    Reporter::Shared().Step("settings: shortcut recorded");
  }
  Changed();
  return true;
}

// Releasing a key only updates the modifiers shown; releasing Ctrl while Alt stays down leaves
// "Alt".
bool SettingsView::KeyUp(Core::Modifiers held) {
  if (!recording_) return false;
  held_ = held;
  Changed();
  return true;
}

bool SettingsView::Recorder_PreviewKeyDown(int key, int modifiers, quint32 nativeScanCode) {
  return SlotGuard::Answer(
      [&] {
        // Not recording gives false, so the key goes on to the rest of the view.
        if (!recording_) return false;
        const auto vk = KeyEvents::VirtualKey(key, nativeScanCode);
        // A key the shortcut layer has no number for is taken and ignored, so it cannot move focus away.
        if (vk == 0) return true;
        return KeyDown(vk, KeyEvents::Held(modifiers, key, vk, true));
      },
      false);
}

bool SettingsView::Recorder_PreviewKeyUp(int key, int modifiers, quint32 nativeScanCode) {
  return SlotGuard::Answer(
      [&] {
        if (!recording_) return false;
        const auto vk = KeyEvents::VirtualKey(key, nativeScanCode);
        return KeyUp(KeyEvents::Held(modifiers, key, vk, false));
      },
      false);
}

// Losing focus ends recording without a change and clears the prompt note.
void SettingsView::Recorder_LostFocus() {
  SlotGuard::Run([&] {
    if (!recording_) return;
    StopRecording();
    note_.reset();
    Changed();
  });
}

// Leaves the note and the refused shortcut to the callers, and raises nothing itself; each caller
// runs Changed afterwards.
void SettingsView::StopRecording() {
  recording_ = false;
  held_ = Core::Modifiers::None;
  Invoke(model_.Actions().ResumeShortcut);
}

// With no ChangeShortcut action the result is nullopt, which counts as accepted.
std::optional<std::string> SettingsView::Change(const Core::Shortcut& shortcut) {
  const auto& slot = model_.Actions().ChangeShortcut;
  return slot ? slot(shortcut) : std::nullopt;
}

void SettingsView::Pulse(bool on) {
  // Changed runs on every tick, so an unchanged state must not set "running" again.
  if (on == pulsing_) return;
  // Before load there is no element; only the flag and the signal change.
  if (QObject* pulse = Element(QString::fromLatin1(PulseName))) pulse->setProperty("running", on);
  pulsing_ = on;
  Q_EMIT PulsingChanged();
}

QString SettingsView::RecorderName() const {
  if (recording_) return QStringLiteral("Recording a shortcut");
  return QStringLiteral("Shortcut, ") + Q(model_.ShortcutText());
}

// The prompt replaces the keycaps only while recording with no modifier held; these two are always
// opposites.
bool SettingsView::KeycapsVisibility() const {
  return !(recording_ && held_ == Core::Modifiers::None);
}

bool SettingsView::PromptVisibility() const {
  return recording_ && held_ == Core::Modifiers::None;
}

bool SettingsView::RecordingRingVisibility() const {
  return recording_;
}

// Shown only after a recording has ended in a refusal.
bool SettingsView::RefusedRingVisibility() const {
  return !recording_ && refused_.has_value();
}

QString SettingsView::ShortcutNote() const {
  return note_ ? Q(*note_) : QString();
}

// The note kind goes to the markup as its integer value.
int SettingsView::ShortcutNoteKind() const {
  return static_cast<int>(noteKind_);
}

bool SettingsView::ShortcutNoteVisibility() const {
  return note_.has_value();
}

// ---- start at sign-in

bool SettingsView::StartupOn() const {
  return model_.Startup() == StartupState::On;
}

bool SettingsView::StartupEnabled() const {
  // Only TurnedOffInWindows disables the switch; Failed leaves it usable.
  return model_.Startup() != StartupState::TurnedOffInWindows;
}

QString SettingsView::StartupNote() const {
  switch (model_.Startup()) {
    case StartupState::TurnedOffInWindows:
      return QStringLiteral(
          "Turned off in Windows Settings › Apps › Startup. Turn Mossquill on there to start it when you "
          "sign "
          "in.");
    case StartupState::Failed:
      return QStringLiteral(
          "Windows didn’t let Mossquill turn this on. Try again, or turn it on in Windows Settings › Apps › "
          "Startup.");
    default:
      return QString();
  }
}

int SettingsView::StartupNoteKind() const {
  // Danger only for Failed; Warn otherwise, which shows only alongside the TurnedOffInWindows
  // note, since other states have no note.
  return static_cast<int>(model_.Startup() == StartupState::Failed ? NoteKind::Danger : NoteKind::Warn);
}

bool SettingsView::StartupNoteVisibility() const {
  return !StartupNote().isEmpty();
}

bool SettingsView::StartupFailedVisibility() const {
  return model_.Startup() == StartupState::Failed;
}

void SettingsView::Startup_Toggled(bool on) {
  SlotGuard::Run([&] {
    // A toggle to the state already held, or while the switch is disabled, does nothing; the
    // model's change comes back through the listener.
    if (on != StartupOn() && StartupEnabled() && model_.Actions().SetStartAtSignIn)
      model_.Actions().SetStartAtSignIn(on);
  });
}

void SettingsView::StartupTryAgain_Click() {
  SlotGuard::Run([&] {
    // Try again always asks for on, whatever the switch shows.
    if (model_.Actions().SetStartAtSignIn) model_.Actions().SetStartAtSignIn(true);
  });
}

void SettingsView::StartupSettings_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().OpenStartupSettings); });
}

// ---- tray icon

bool SettingsView::ShowInTray() const {
  return model_.ShowInTray();
}

// Built in every state, but shown only while the tray icon is hidden.
QString SettingsView::TrayNote() const {
  return Q(model_.ShortcutText()) +
         QStringLiteral(" still opens your inbox. To get back here, open Mossquill from the Start menu.");
}

bool SettingsView::TrayNoteVisibility() const {
  return !model_.ShowInTray();
}

void SettingsView::Tray_Toggled(bool on) {
  SlotGuard::Run([&] {
    // Setting the same value is skipped, so no step is reported for a state that did not change.
    if (on == model_.ShowInTray()) return;
    model_.SetShowInTray(on);
    Reporter::Shared().Step(on ? "settings: tray icon shown" : "settings: tray icon hidden");
  });
}

void SettingsView::Quit_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().Quit); });
}

// ---- notifications

bool SettingsView::Reconnecting() const {
  // Also decides the pulse, through Changed.
  return model_.NotificationPermission() == NotificationPermission::Allowed &&
         model_.Delivery() == Delivery::Waiting;
}

QString SettingsView::NotificationsLine() const {
  // Permission decides first; delivery matters only once notifications are allowed.
  switch (model_.NotificationPermission()) {
    case NotificationPermission::NotAsked:
      return QStringLiteral("Get a notification when new mail arrives, and reply from it.");
    case NotificationPermission::Denied:
      return QStringLiteral(
          "Off for Mossquill in Windows Settings › System › Notifications, so new mail doesn’t show here.");
    case NotificationPermission::Allowed:
      break;
  }
  switch (model_.Delivery()) {
    case Delivery::SignedOut:
      return QStringLiteral("Sign in to Mossquill to get notifications on this PC.");
    case Delivery::Starting:
    case Delivery::On:
      return QStringLiteral("New mail shows here, with Reply, Done and Mark as read.");
    case Delivery::Waiting:
      return QStringLiteral(
          "The connection dropped. Mossquill is reconnecting by itself; mail that comes meanwhile shows once "
          "it’s back.");
    case Delivery::Removed:
      return QStringLiteral("Turned off for this PC in Mossquill’s Settings › Notifications.");
  }
  // Reached only for a delivery value outside the listed ones.
  return QString();
}

bool SettingsView::OnChipVisibility() const {
  return model_.NotificationPermission() == NotificationPermission::Allowed &&
         model_.Delivery() == Delivery::On;
}

bool SettingsView::TurningOn() const {
  return model_.NotificationPermission() == NotificationPermission::Allowed &&
         model_.Delivery() == Delivery::Starting;
}

bool SettingsView::TurningOnVisibility() const {
  return TurningOn();
}

bool SettingsView::ReconnectingVisibility() const {
  return Reconnecting();
}

QString SettingsView::NotificationsWorking() const {
  // Starting and Waiting exclude each other, so at most one of these two texts applies.
  if (TurningOn()) return QStringLiteral("Turning on");
  if (Reconnecting()) return QStringLiteral("Reconnecting");
  return QString();
}

bool SettingsView::NotificationsWorkingVisibility() const {
  return !NotificationsWorking().isEmpty();
}

QString SettingsView::NotificationsPrimary() const {
  // The primary button appears only before permission has been asked.
  return model_.NotificationPermission() == NotificationPermission::NotAsked ? QStringLiteral("Turn on")
                                                                             : QString();
}

bool SettingsView::NotificationsPrimaryVisibility() const {
  return !NotificationsPrimary().isEmpty();
}

// Matches Notifications_Click: Denied opens the settings, Allowed with SignedOut opens the panel,
// and the rest turn notifications on.
QString SettingsView::NotificationsSecondary() const {
  const auto permission = model_.NotificationPermission();
  if (permission == NotificationPermission::Denied) return QStringLiteral("Open notification settings");
  if (permission != NotificationPermission::Allowed) return QString();
  if (model_.Delivery() == Delivery::SignedOut) return QStringLiteral("Open Mossquill");
  if (model_.Delivery() == Delivery::Removed) return QStringLiteral("Turn on again");
  return QString();
}

bool SettingsView::NotificationsSecondaryVisibility() const {
  return !NotificationsSecondary().isEmpty();
}

void SettingsView::Notifications_Click() {
  SlotGuard::Run([&] {
    const auto permission = model_.NotificationPermission();
    // Anything not caught by the first two branches, such as NotAsked or Allowed with Removed,
    // asks to turn notifications on.
    if (permission == NotificationPermission::Denied) {
      Invoke(model_.Actions().OpenNotificationSettings);
    } else if (permission == NotificationPermission::Allowed && model_.Delivery() == Delivery::SignedOut) {
      Invoke(model_.Actions().ShowPanel);
    } else {
      Invoke(model_.Actions().TurnOnNotifications);
    }
  });
}

void SettingsView::SendTest_Click() {
  SlotGuard::Run([&] { Invoke(model_.Actions().SendTest); });
}

void SettingsView::ChooseMail_Click() {
  SlotGuard::Run([&] {
    Reporter::Shared().Step("settings: choose which mail notifies");
    Invoke(model_.Actions().ChooseNotifyingMail);
  });
}

// ---- update

QString SettingsView::NewVersion() const {
  // Empty when the model names no version.
  return Q(model_.Update().Version.value_or(""));
}

QString SettingsView::VersionLine() const {
  return QStringLiteral("Version ") + Q(AppModel::VersionText());
}

QString SettingsView::UpdateLine() const {
  const auto& update = model_.Update();
  const QString v = NewVersion();
  switch (update.Kind) {
    case UpdateKind::UpToDate:
      // A known check time adds how long ago it was, such as "Checked 5 minutes ago".
      if (update.Checked) return QStringLiteral("✓ Up to date · Checked ") + Q(Ago(*update.Checked, Now()));
      return QStringLiteral("✓ Up to date");
    case UpdateKind::Downloading:
      return QStringLiteral("Downloading version ") + v + QStringLiteral(" in the background.");
    case UpdateKind::Ready:
      return QStringLiteral("Version ") + v +
             QStringLiteral(" is ready. It installs itself next time you’re away from your PC.");
    case UpdateKind::Installing:
      return QStringLiteral("Installing version ") + v + QStringLiteral(". Mossquill reopens in a moment.");
    case UpdateKind::Manual:
      // A copy that cannot install updates learns of none in particular: the line then names no version.
      return (v.isEmpty() ? QStringLiteral("A new version") : QStringLiteral("Version ") + v) +
             QStringLiteral(" is out, but this copy can’t install it itself. Download it from ") +
             UpdateButton::SiteOf(UpdateButton::DownloadPage()) + QStringLiteral(".");
    case UpdateKind::Failed:
      if (update.Message) return Q(*update.Message);
      return QStringLiteral("The update didn’t install. Check your connection and try again.");
    case UpdateKind::Store:
      return QStringLiteral("The Microsoft Store keeps Mossquill up to date.");
    case UpdateKind::Idle:
    case UpdateKind::Checking:
      break;
  }
  // Reached for Idle and Checking.
  return QStringLiteral("Mossquill updates itself when a new version is out.");
}

bool SettingsView::UpdatePlainVisibility() const {
  // Exactly one of the plain, ok and failed lines is visible for each kind.
  const auto kind = model_.Update().Kind;
  return kind != UpdateKind::UpToDate && kind != UpdateKind::Failed;
}

bool SettingsView::UpdateOkVisibility() const {
  return model_.Update().Kind == UpdateKind::UpToDate;
}

bool SettingsView::UpdateFailedVisibility() const {
  return model_.Update().Kind == UpdateKind::Failed;
}

double SettingsView::UpdatePercent() const {
  // Progress is a fraction: 0.423 gives 42.3, none gives 0, and 1.2 is held at 100.
  return std::clamp(model_.Update().Progress.value_or(0.0) * 100.0, 0.0, 100.0);
}

bool SettingsView::UpdateBarVisibility() const {
  // The bar needs a known progress; a download without one shows the ring instead.
  return model_.Update().Kind == UpdateKind::Downloading && model_.Update().Progress.has_value();
}

bool SettingsView::UpdateWorking() const {
  const auto& update = model_.Update();
  // Checking, installing and a download of unknown progress all show the ring.
  return update.Kind == UpdateKind::Checking || update.Kind == UpdateKind::Installing ||
         (update.Kind == UpdateKind::Downloading && !update.Progress);
}

bool SettingsView::UpdateRingVisibility() const {
  return UpdateWorking();
}

QString SettingsView::UpdateWorkingText() const {
  const auto& update = model_.Update();
  if (update.Kind == UpdateKind::Checking) return QStringLiteral("Checking");
  if (update.Kind == UpdateKind::Downloading && update.Progress) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double whole = std::nearbyint(*update.Progress * 100.0);
    // 0.125 gives 12.5, rounded to 12, shown as "12%"; 0.375 gives 37.5, rounded to 38; the number
    // is written in the user's locale.
    return QLocale().toString(static_cast<qlonglong>(whole)) + QStringLiteral("%");
  }
  return QString();
}

bool SettingsView::UpdateWorkingTextVisibility() const {
  return !UpdateWorkingText().isEmpty();
}

bool SettingsView::UpdatePrimaryVisibility() const {
  return model_.Update().Kind == UpdateKind::Ready;
}

QString SettingsView::UpdateButton() const {
  // A ready update has a button of its own (UpdatePrimaryVisibility).
  const UpdateKind kind = model_.Update().Kind;
  // Any other kind takes its text from UpdateButton; an empty text hides the button.
  return kind == UpdateKind::Ready ? QString() : Mossquill::UpdateButton::Text(kind);
}

bool SettingsView::UpdateButtonVisibility() const {
  return !UpdateButton().isEmpty();
}

void SettingsView::Update_Click() {
  // The step text is what gets reported when the click opens the download page.
  SlotGuard::Run([&] { Mossquill::UpdateButton::Click(model_, "settings: update download opened"); });
}

// ---- texts

std::string SettingsView::Plural(std::int64_t count, const std::string& unit) {
  // A count of one gives the singular; any other count, zero included, adds "s": 1 gives "1
  // minute", 0 gives "0 minutes".
  return QLocale().toString(static_cast<qlonglong>(count)).toStdString() + " " + unit +
         (count == 1 ? "" : "s");
}

std::string SettingsView::Ago(const Core::DateTimeOffset& checked, const Core::DateTimeOffset& now) {
  const auto elapsed = now - checked;
  // A check time ahead of now also gives "just now", because a negative elapsed time is under a
  // minute.
  if (elapsed < std::chrono::minutes(1)) return "just now";
  if (elapsed < std::chrono::hours(1))
    return Plural(std::chrono::duration_cast<std::chrono::minutes>(elapsed).count(), "minute") + " ago";
  if (elapsed < std::chrono::hours(24))
    return Plural(std::chrono::duration_cast<std::chrono::hours>(elapsed).count(), "hour") + " ago";
  // From 24 hours on, the check's local date is shown, such as "on 5 Mar".
  const auto local = QDateTime::fromMSecsSinceEpoch(checked.ToUnixMilliseconds()).toLocalTime();
  return "on " + QLocale().toString(local, QStringLiteral("d MMM")).toStdString();
}

}  // namespace Mossquill
