/*
 * Keeps this PC's notification device registered with the server and a live connection running for
 * the current signed-in session. A timer tick, network availability and completed web navigations
 * all lead to SessionMayHaveChanged. After a settle delay it reads the cookie, and when the
 * session differs it clears notices, cancels registration, stops the connection, then marks the
 * state SignedOut or Removed or calls TurnOn. TurnOn runs Register, which posts to the server with
 * back-off retries, stores the device id and calls Start to open a LiveConnection that feeds the
 * notice taker and the delivery state. Each async step holds a CancellationSource and a lifetime
 * watch, so a superseded or destroyed run ends without touching state.
 */
#include "Notifications/WindowsDevice.h"

#include <QObject>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "NotificationText.h"
#include "Notifications/Api.h"
#include "Notifications/LiveConnection.h"
#include "Notifications/NoticeTaker.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/WebView/WebViewCore.h"
#include "ReportError.h"
#include "Retry.h"
#include "SessionCookie.h"

namespace Mossquill {

namespace {

using std::chrono::milliseconds;

milliseconds Ms(Core::Ticks ticks) {
  // Rounded up so a short wait never becomes zero, for example 1.2 ms gives 2 ms.
  return std::chrono::ceil<milliseconds>(ticks);
}

// NotAsked, and any value the switch does not name, give "notAsked".
std::string_view PermissionWord(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::Allowed:
      return "allowed";
    case NotificationPermission::Denied:
      return "denied";
    case NotificationPermission::NotAsked:
      break;
  }
  return "notAsked";
}

std::string_view DeliveryWord(Delivery delivery) {
  switch (delivery) {
    case Delivery::Starting:
      return "starting";
    case Delivery::On:
      return "on";
    case Delivery::Waiting:
      return "waiting";
    case Delivery::Removed:
      return "removed";
    case Delivery::SignedOut:
      break;
  }
  return "signedOut";
}

}  // namespace

WindowsDevice::WindowsDevice(AppModel& model, NoticeTaker& notices, const Api& api, WindowsDeviceHooks hooks,
                             DispatcherQueue& queue)
    : model_(model), notices_(notices), api_(api), hooks_(std::move(hooks)), queue_(queue), lastTick_(Now()) {
  // The notice comes on whatever thread the system raises it; only the UI thread touches the device.
  networkSubscription_ = NetworkAvailability::Subscribe([this, watch = lifetime_.Watch()](bool available) {
    if (!available) return;
    // Hops to the UI thread; the watch stops a late notice from reaching a destroyed device.
    queue_.TryEnqueue([this, watch] {
      if (watch) Nudge();
    });
  });
  timer_ = queue_.CreateTimer();
  timer_->SetInterval(TickInterval);
  // Each tick checks for a wake, refreshes permission and checks the session.
  timer_->OnTick([this] { Tick(); });
  timer_->Start();
}

WindowsDevice::~WindowsDevice() {
  // Ended first, so queued lambdas and coroutines resuming later see the watch expire and stop.
  lifetime_.End();
  NetworkAvailability::Unsubscribe(networkSubscription_);
  timer_.reset();
  navigations_.reset();
  // Pending checks and registrations are cancelled so they end quietly.
  if (check_) check_->Cancel();
  if (registration_) registration_->Cancel();
  listening_.clear();
  connection_.reset();
}

std::chrono::system_clock::time_point WindowsDevice::Now() const {
  return hooks_.Now ? hooks_.Now() : std::chrono::system_clock::now();
}

void WindowsDevice::Tick() {
  const auto now = Now();
  // A gap between ticks larger than WakeGap means the machine was asleep, so the connection is
  // nudged at once.
  if (now - lastTick_ > WakeGap) {
    Log::Info("notifications: the PC woke");
    Nudge();
  }
  lastTick_ = now;
  notices_.RefreshPermission();
  // Checking on every tick notices a sign-out even when no navigation happens.
  SessionMayHaveChanged();
}

void WindowsDevice::Attach(WebViewCore& core) {
  // A fresh context object replaces the old one, and Qt drops the old connection when its context
  // object is destroyed, so only the newest core is followed.
  navigations_ = std::make_unique<QObject>();
  QObject::connect(&core, &WebViewCore::NavigationCompleted, navigations_.get(),
                   [this](const WebViewNavigationCompletedArgs&) { SessionMayHaveChanged(); });
  SessionMayHaveChanged();
}

void WindowsDevice::SessionMayHaveChanged() {
  // A newer check cancels the older one, so a burst of navigations within SettleTime leads to a
  // single cookie read.
  if (check_) check_->Cancel();
  check_ = std::make_shared<CancellationSource>();
  Tasks::Forget(FollowSoon(check_));
}

QCoro::Task<void> WindowsDevice::FollowSoon(Source source) {
  const LifetimeWatch watch = lifetime_.Watch();
  const CancellationToken token = source->Token();
  try {
    auto settling = Delay(Ms(SettleTime), token);
    co_await std::move(settling);
  } catch (const OperationCanceledError&) {
    // Only this check's own cancellation ends quietly; any other cancellation is rethrown.
    if (token.IsCancellationRequested()) co_return;
    throw;
  }
  if (!watch || token.IsCancellationRequested()) co_return;
  std::optional<std::string> header;
  if (hooks_.CookieHeaderAsync) {
    auto reading = hooks_.CookieHeaderAsync();
    header = co_await std::move(reading);
  }
  if (!watch || token.IsCancellationRequested()) co_return;
  // A cookie read that failed or timed out says nothing about the session: a passing fault must not look
  // like a sign-out.
  if (!header) co_return;
  auto session = Core::SessionCookie::From(*header);
  // The same session as last time needs nothing further.
  if (sessionSeen_ && session == session_) co_return;
  // The first check only learns the session. After that, what is on the desktop belongs to a session that
  // ended: it would show the old account's mail and act with the new one's.
  const bool changed = sessionSeen_;
  session_ = std::move(session);
  sessionSeen_ = true;
  if (changed) notices_.ClearAll();
  if (registration_) registration_->Cancel();
  registration_.reset();
  // A fresh session starts its retry back-off from zero.
  failures_ = 0;
  if (connection_) {
    connection_->Stop();
    Retire();
  }
  if (!session_) {
    model_.SetDelivery(Delivery::SignedOut);
  } else if (Settings::GetBool(RemovedKey, false)) {
    model_.SetDelivery(Delivery::Removed);
  } else {
    TurnOn();
  }
}

void WindowsDevice::TurnOn(std::optional<milliseconds> delay) {
  if (registration_) registration_->Cancel();
  // Each TurnOn cancels the previous registration and gives the new one its own source.
  registration_ = std::make_shared<CancellationSource>();
  Tasks::Forget(Register(registration_, delay));
}

QCoro::Task<void> WindowsDevice::Register(Source source, std::optional<milliseconds> delay) {
  const LifetimeWatch watch = lifetime_.Watch();
  const CancellationToken token = source->Token();
  std::exception_ptr failed;
  bool signedOut = false;
  try {
    if (delay) {
      auto waiting = Delay(*delay, token);
      co_await std::move(waiting);
      if (!watch) co_return;
    }
    model_.SetDelivery(Delivery::Starting);
    const std::string body = Api::Body({{"install", Config::Install()}});
    auto calling = api_.Call("POST", Api::RegisterPath(), body, token);
    const std::string answer = co_await std::move(calling);
    if (!watch) co_return;
    const auto id = Api::Read(answer, {"device", "id"});
    if (!id) throw Core::InvalidDataError("no device id");
    // Cancelled during the call: the answer belongs to a superseded registration, so it starts
    // nothing.
    if (token.IsCancellationRequested()) co_return;
    failures_ = 0;
    Settings::Set(DeviceIdKey, *id);
    Start(*id);
    // The welcome test shows once, and only when permission is Allowed; WelcomedKey remembers it.
    if (!Settings::GetBool(WelcomedKey, false) &&
        model_.NotificationPermission() == NotificationPermission::Allowed) {
      Settings::SetBool(WelcomedKey, true);
      notices_.ShowTest(std::nullopt, "welcome");
    }
    Reporter::Shared().Step("windows device turned on");
  } catch (const ApiFailure& failure) {
    if (failure.SignedOut()) {
      // A signed-out answer is final and is not retried.
      signedOut = true;
    } else {
      failed = std::current_exception();
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (!watch) co_return;
  // A registration that a newer one or a session change superseded ends quietly, whatever it met: it must
  // not touch the state or the retries of the one that replaced it.
  if (token.IsCancellationRequested()) co_return;
  if (signedOut) {
    model_.SetDelivery(Delivery::SignedOut);
    co_return;
  }
  if (!failed) co_return;
  ++failures_;
  model_.SetDelivery(Delivery::Waiting);
  // Failures 1, 10, 20 and so on are reported; 2 to 9 stay silent.
  if (failures_ == 1 || failures_ % 10 == 0)
    Reporter::Shared().Warn("windows device not turned on", failed, {{"failures", failures_}});
  // The retry goes through TurnOn, so a session change can cancel it like any other registration.
  TurnOn(Ms(Core::Retry::Delay(failures_)));
}

void WindowsDevice::Start(const std::string& deviceId) {
  // A connection left from before would go on running unseen.
  if (connection_) {
    connection_->Stop();
    Retire();
  }
  connection_ = std::make_unique<LiveConnection>(deviceId, api_);
  LiveConnection* connection = connection_.get();
  listening_.clear();
  listening_.push_back(connection->NoticeArrived.Add([this, deviceId](const Core::Notice& notice) {
    // Notices addressed to another device are dropped.
    if (notice.IsFor(deviceId)) notices_.Show(notice);
  }));
  listening_.push_back(
      connection->Missed.Add([this](const std::vector<Core::Notice>& list) { notices_.ShowMissed(list); }));
  listening_.push_back(connection->StateChanged.Add([this, connection](LiveState state) {
    // Events from a connection that has since been replaced are ignored.
    if (connection != connection_.get()) return;
    switch (state) {
      case LiveState::Connecting:
        // A ticket renewal stays On.
        if (model_.Delivery() != Delivery::On) model_.SetDelivery(Delivery::Starting);
        break;
      case LiveState::Live:
        model_.SetDelivery(Delivery::On);
        break;
      case LiveState::Waiting:
        model_.SetDelivery(Delivery::Waiting);
        break;
      case LiveState::Off:
        break;
    }
  }));
  listening_.push_back(
      connection->Gone.Add([this, connection](bool signedOut) { Gone(connection, signedOut); }));
  if (!connection->Running()) {
    // Connect is started only when the connection is not already running.
    connection->SetRunning(true);
    connection->Connect();
  }
}

void WindowsDevice::Gone(LiveConnection* connection, bool signedOut) {
  // A replaced connection going away changes nothing.
  if (connection != connection_.get()) return;
  Retire();
  if (signedOut) {
    model_.SetDelivery(Delivery::SignedOut);
    return;
  }
  // Remembered in settings, so SessionMayHaveChanged keeps the device off until TurnBackOn.
  Settings::SetBool(RemovedKey, true);
  model_.SetDelivery(Delivery::Removed);
  Reporter::Shared().Step("windows device removed elsewhere");
}

void WindowsDevice::Retire() {
  // A retired connection has nothing more to tell.
  listening_.clear();
  // connection_ is left empty, so Nudge takes the TurnOn path.
  retired_.push_back(std::move(connection_));
  // The connection may be raising the event that retired it; it goes once that has returned.
  queue_.TryEnqueue([this, watch = lifetime_.Watch()] {
    // Frees retired connections on a later turn of the queue, after their handlers have returned.
    if (watch) retired_.clear();
  });
}

void WindowsDevice::Nudge() {
  if (connection_) {
    if (connection_->Running()) {
      // A running connection gets its failure count reset and reconnects now instead of waiting
      // out its back-off.
      connection_->SetFailures(0);
      connection_->Connect();
    }
    return;
  }
  // With no connection, a retry is made now only if registration has failed before.
  if (failures_ > 0) TurnOn();
}

void WindowsDevice::TurnBackOn() {
  Settings::SetBool(RemovedKey, false);
  session_.reset();
  // Forgetting the session makes the next check count as the first, so it does not clear notices,
  // and with RemovedKey now false it turns delivery on.
  sessionSeen_ = false;
  Reporter::Shared().Step("windows device turned back on");
  SessionMayHaveChanged();
}

QCoro::Task<void> WindowsDevice::SendTest() {
  const LifetimeWatch watch = lifetime_.Watch();
  std::exception_ptr failed;
  bool signedOut = false;
  try {
    const auto id = Settings::Get(DeviceIdKey);
    // Without a stored device id the body is an empty JSON object.
    const std::string body = id ? Api::Body({{"deviceId", *id}}) : std::string("{}");
    auto calling = api_.Call("POST", Api::TestPath(), body);
    co_await std::move(calling);
    Reporter::Shared().Step("test notification asked");
  } catch (const ApiFailure& failure) {
    if (failure.SignedOut()) {
      signedOut = true;
    } else {
      failed = std::current_exception();
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (!watch) co_return;
  if (signedOut) {
    // Signed out: the user is told to sign in, and the link opens the start page.
    notices_.Tell(std::string(Core::NotificationText::SignInTitle), "Then the test comes here.",
                  Config::Start());
  } else if (failed) {
    Reporter::Shared().Warn("test notification failed", failed);
    notices_.Tell("The test notification didn't go", Core::ReportError::From(failed).Message, std::nullopt);
  }
}

Core::NotificationsState WindowsDevice::State() const {
  Core::NotificationsState state;
  state.Permission = std::string(PermissionWord(model_.NotificationPermission()));
  state.Delivery = std::string(DeliveryWord(model_.Delivery()));
  // The device id is left out while signed out.
  if (model_.Delivery() != Delivery::SignedOut) state.DeviceId = Settings::Get(DeviceIdKey);
  state.Version = Config::Version();
  return state;
}

}  // namespace Mossquill
