#include "Base/AppModel.h"

#include "Base/Config.h"
#include "Base/Settings.h"

namespace Mossquill {

AppModel::AppModel() {
  online_ = true;
  keepOpen_ = Settings::GetBool("keepOpen", false);
  shortcut_ = Core::Shortcut::Standard;
  showInTray_ = Settings::GetBool("showInTray", true);
  update_ = UpdateState{};
}

AppModel::AppModel(Unsaved) : saves_(false) {}

std::unique_ptr<AppModel> AppModel::Staged() {
  return std::unique_ptr<AppModel>(new AppModel(Unsaved{}));
}

AppModel& AppModel::Shared() {
  // Lives for the whole process; never destroyed, so no late component finds it gone.
  static AppModel* shared = new AppModel();
  return *shared;
}

std::string AppModel::VersionText() {
  return Config::Version() + " (" + Config::Build() + ")";
}

void AppModel::Changed(const QString& name) {
  PropertyChanged.Raise(name);
}

void AppModel::SetPage(PageState value) {
  Set(page_, value, "Page");
}
void AppModel::SetFailureMessage(std::optional<std::string> value) {
  Set(failureMessage_, std::move(value), "FailureMessage");
}
void AppModel::SetLoadError(std::optional<std::string> value) {
  Set(loadError_, std::move(value), "LoadError");
}
void AppModel::SetReloading(bool value) {
  Set(reloading_, value, "Reloading");
}
void AppModel::SetOnline(bool value) {
  Set(online_, value, "Online");
}
void AppModel::SetNextRetry(std::optional<Core::DateTimeOffset> value) {
  Set(nextRetry_, value, "NextRetry");
}
void AppModel::SetWindowVisible(bool value) {
  Set(windowVisible_, value, "WindowVisible");
}

void AppModel::SetKeepOpen(bool value) {
  if (Set(keepOpen_, value, "KeepOpen") && saves_) Settings::SetBool("keepOpen", value);
}

void AppModel::SetNewMail(bool value) {
  Set(newMail_, value, "NewMail");
}

void AppModel::SetShowInTray(bool value) {
  if (Set(showInTray_, value, "ShowInTray") && saves_) Settings::SetBool("showInTray", value);
}

void AppModel::SetShortcut(const Core::Shortcut& value) {
  if (Set(shortcut_, value, "Shortcut")) Changed(QStringLiteral("ShortcutText"));
}

std::string AppModel::ShortcutText() const {
  return Core::Shortcut::Label(shortcut_, keyName_ ? keyName_(shortcut_.Key) : std::nullopt);
}

void AppModel::SetShortcutTaken(std::optional<std::string> value) {
  Set(shortcutTaken_, std::move(value), "ShortcutTaken");
}
void AppModel::SetNotificationPermission(Mossquill::NotificationPermission value) {
  Set(notificationPermission_, value, "NotificationPermission");
}
void AppModel::SetDelivery(Mossquill::Delivery value) {
  Set(delivery_, value, "Delivery");
}
void AppModel::SetStartup(StartupState value) {
  Set(startup_, value, "Startup");
}
void AppModel::SetUpdate(UpdateState value) {
  Set(update_, std::move(value), "Update");
}

}  // namespace Mossquill
