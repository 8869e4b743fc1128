/*
 * Sets the notifier up against its registration and keeps the model's notification permission in
 * step with the notification centre. The constructor reports how registration went and installs a
 * click handler that posts each click to the UI queue. It then replays the clicks that arrived
 * earlier and reads the permission. Each queued click runs Respond only if the notifier's lifetime
 * watch is still live, and the destructor removes the handler again.
 */
#include "Notifications/Notifier.h"

#include <utility>

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/Windowing/Native.h"

namespace Mossquill {

std::string Notifier::Setting() { return registration_.Setting(); }

QCoro::Task<std::int32_t> Notifier::Listed() { return registration_.Listed(); }

void Notifier::OpenWindowsSettings() {
  // Not waited for: the settings program, if any, opens on its own time and the answer changes nothing.
  Tasks::Forget(Launcher::LaunchUriAsync("ms-settings:notifications"));
  Reporter::Shared().Step("notification settings opened");
}

// shown_ starts from the stored "shownNotices" setting.
Notifier::Notifier(AppModel& model, DispatcherQueue& queue, const Api& api,
                   NotifierRegistration& registration)
    : model_(model),
      queue_(queue),
      api_(api),
      registration_(registration),
      shown_(Core::ShownNotices::Load(Settings::Get(ShownKey))) {
  // A no-op until the composition root sets it, so an early "open" click does nothing.
  OpenLink = [](const Core::Uri&) {};
  // A registration error is reported as an error. Merely being unregistered is a warning that
  // records whether the process is elevated.
  if (const auto error = registration_.Error())
    Reporter::Shared().Error("notifications not registered", error);
  else if (!registration_.IsRegistered())
    Reporter::Shared().Warn("notifications not supported", nullptr, {{"elevated", Native::IsElevated()}});

  // The handler may outlive this object on a worker; it touches it only on the UI thread, while it lives.
  auto pending = registration_.TakeClicks([this, queue = &queue_, watch = lifetime_.Watch()](
                                              const AppNotificationActivatedEventArgs& activation) {
    queue->TryEnqueue([this, watch, activation] {
      if (watch) Tasks::Forget(Respond(activation));
    });
  });
  // Clicks that came before the handler are posted to the queue here, so they run only after the
  // constructor has returned.
  for (auto& activation : pending) Enqueue(std::move(activation));
  RefreshPermission();
}

Notifier::~Notifier() {
  lifetime_.End();
  // Removes the handler, so the registration stops calling into a destroyed notifier.
  registration_.TakeClicks(nullptr);
}

void Notifier::Enqueue(AppNotificationActivatedEventArgs activation) {
  queue_.TryEnqueue([this, watch = lifetime_.Watch(), activation = std::move(activation)] {
    if (watch) Tasks::Forget(Respond(activation));
  });
}

// Without registration the permission is Denied. A failed read leaves the model unchanged and is
// reported at failures 1, 10, 20 and so on; the next good read resets the count.
void Notifier::RefreshPermission() {
  auto permission = NotificationPermission::Denied;
  if (registration_.IsRegistered()) {
    try {
      if (registration_.Centre().Setting() == AppNotificationSetting::Enabled)
        permission = NotificationPermission::Allowed;
      settingFailures_ = 0;
    } catch (...) {
      ++settingFailures_;
      if (settingFailures_ == 1 || settingFailures_ % SettingReportEvery == 0)
        Reporter::Shared().Warn("notification setting not read", std::current_exception());
      return;
    }
  }
  const auto old = model_.NotificationPermission();
  // An unchanged permission does nothing. Only a change from Allowed to Denied is logged as a
  // step.
  if (permission == old) return;
  if (old == NotificationPermission::Allowed && permission == NotificationPermission::Denied)
    Reporter::Shared().Step("notifications turned off in windows");
  model_.SetNotificationPermission(permission);
}

std::chrono::system_clock::time_point Notifier::Now() const { return registration_.Now(); }

}  // namespace Mossquill
