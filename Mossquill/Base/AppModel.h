#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/AppActions.h"
#include "Base/AppState.h"
#include "DateTime.h"
#include "Platform/Runtime/Event.h"
#include "Shortcut.h"

namespace Mossquill {

// The model's announced properties; NameOf gives the name each is announced by ("Page", "ShortcutText").
enum class AppProperty : std::int32_t {
  Page,
  FailureMessage,
  LoadError,
  Reloading,
  Online,
  NextRetry,
  WindowVisible,
  KeepOpen,
  NewMail,
  ShowInTray,
  Shortcut,
  ShortcutText,
  ShortcutTaken,
  NotificationPermission,
  Delivery,
  Startup,
  Update,
};
std::string_view NameOf(AppProperty property);

// The state that more than one component shows or reacts to. Every real change is announced by the
// property through PropertyChanged, synchronously on the setting thread (the UI thread).
class AppModel {
 public:
  // The display name of a virtual-key code on the current keyboard layout, or nothing.
  using KeyNamer = std::function<std::optional<std::string>(std::int32_t key)>;

  // Reads "keepOpen" and "showInTray" from the settings; announces nothing.
  AppModel();

  // The running application's model, created on first use.
  static AppModel& Shared();
  // A model of its own for drawing a staged state (screenshots): it starts from the defaults, reads no
  // setting, and its saved properties store nothing, so staging changes nothing the user keeps.
  static std::unique_ptr<AppModel> Staged();
  // "1.0 (28)": the configuration's version and build.
  static std::string VersionText();

  PageState Page() const { return page_; }
  void SetPage(PageState value);
  const std::optional<std::string>& FailureMessage() const { return failureMessage_; }
  void SetFailureMessage(std::optional<std::string> value);
  const std::optional<std::string>& LoadError() const { return loadError_; }
  void SetLoadError(std::optional<std::string> value);
  bool Reloading() const { return reloading_; }
  void SetReloading(bool value);
  bool Online() const { return online_; }
  void SetOnline(bool value);
  const std::optional<Core::DateTimeOffset>& NextRetry() const { return nextRetry_; }
  void SetNextRetry(std::optional<Core::DateTimeOffset> value);
  bool WindowVisible() const { return windowVisible_; }
  void SetWindowVisible(bool value);
  bool KeepOpen() const { return keepOpen_; }
  void SetKeepOpen(bool value);  // saved as "keepOpen"
  bool NewMail() const { return newMail_; }
  void SetNewMail(bool value);
  bool ShowInTray() const { return showInTray_; }
  void SetShowInTray(bool value);  // saved as "showInTray"
  const Core::Shortcut& Shortcut() const { return shortcut_; }
  void SetShortcut(const Core::Shortcut& value);  // also announces "ShortcutText"
  std::string ShortcutText() const;               // "Win+Ctrl+I"
  const std::optional<std::string>& ShortcutTaken() const { return shortcutTaken_; }
  void SetShortcutTaken(std::optional<std::string> value);
  const KeyNamer& KeyName() const { return keyName_; }
  void SetKeyName(KeyNamer value) { keyName_ = std::move(value); }  // not announced
  Mossquill::NotificationPermission NotificationPermission() const { return notificationPermission_; }
  void SetNotificationPermission(Mossquill::NotificationPermission value);
  Mossquill::Delivery Delivery() const { return delivery_; }
  void SetDelivery(Mossquill::Delivery value);
  StartupState Startup() const { return startup_; }
  void SetStartup(StartupState value);
  const UpdateState& Update() const { return update_; }
  void SetUpdate(UpdateState value);
  AppActions& Actions() { return actions_; }

  // Announces a change of the property.
  void Changed(AppProperty property);

  Event<AppProperty> PropertyChanged;

 protected:
  // The one setter rule: store and announce only a value that differs; true when it did.
  template <typename T>
  bool Set(T& field, T value, AppProperty property) {
    if (field == value) return false;
    field = std::move(value);
    Changed(property);
    return true;
  }

 private:
  struct Unsaved {};
  explicit AppModel(Unsaved);

  bool saves_ = true;
  PageState page_ = PageState::Loading;
  std::optional<std::string> failureMessage_;
  std::optional<std::string> loadError_;
  bool reloading_ = false;
  bool online_ = true;
  std::optional<Core::DateTimeOffset> nextRetry_;
  bool windowVisible_ = false;
  bool keepOpen_ = false;
  bool newMail_ = false;
  bool showInTray_ = true;
  Core::Shortcut shortcut_ = Core::Shortcut::Standard;
  std::optional<std::string> shortcutTaken_;
  KeyNamer keyName_;
  Mossquill::NotificationPermission notificationPermission_ = Mossquill::NotificationPermission::NotAsked;
  Mossquill::Delivery delivery_ = Mossquill::Delivery::SignedOut;
  StartupState startup_ = StartupState::Off;
  UpdateState update_;
  AppActions actions_;
};

}  // namespace Mossquill
