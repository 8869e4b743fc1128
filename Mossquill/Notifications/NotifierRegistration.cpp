/*
 * Registers the program with the notification centre and holds clicks until an owner takes them
 * over. All mutable data sits in one State behind one mutex, and it is held by a shared_ptr that
 * the click listener also holds, so a listener still running on a centre worker keeps it alive.
 * Begin records its start, subscribes to clicks, registers, marks Registered and queues the launch
 * click; any error is stored, never thrown. Clicks wait in Pending until TakeClicks installs a
 * handler and hands the queue back. End, Setting and Listed answer as unregistered until Begin
 * succeeds.
 */
#include "Notifications/NotifierRegistration.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Errors.h"
#include "Platform/AppNotifications/AppNotificationManager.h"

namespace Mossquill {

struct NotifierRegistration::State {
  mutable std::mutex Lock;
  bool Registered = false;
  // Clicks kept while no handler is set; TakeClicks swaps them out when it is given one.
  std::deque<AppNotificationActivatedEventArgs> Pending;
  Handler Activation;
  std::exception_ptr Error;
  // Argument of the click that launched the process, so its repeat as an event can be recognised.
  std::optional<std::string> LaunchArgument;
  // Set by each Begin; the repeat window is measured from here.
  std::chrono::system_clock::time_point Started{};
  Clock Time;

  std::chrono::system_clock::time_point Now() const {
    // An empty clock falls back to the system clock.
    return Time ? Time() : std::chrono::system_clock::now();
  }
};

namespace {

// The program's icon for the centre: "Assets/AppIcon.png" beside the program.
std::string IconUri() {
  std::error_code error;
  // On error the directory is empty, so the icon path becomes the relative "Assets/AppIcon.png".
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto icon = (error ? std::filesystem::path() : program.parent_path()) / "Assets" / "AppIcon.png";
  return QUrl::fromLocalFile(QString::fromStdString(icon.string()))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

// The last part of the error's kind: "FormatError", "runtime_error".
std::string ShortKind(std::exception_ptr error) {
  const auto kind = Core::Describe(std::move(error)).Kind;
  // For example, "Core::FormatError" gives "FormatError"; a kind with no "::" is returned whole.
  const auto colon = kind.rfind("::");
  return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

}  // namespace

NotifierRegistration::NotifierRegistration(AppNotificationManager& centre)
    : centre_(centre), state_(std::make_shared<State>()) {}

NotifierRegistration::~NotifierRegistration() = default;

std::chrono::system_clock::time_point NotifierRegistration::Now() const {
  std::lock_guard guard(state_->Lock);
  return state_->Now();
}

void NotifierRegistration::UseClock(Clock clock) {
  std::lock_guard guard(state_->Lock);
  state_->Time = std::move(clock);
}

void NotifierRegistration::Begin() {
  try {
    {
      std::lock_guard guard(state_->Lock);
      state_->Started = state_->Now();
      // Cleared so a second Begin does not drop clicks that repeat an earlier launch.
      state_->LaunchArgument.reset();
    }
    // Without support, Registered stays false, and every member that checks IsRegistered acts as
    // unregistered.
    if (!AppNotificationManager::IsSupported()) return;
    // Subscribed before registering, so no click falls between the two.
    if (!clicks_) {
      // Captures the shared State, not this, so the listener never reaches into a destroyed
      // object.
      auto click = [state = state_](const AppNotificationActivatedEventArgs& activation) {
        Handler handler;
        {
          std::lock_guard guard(state->Lock);
          // The launch click is queued already; the platform may raise it once more as an event.
          if (state->LaunchArgument && activation.Argument == *state->LaunchArgument &&
              state->Now() - state->Started < RepeatWindow)
            return;
          if (!state->Activation) {
            state->Pending.push_back(activation);
            return;
          }
          // The handler is copied under the lock and called outside it, because std::mutex is not
          // recursive and a handler that calls back into this object would deadlock.
          handler = state->Activation;
        }
        handler(activation);
      };
      // Subscribing only once keeps a repeated Begin from adding a second listener.
      clicks_ = centre_.NotificationInvoked.Add(std::move(click));
    }
    if (Config::Packaged())
      centre_.Register();
    else
      centre_.Register("Mossquill", IconUri());
    std::lock_guard guard(state_->Lock);
    // Reached only if Register returned, so a throwing Register leaves Registered false.
    state_->Registered = true;
    if (auto launch = centre_.LaunchActivation()) {
      state_->LaunchArgument = launch->Argument;
      state_->Pending.push_back(std::move(*launch));
    }
  } catch (...) {
    std::lock_guard guard(state_->Lock);
    // Any exception is kept for Error() instead of leaving Begin.
    state_->Error = std::current_exception();
  }
}

void NotifierRegistration::End() {
  if (!IsRegistered()) return;
  try {
    centre_.Unregister();
  } catch (const std::exception& error) {
    Log::Warn(std::string("notifications not unregistered: ") + error.what());
  }
}

void NotifierRegistration::UnregisterAll() {
  try {
    if (AppNotificationManager::IsSupported()) centre_.UnregisterAll();
  } catch (const std::exception& error) {
    Log::Warn(std::string("notifications not unregistered: ") + error.what());
  }
}

bool NotifierRegistration::IsRegistered() const {
  std::lock_guard guard(state_->Lock);
  return state_->Registered;
}

std::exception_ptr NotifierRegistration::Error() const {
  std::lock_guard guard(state_->Lock);
  return state_->Error;
}

std::string NotifierRegistration::Setting() {
  if (!IsRegistered()) return "NotRegistered";
  try {
    return std::string(NameOf(centre_.Setting()));
  } catch (...) {
    // A failing query yields the error's short kind, such as "runtime_error", in place of a
    // setting name.
    return ShortKind(std::current_exception());
  }
}

QCoro::Task<std::int32_t> NotifierRegistration::Listed() {
  if (!IsRegistered()) co_return -1;
  auto listing = centre_.GetAllAsync();
  const auto all = co_await std::move(listing);
  co_return static_cast<std::int32_t>(all.size());
}

std::deque<AppNotificationActivatedEventArgs> NotifierRegistration::TakeClicks(Handler handler) {
  std::deque<AppNotificationActivatedEventArgs> pending;
  std::lock_guard guard(state_->Lock);
  state_->Activation = std::move(handler);
  // An empty handler leaves Pending untouched and returns an empty deque, so later clicks keep
  // queueing.
  if (state_->Activation) pending.swap(state_->Pending);
  return pending;
}

}  // namespace Mossquill
