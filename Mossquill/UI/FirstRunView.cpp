/*
 * View model for the welcome window, reading everything from the shared model. The keycaps are
 * built once in the constructor and rebuilt only when the model's shortcut changes. Any model
 * change raises every property, so the permission line and the three mutually exclusive
 * visibilities follow the permission state. The buttons go through the model's actions, each
 * skipped when the model has none.
 */
#include "UI/FirstRunView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <exception>
#include <optional>
#include <string>

#include "Base/AppModel.h"
#include "Base/OutsideLinks.h"
#include "Base/Reporter.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/SlotGuard.h"
#include "UI/WindowStyle.h"

namespace Mossquill {

namespace {

QUrl ProgramIcon() {
  const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/AppIcon.png");
  // A missing icon file gives an empty URL.
  return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

}  // namespace

FirstRunView::FirstRunView(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), icon_(ProgramIcon()) {
  // Built here so the keycaps are already there when the markup first reads them.
  ShowKeys();
  // The subscription is held in modelListener_ and ends with the view, so a destroyed view is
  // never called back.
  modelListener_ = model_.PropertyChanged.Add([this](AppProperty property) {
    if (property == AppProperty::Shortcut) ShowKeys();
    // The empty name stands for every property, so any model change, shortcut or not, refreshes
    // the line and all three visibilities.
    RaisePropertyChanged(QString());
  });
}

FirstRunView::~FirstRunView() = default;

WindowView FirstRunView::View() {
  return {Markup::Resolve(MarkupAddress), this};
}

QString FirstRunView::NotificationsLine() const {
  switch (model_.NotificationPermission()) {
    case NotificationPermission::Allowed:
      return QStringLiteral("On. New mail will show up here.");
    case NotificationPermission::Denied:
      return QStringLiteral("Off for Mossquill in Windows Settings, so new mail doesn’t show here.");
    // Covers NotAsked and any other permission value.
    default:
      return QStringLiteral("Get new mail as it arrives, and reply from the notification.");
  }
}

// For each permission state exactly one of this, AskVisibility and DeniedVisibility is true.
bool FirstRunView::OnVisibility() const {
  return model_.NotificationPermission() == NotificationPermission::Allowed;
}

bool FirstRunView::AskVisibility() const {
  return model_.NotificationPermission() == NotificationPermission::NotAsked;
}

bool FirstRunView::DeniedVisibility() const {
  return model_.NotificationPermission() == NotificationPermission::Denied;
}

void FirstRunView::ShowKeys() {
  const Core::Shortcut& shortcut = model_.Shortcut();
  std::optional<std::string> name;
  // Without a KeyName function the name stays empty and Parts gets nullopt.
  if (const auto& keyName = model_.KeyName()) name = keyName(shortcut.Key);
  keys_.clear();
  for (const auto& part : Core::Shortcut::Parts(shortcut, name)) keys_ << QString::fromStdString(part);
  Q_EMIT KeysChanged();
}

void FirstRunView::RaisePropertyChanged(const QString& name) {
  // An empty name matches every property; "OnVisibility" matches only its own.
  const auto is = [&](const char* property) { return name.isEmpty() || name == QLatin1String(property); };
  if (is("NotificationsLine")) Q_EMIT NotificationsLineChanged();
  if (is("OnVisibility")) Q_EMIT OnVisibilityChanged();
  if (is("AskVisibility")) Q_EMIT AskVisibilityChanged();
  if (is("DeniedVisibility")) Q_EMIT DeniedVisibilityChanged();
  PropertyChanged.Raise(name);
}

void FirstRunView::Notifications_Click() {
  SlotGuard::Run([this] {
    AppActions& actions = model_.Actions();
    // Denied can only be undone in the system's settings; NotAsked and Allowed both ask to turn
    // notifications on.
    if (model_.NotificationPermission() == NotificationPermission::Denied) {
      if (actions.OpenNotificationSettings) actions.OpenNotificationSettings();
    } else if (actions.TurnOnNotifications) {
      actions.TurnOnNotifications();
    }
  });
}

void FirstRunView::Open_Click() {
  SlotGuard::Run([this] {
    Reporter::Shared().Step("first run: open mossquill");
    // The window closes even when the model has no ShowPanel action.
    if (auto& show = model_.Actions().ShowPanel) show();
    WindowStyle::Close(this);
  });
}

void FirstRunView::Taskbar_Click() {
  SlotGuard::Run(
      [] { OutsideLinks::Open(TaskbarSettings, "TaskbarSettings", "first run: taskbar settings opened"); });
}

}  // namespace Mossquill
