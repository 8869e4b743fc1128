#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppState.h"
#include "DateTime.h"
#include "Modifiers.h"
#include "Platform/Runtime/Event.h"
#include "Shortcut.h"

namespace Mossquill {

class AppModel;
class DispatcherQueueTimer;

// The Settings window's content and its own view model over the shared model: the shortcut recorder, start
// at sign-in, the tray icon, notifications and the update. Every property is computed from the model on
// each read; the view refreshes them all on every model change, on a 30 s timer while its markup is loaded,
// and after each recorder event. Its handlers call the model's action slots. The view listens to the model
// from construction until it ends. UI thread only; a markup fault raises to the caller.
class SettingsView : public QObject {
  Q_OBJECT
  // Shortcut recorder.
  Q_PROPERTY(QString RecorderName READ RecorderName NOTIFY RecorderNameChanged)
  Q_PROPERTY(bool KeycapsVisibility READ KeycapsVisibility NOTIFY KeycapsVisibilityChanged)
  Q_PROPERTY(bool PromptVisibility READ PromptVisibility NOTIFY PromptVisibilityChanged)
  Q_PROPERTY(bool RecordingRingVisibility READ RecordingRingVisibility NOTIFY RecordingRingVisibilityChanged)
  Q_PROPERTY(bool RefusedRingVisibility READ RefusedRingVisibility NOTIFY RefusedRingVisibilityChanged)
  Q_PROPERTY(QString ShortcutNote READ ShortcutNote NOTIFY ShortcutNoteChanged)
  Q_PROPERTY(int ShortcutNoteKind READ ShortcutNoteKind NOTIFY ShortcutNoteKindChanged)
  Q_PROPERTY(bool ShortcutNoteVisibility READ ShortcutNoteVisibility NOTIFY ShortcutNoteVisibilityChanged)
  Q_PROPERTY(QStringList Keycaps READ Keycaps NOTIFY KeycapsChanged)
  Q_PROPERTY(bool Pulsing READ Pulsing NOTIFY PulsingChanged)
  // Start at sign-in.
  Q_PROPERTY(bool StartupOn READ StartupOn NOTIFY StartupOnChanged)
  Q_PROPERTY(bool StartupEnabled READ StartupEnabled NOTIFY StartupEnabledChanged)
  Q_PROPERTY(QString StartupNote READ StartupNote NOTIFY StartupNoteChanged)
  Q_PROPERTY(int StartupNoteKind READ StartupNoteKind NOTIFY StartupNoteKindChanged)
  Q_PROPERTY(bool StartupNoteVisibility READ StartupNoteVisibility NOTIFY StartupNoteVisibilityChanged)
  Q_PROPERTY(bool StartupFailedVisibility READ StartupFailedVisibility NOTIFY StartupFailedVisibilityChanged)
  // Tray icon.
  Q_PROPERTY(bool ShowInTray READ ShowInTray NOTIFY ShowInTrayChanged)
  Q_PROPERTY(QString TrayNote READ TrayNote NOTIFY TrayNoteChanged)
  Q_PROPERTY(bool TrayNoteVisibility READ TrayNoteVisibility NOTIFY TrayNoteVisibilityChanged)
  // Notifications.
  Q_PROPERTY(QString NotificationsLine READ NotificationsLine NOTIFY NotificationsLineChanged)
  Q_PROPERTY(bool OnChipVisibility READ OnChipVisibility NOTIFY OnChipVisibilityChanged)
  Q_PROPERTY(bool TurningOn READ TurningOn NOTIFY TurningOnChanged)
  Q_PROPERTY(bool TurningOnVisibility READ TurningOnVisibility NOTIFY TurningOnVisibilityChanged)
  Q_PROPERTY(bool ReconnectingVisibility READ ReconnectingVisibility NOTIFY ReconnectingVisibilityChanged)
  Q_PROPERTY(QString NotificationsWorking READ NotificationsWorking NOTIFY NotificationsWorkingChanged)
  Q_PROPERTY(bool NotificationsWorkingVisibility READ NotificationsWorkingVisibility NOTIFY
                 NotificationsWorkingVisibilityChanged)
  Q_PROPERTY(QString NotificationsPrimary READ NotificationsPrimary NOTIFY NotificationsPrimaryChanged)
  Q_PROPERTY(bool NotificationsPrimaryVisibility READ NotificationsPrimaryVisibility NOTIFY
                 NotificationsPrimaryVisibilityChanged)
  Q_PROPERTY(QString NotificationsSecondary READ NotificationsSecondary NOTIFY NotificationsSecondaryChanged)
  Q_PROPERTY(bool NotificationsSecondaryVisibility READ NotificationsSecondaryVisibility NOTIFY
                 NotificationsSecondaryVisibilityChanged)
  // Update.
  Q_PROPERTY(QString VersionLine READ VersionLine NOTIFY VersionLineChanged)
  Q_PROPERTY(QString UpdateLine READ UpdateLine NOTIFY UpdateLineChanged)
  Q_PROPERTY(bool UpdatePlainVisibility READ UpdatePlainVisibility NOTIFY UpdatePlainVisibilityChanged)
  Q_PROPERTY(bool UpdateOkVisibility READ UpdateOkVisibility NOTIFY UpdateOkVisibilityChanged)
  Q_PROPERTY(bool UpdateFailedVisibility READ UpdateFailedVisibility NOTIFY UpdateFailedVisibilityChanged)
  Q_PROPERTY(double UpdatePercent READ UpdatePercent NOTIFY UpdatePercentChanged)
  Q_PROPERTY(bool UpdateBarVisibility READ UpdateBarVisibility NOTIFY UpdateBarVisibilityChanged)
  Q_PROPERTY(bool UpdateWorking READ UpdateWorking NOTIFY UpdateWorkingChanged)
  Q_PROPERTY(bool UpdateRingVisibility READ UpdateRingVisibility NOTIFY UpdateRingVisibilityChanged)
  Q_PROPERTY(QString UpdateWorkingText READ UpdateWorkingText NOTIFY UpdateWorkingTextChanged)
  Q_PROPERTY(bool UpdateWorkingTextVisibility READ UpdateWorkingTextVisibility NOTIFY
                 UpdateWorkingTextVisibilityChanged)
  Q_PROPERTY(bool UpdatePrimaryVisibility READ UpdatePrimaryVisibility NOTIFY UpdatePrimaryVisibilityChanged)
  Q_PROPERTY(QString UpdateButton READ UpdateButton NOTIFY UpdateButtonChanged)
  Q_PROPERTY(bool UpdateButtonVisibility READ UpdateButtonVisibility NOTIFY UpdateButtonVisibilityChanged)

 public:
  static constexpr char Markup[] = "ms-appx:///UI/SettingsView.xaml";
  static constexpr char RecorderElement[] = "Recorder";
  static constexpr char KeycapsName[] = "Keycaps";
  static constexpr char PulseName[] = "Pulse";
  static constexpr std::chrono::seconds RefreshInterval{30};

  // Listens to the model at once; the refresh timer waits for the markup to load. model outlives the view.
  explicit SettingsView(AppModel& model);
  ~SettingsView() override;
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  AppModel& Model() const { return model_; }

  // The recorder's state; screenshot scenes set it and then call Changed.
  bool Recording() const { return recording_; }
  void SetRecording(bool value) { recording_ = value; }
  Core::Modifiers Held() const { return held_; }
  void SetHeld(Core::Modifiers value) { held_ = value; }
  const std::optional<Core::Shortcut>& Refused() const { return refused_; }
  void SetRefused(std::optional<Core::Shortcut> value) { refused_ = value; }
  const std::optional<std::string>& Note() const { return note_; }
  void SetNote(std::optional<std::string> value) { note_ = std::move(value); }
  Mossquill::NoteKind NoteKind() const { return noteKind_; }
  void SetNoteKind(Mossquill::NoteKind value) { noteKind_ = value; }
  const QString& ShownKeys() const { return shownKeys_; }
  bool IsLoaded() const { return loaded_; }
  bool RefreshRunning() const;

  // Refreshes everything the view shows.
  void Changed();
  // Rebuilds the keycaps when what they show changed (or none are shown).
  void ShowKeys();
  void StopRecording();
  // Tries a recorded combination through the model's action: why it was refused, or nothing.
  std::optional<std::string> Change(const Core::Shortcut& shortcut);
  // The reconnect pulse: runs while on.
  void Pulse(bool on);

  // A key went down or up while the recorder has focus: its virtual key and the modifiers held once the
  // event is through. False when the recorder is not listening (the key is not taken).
  bool KeyDown(std::int32_t virtualKey, Core::Modifiers held);
  bool KeyUp(Core::Modifiers held);

  // "Win", "Ctrl", "Alt", "Shift" for the set flags, in that order.
  static std::vector<std::string> ModifierNames(Core::Modifiers modifiers);
  // "just now", "5 minutes ago", "2 hours ago", "on 3 Dec": how long ago checked was, seen at now.
  static std::string Ago(const Core::DateTimeOffset& checked, const Core::DateTimeOffset& now);
  // "1 minute", "0 minutes", "2 hours".
  static std::string Plural(std::int64_t count, const std::string& unit);
  // The clock the up-to-date line reads; UTC now unless a test sets another.
  std::function<Core::DateTimeOffset()> Now;

  QString RecorderName() const;
  bool KeycapsVisibility() const;
  bool PromptVisibility() const;
  bool RecordingRingVisibility() const;
  bool RefusedRingVisibility() const;
  QString ShortcutNote() const;
  int ShortcutNoteKind() const;
  bool ShortcutNoteVisibility() const;
  QStringList Keycaps() const { return keycaps_; }
  bool Pulsing() const { return pulsing_; }

  bool StartupOn() const;
  bool StartupEnabled() const;
  QString StartupNote() const;
  int StartupNoteKind() const;
  bool StartupNoteVisibility() const;
  bool StartupFailedVisibility() const;

  bool ShowInTray() const;
  QString TrayNote() const;
  bool TrayNoteVisibility() const;

  bool Reconnecting() const;
  QString NotificationsLine() const;
  bool OnChipVisibility() const;
  bool TurningOn() const;
  bool TurningOnVisibility() const;
  bool ReconnectingVisibility() const;
  QString NotificationsWorking() const;
  bool NotificationsWorkingVisibility() const;
  QString NotificationsPrimary() const;
  bool NotificationsPrimaryVisibility() const;
  QString NotificationsSecondary() const;
  bool NotificationsSecondaryVisibility() const;

  QString NewVersion() const;
  QString VersionLine() const;
  QString UpdateLine() const;
  bool UpdatePlainVisibility() const;
  bool UpdateOkVisibility() const;
  bool UpdateFailedVisibility() const;
  double UpdatePercent() const;
  bool UpdateBarVisibility() const;
  bool UpdateWorking() const;
  bool UpdateRingVisibility() const;
  QString UpdateWorkingText() const;
  bool UpdateWorkingTextVisibility() const;
  bool UpdatePrimaryVisibility() const;
  QString UpdateButton() const;
  bool UpdateButtonVisibility() const;

  // Raised with an empty name on every refresh.
  Event<const QString&> PropertyChanged;

  // The markup's life: its root came into a window, or is going.
  Q_INVOKABLE void View_Loaded(QObject* root);
  Q_INVOKABLE void View_Unloaded();

  // The recorder's events; the key handlers take Qt's key, modifiers and the X key code and answer whether
  // they took the key.
  Q_INVOKABLE void Recorder_Click();
  Q_INVOKABLE void Recorder_LostFocus();
  Q_INVOKABLE bool Recorder_PreviewKeyDown(int key, int modifiers, quint32 nativeScanCode);
  Q_INVOKABLE bool Recorder_PreviewKeyUp(int key, int modifiers, quint32 nativeScanCode);

  Q_INVOKABLE void Startup_Toggled(bool on);
  Q_INVOKABLE void StartupTryAgain_Click();
  Q_INVOKABLE void StartupSettings_Click();
  Q_INVOKABLE void Tray_Toggled(bool on);
  Q_INVOKABLE void Quit_Click();
  Q_INVOKABLE void Notifications_Click();
  Q_INVOKABLE void SendTest_Click();
  Q_INVOKABLE void ChooseMail_Click();
  Q_INVOKABLE void Update_Click();

 Q_SIGNALS:
  void RecorderNameChanged();
  void KeycapsVisibilityChanged();
  void PromptVisibilityChanged();
  void RecordingRingVisibilityChanged();
  void RefusedRingVisibilityChanged();
  void ShortcutNoteChanged();
  void ShortcutNoteKindChanged();
  void ShortcutNoteVisibilityChanged();
  void KeycapsChanged();
  void PulsingChanged();
  void StartupOnChanged();
  void StartupEnabledChanged();
  void StartupNoteChanged();
  void StartupNoteKindChanged();
  void StartupNoteVisibilityChanged();
  void StartupFailedVisibilityChanged();
  void ShowInTrayChanged();
  void TrayNoteChanged();
  void TrayNoteVisibilityChanged();
  void NotificationsLineChanged();
  void OnChipVisibilityChanged();
  void TurningOnChanged();
  void TurningOnVisibilityChanged();
  void ReconnectingVisibilityChanged();
  void NotificationsWorkingChanged();
  void NotificationsWorkingVisibilityChanged();
  void NotificationsPrimaryChanged();
  void NotificationsPrimaryVisibilityChanged();
  void NotificationsSecondaryChanged();
  void NotificationsSecondaryVisibilityChanged();
  void VersionLineChanged();
  void UpdateLineChanged();
  void UpdatePlainVisibilityChanged();
  void UpdateOkVisibilityChanged();
  void UpdateFailedVisibilityChanged();
  void UpdatePercentChanged();
  void UpdateBarVisibilityChanged();
  void UpdateWorkingChanged();
  void UpdateRingVisibilityChanged();
  void UpdateWorkingTextChanged();
  void UpdateWorkingTextVisibilityChanged();
  void UpdatePrimaryVisibilityChanged();
  void UpdateButtonChanged();
  void UpdateButtonVisibilityChanged();

 private:
  void RaiseAll();
  QObject* Element(const QString& name) const;

  AppModel& model_;
  bool recording_ = false;
  Core::Modifiers held_ = Core::Modifiers::None;
  std::optional<Core::Shortcut> refused_;
  std::optional<std::string> note_;
  Mossquill::NoteKind noteKind_ = Mossquill::NoteKind::Info;
  QString shownKeys_;
  QStringList keycaps_;
  bool pulsing_ = false;
  bool loaded_ = false;
  QPointer<QObject> root_;
  std::unique_ptr<DispatcherQueueTimer> refresh_;
  Subscription modelListener_;
};

}  // namespace Mossquill
