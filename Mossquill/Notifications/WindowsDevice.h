#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include "Bridge.h"
#include "Notice.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"
#include "Uri.h"

class QObject;

namespace Mossquill {

class Api;
class AppModel;
class DispatcherQueue;
class DispatcherQueueTimer;
class LiveConnection;
class NoticeTaker;
class WebViewCore;

// What the device registration reads beside the notifier; the composition root wires the cookie reader to
// the web controller's. An empty CookieHeaderAsync reads nothing.
struct WindowsDeviceHooks {
  // The service's Cookie header from the web view; nothing when it could not be read.
  std::function<QCoro::Task<std::optional<std::string>>()> CookieHeaderAsync;
  // The wall clock the wake rule reads; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// Makes this PC a delivery device for whoever is signed in to the panel's page and keeps the model's
// Delivery telling the truth about it: watches the session cookie, registers the device when a session
// begins or changes, runs one live connection for it, retries with the shared back-off, reconnects on wake
// and network return, and remembers when the service dropped the device elsewhere. UI thread only, apart
// from the network notice, which only posts a Nudge. Failures are reported and shown as Delivery, never
// raised; superseded registrations and session checks end quietly.
class WindowsDevice {
 public:
  static constexpr std::chrono::seconds TickInterval{30};
  static constexpr std::chrono::seconds WakeGap{90};
  static constexpr std::chrono::seconds SettleTime{1};
  static constexpr std::string_view DeviceIdKey = "windowsDeviceId";
  static constexpr std::string_view RemovedKey = "windowsDeviceRemoved";
  static constexpr std::string_view WelcomedKey = "notificationsWelcomed";

  // notices (the notifier) and api outlive the device.
  WindowsDevice(AppModel& model, NoticeTaker& notices, const Api& api, WindowsDeviceHooks hooks,
                DispatcherQueue& queue);
  ~WindowsDevice();
  WindowsDevice(const WindowsDevice&) = delete;
  WindowsDevice& operator=(const WindowsDevice&) = delete;

  // Follows the core's completed navigations, and checks the session once now.
  void Attach(WebViewCore& core);
  // Schedules a session check SettleTime after the last of a burst of calls; returns at once.
  void SessionMayHaveChanged();
  // The session check itself, under the source's cancellation.
  QCoro::Task<void> FollowSoon(std::shared_ptr<CancellationSource> source);
  // Registers the device after the delay, if any; returns at once.
  void TurnOn(std::optional<std::chrono::milliseconds> delay = std::nullopt);
  // Starts the live connection for the registered device.
  void Start(const std::string& deviceId);
  // Reconnects or retries now.
  void Nudge();
  // Clears the removed mark and checks the session again whatever the cookie says; returns at once.
  void TurnBackOn();
  // Asks the service for a test push; failures are told to the user.
  QCoro::Task<void> SendTest();
  // The notification state for the page.
  Core::NotificationsState State() const;

  // Test seams: the current live connection (null without one) and the registration's failures in a row.
  LiveConnection* Connection() const { return connection_.get(); }
  std::int32_t RegistrationFailures() const { return failures_; }

 private:
  using Source = std::shared_ptr<CancellationSource>;

  void Tick();
  QCoro::Task<void> Register(Source source, std::optional<std::chrono::milliseconds> delay);
  void Gone(LiveConnection* connection, bool signedOut);
  // Lets go of the current connection without destroying it under its own event.
  void Retire();
  std::chrono::system_clock::time_point Now() const;

  AppModel& model_;
  NoticeTaker& notices_;
  const Api& api_;
  WindowsDeviceHooks hooks_;
  DispatcherQueue& queue_;
  std::unique_ptr<DispatcherQueueTimer> timer_;
  std::chrono::system_clock::time_point lastTick_;
  std::unique_ptr<LiveConnection> connection_;
  std::vector<std::unique_ptr<LiveConnection>> retired_;
  std::vector<Subscription> listening_;  // to the current connection
  Source registration_;
  Source check_;
  std::optional<std::string> session_;
  bool sessionSeen_ = false;
  std::int32_t failures_ = 0;
  std::uint64_t networkSubscription_ = 0;
  std::unique_ptr<QObject> navigations_;  // the context of the core's navigation connection
  Lifetime lifetime_;
};

}  // namespace Mossquill
