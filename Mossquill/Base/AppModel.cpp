/*
 * Holds the shared UI state and announces each real change by its property. Each setter goes
 * through Set, which stores and raises PropertyChanged only when the value differs. Two setters
 * also write their value to the settings, but only in a model that saves. Shared is the
 * process-wide model; Staged gives a separate model that reads and writes no settings.
 */
#include "Base/AppModel.h"

#include "Base/Config.h"
#include "Base/Settings.h"

namespace Mossquill {

// Gives the fixed announcement name for each member.
std::string_view NameOf(AppProperty property) {
  switch (property) {
    case AppProperty::Page:
      return "Page";
    case AppProperty::FailureMessage:
      return "FailureMessage";
    case AppProperty::LoadError:
      return "LoadError";
    case AppProperty::Reloading:
      return "Reloading";
    case AppProperty::Online:
      return "Online";
    case AppProperty::NextRetry:
      return "NextRetry";
    case AppProperty::WindowVisible:
      return "WindowVisible";
    case AppProperty::KeepOpen:
      return "KeepOpen";
    case AppProperty::NewMail:
      return "NewMail";
    case AppProperty::ShowInTray:
      return "ShowInTray";
    case AppProperty::Shortcut:
      return "Shortcut";
    case AppProperty::ShortcutText:
      return "ShortcutText";
    case AppProperty::ShortcutTaken:
      return "ShortcutTaken";
    case AppProperty::NotificationPermission:
      return "NotificationPermission";
    case AppProperty::Delivery:
      return "Delivery";
    case AppProperty::Startup:
      return "Startup";
    case AppProperty::Update:
      return "Update";
  }
  // Reached only for a number outside the enumeration, which gets an empty name.
  return "";
}

// Only keepOpen and showInTray come from the settings; every other field keeps its declared
// default.
AppModel::AppModel() {
  online_ = true;
  keepOpen_ = Settings::GetBool("keepOpen", false);
  shortcut_ = Core::Shortcut::Standard;
  showInTray_ = Settings::GetBool("showInTray", true);
  update_ = UpdateState{};
}

// Reads no setting, and clears saves_ so the two saved setters only store and announce.
AppModel::AppModel(Unsaved) : saves_(false) {}

// Uses new directly because the Unsaved constructor is private and std::make_unique cannot reach
// it.
std::unique_ptr<AppModel> AppModel::Staged() {
  return std::unique_ptr<AppModel>(new AppModel(Unsaved{}));
}

// The model is leaked on purpose, so it is never destroyed before a component that still uses it.
AppModel& AppModel::Shared() {
  // Lives for the whole process; never destroyed, so no late component finds it gone.
  static AppModel* shared = new AppModel();
  return *shared;
}

std::string AppModel::VersionText() {
  return Config::Version() + " (" + Config::Build() + ")";
}

// Raises synchronously, so listeners run before the setter returns.
void AppModel::Changed(AppProperty property) {
  PropertyChanged.Raise(property);
}

void AppModel::SetPage(PageState value) {
  Set(page_, value, AppProperty::Page);
}
void AppModel::SetFailureMessage(std::optional<std::string> value) {
  Set(failureMessage_, std::move(value), AppProperty::FailureMessage);
}
void AppModel::SetLoadError(std::optional<std::string> value) {
  Set(loadError_, std::move(value), AppProperty::LoadError);
}
void AppModel::SetReloading(bool value) {
  Set(reloading_, value, AppProperty::Reloading);
}
void AppModel::SetOnline(bool value) {
  Set(online_, value, AppProperty::Online);
}
void AppModel::SetNextRetry(std::optional<Core::DateTimeOffset> value) {
  Set(nextRetry_, value, AppProperty::NextRetry);
}
void AppModel::SetWindowVisible(bool value) {
  Set(windowVisible_, value, AppProperty::WindowVisible);
}

// Saves only on a real change in a saving model, so setting the same value writes nothing.
void AppModel::SetKeepOpen(bool value) {
  if (Set(keepOpen_, value, AppProperty::KeepOpen) && saves_) Settings::SetBool("keepOpen", value);
}

void AppModel::SetNewMail(bool value) {
  Set(newMail_, value, AppProperty::NewMail);
}

void AppModel::SetShowInTray(bool value) {
  if (Set(showInTray_, value, AppProperty::ShowInTray) && saves_) Settings::SetBool("showInTray", value);
}

// ShortcutText is derived from the shortcut, so it is announced only after the shortcut has
// changed.
void AppModel::SetShortcut(const Core::Shortcut& value) {
  if (Set(shortcut_, value, AppProperty::Shortcut)) Changed(AppProperty::ShortcutText);
}

// With no key namer set, Label gets nothing for the key name.
std::string AppModel::ShortcutText() const {
  return Core::Shortcut::Label(shortcut_, keyName_ ? keyName_(shortcut_.Key) : std::nullopt);
}

void AppModel::SetShortcutTaken(std::optional<std::string> value) {
  Set(shortcutTaken_, std::move(value), AppProperty::ShortcutTaken);
}
void AppModel::SetNotificationPermission(Mossquill::NotificationPermission value) {
  Set(notificationPermission_, value, AppProperty::NotificationPermission);
}
void AppModel::SetDelivery(Mossquill::Delivery value) {
  Set(delivery_, value, AppProperty::Delivery);
}
void AppModel::SetStartup(StartupState value) {
  Set(startup_, value, AppProperty::Startup);
}
void AppModel::SetUpdate(UpdateState value) {
  Set(update_, std::move(value), AppProperty::Update);
}

}  // namespace Mossquill
