#include "Notifications/Notifier.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <utility>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "Notifications/NotifierState.h"
#include "Platform/AppNotificationManager.h"
#include "Platform/DispatcherQueue.h"
#include "Platform/Launcher.h"
#include "Platform/Native.h"
#include "Platform/Tasks.h"

namespace Mossquill {

namespace {

// The program's icon for the centre: "Assets/AppIcon.png" beside the program.
std::string IconUri() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto icon = (error ? std::filesystem::path() : program.parent_path()) / "Assets" / "AppIcon.png";
  return QUrl::fromLocalFile(QString::fromStdString(icon.string()))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

// The last part of the error's kind: "FormatError", "runtime_error".
std::string ShortKind(std::exception_ptr error) {
  const auto kind = Core::Describe(std::move(error)).Kind;
  const auto colon = kind.rfind("::");
  return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

void OnClick(const AppNotificationActivatedEventArgs& activation) {
  auto& state = NotifierState::Get();
  NotifierState::Handler handler;
  {
    std::lock_guard guard(state.Lock);
    const auto now = state.Clock ? state.Clock() : std::chrono::system_clock::now();
    // The launch click is queued already; the platform may raise it once more as an event.
    if (state.LaunchArgument && activation.Argument == *state.LaunchArgument &&
        now - state.Started < Notifier::RepeatWindow)
      return;
    if (!state.Activation) {
      state.Pending.push_back(activation);
      return;
    }
    handler = state.Activation;
  }
  handler(activation);
}

}  // namespace

NotifierState& NotifierState::Get() {
  // Never destroyed: workers may still raise clicks while the process ends.
  static auto* state = new NotifierState();
  return *state;
}

std::chrono::system_clock::time_point Notifier::Now() {
  auto& state = NotifierState::Get();
  std::lock_guard guard(state.Lock);
  return state.Clock ? state.Clock() : std::chrono::system_clock::now();
}

void Notifier::Begin() {
  auto& state = NotifierState::Get();
  try {
    const auto started = Now();
    {
      std::lock_guard guard(state.Lock);
      state.Started = started;
      state.LaunchArgument.reset();
    }
    if (!AppNotificationManager::IsSupported()) return;
    auto& centre = AppNotificationManager::Default();
    // Subscribed before registering, so no click falls between the two.
    {
      std::lock_guard guard(state.Lock);
      if (!state.Clicks) state.Clicks = centre.NotificationInvoked.Add(&OnClick);
    }
    if (Config::Packaged())
      centre.Register();
    else
      centre.Register("Mossquill", IconUri());
    std::lock_guard guard(state.Lock);
    state.Registered = true;
    if (auto launch = centre.LaunchActivation()) {
      state.LaunchArgument = launch->Argument;
      state.Pending.push_back(std::move(*launch));
    }
  } catch (...) {
    std::lock_guard guard(state.Lock);
    state.RegistrationError = std::current_exception();
  }
}

void Notifier::End() {
  if (!NotifierState::Get().IsRegistered()) return;
  try {
    AppNotificationManager::Default().Unregister();
  } catch (const std::exception& error) {
    Log::Warn(std::string("notifications not unregistered: ") + error.what());
  }
}

void Notifier::UnregisterAll() {
  try {
    if (AppNotificationManager::IsSupported()) AppNotificationManager::Default().UnregisterAll();
  } catch (const std::exception& error) {
    Log::Warn(std::string("notifications not unregistered: ") + error.what());
  }
}

std::string Notifier::Setting() {
  if (!NotifierState::Get().IsRegistered()) return "NotRegistered";
  try {
    return std::string(NameOf(AppNotificationManager::Default().Setting()));
  } catch (...) {
    return ShortKind(std::current_exception());
  }
}

void Notifier::OpenWindowsSettings() {
  // Not waited for: the settings program, if any, opens on its own time and the answer changes nothing.
  Tasks::Forget(Launcher::LaunchUriAsync("ms-settings:notifications"));
  Reporter::Shared().Step("notification settings opened");
}

Notifier::Notifier(AppModel& model, DispatcherQueue& queue, const Api& api)
    : model_(model), queue_(queue), api_(api), shown_(Core::ShownNotices::Load(Settings::Get(ShownKey))) {
  OpenLink = [](const Core::Uri&) {};
  auto& state = NotifierState::Get();
  std::exception_ptr error;
  bool registered = false;
  {
    std::lock_guard guard(state.Lock);
    error = state.RegistrationError;
    registered = state.Registered;
  }
  if (error)
    Reporter::Shared().Error("notifications not registered", error);
  else if (!registered)
    Reporter::Shared().Warn("notifications not supported", nullptr, {{"elevated", Native::IsElevated()}});

  std::deque<AppNotificationActivatedEventArgs> pending;
  {
    // Installed and drained under one lock: a click in between lands in the queue or in the handler,
    // never in neither.
    std::lock_guard guard(state.Lock);
    const auto watch = lifetime_.Watch();
    // The handler may outlive this object on a worker; it touches it only on the UI thread, while it lives.
    state.Activation = [this, queue = &queue_, watch](const AppNotificationActivatedEventArgs& activation) {
      queue->TryEnqueue([this, watch, activation] {
        if (watch) Tasks::Forget(Respond(activation));
      });
    };
    pending.swap(state.Pending);
  }
  for (auto& activation : pending) Enqueue(std::move(activation));
  RefreshPermission();
}

Notifier::~Notifier() {
  lifetime_.End();
  auto& state = NotifierState::Get();
  std::lock_guard guard(state.Lock);
  state.Activation = nullptr;
}

void Notifier::Enqueue(AppNotificationActivatedEventArgs activation) {
  queue_.TryEnqueue([this, watch = lifetime_.Watch(), activation = std::move(activation)] {
    if (watch) Tasks::Forget(Respond(activation));
  });
}

void Notifier::RefreshPermission() {
  auto permission = NotificationPermission::Denied;
  if (NotifierState::Get().IsRegistered()) {
    try {
      if (AppNotificationManager::Default().Setting() == AppNotificationSetting::Enabled)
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
  if (permission == old) return;
  if (old == NotificationPermission::Allowed && permission == NotificationPermission::Denied)
    Reporter::Shared().Step("notifications turned off in windows");
  model_.SetNotificationPermission(permission);
}

QCoro::Task<std::int32_t> Notifier::Listed() {
  if (!NotifierState::Get().IsRegistered()) co_return -1;
  auto listing = AppNotificationManager::Default().GetAllAsync();
  const auto all = co_await std::move(listing);
  co_return static_cast<std::int32_t>(all.size());
}

void Notifier::UseClock(Clock clock) {
  auto& state = NotifierState::Get();
  std::lock_guard guard(state.Lock);
  state.Clock = std::move(clock);
}

void Notifier::ResetForTests() {
  auto& state = NotifierState::Get();
  std::lock_guard guard(state.Lock);
  state.Clicks.Reset();
  state.Registered = false;
  state.Pending.clear();
  state.Activation = nullptr;
  state.RegistrationError = nullptr;
  state.LaunchArgument.reset();
  state.Started = {};
  state.Clock = {};
}

}  // namespace Mossquill
