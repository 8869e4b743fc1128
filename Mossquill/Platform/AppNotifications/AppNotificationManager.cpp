/*
 * Keeps the program's notification centre as one list of shown notifications, plus registration,
 * setting, clock and test-fault state, all guarded by a single mutex, and mirrors changes to the
 * desktop through DesktopNotifications. Methods that change the list edit current_ under lock_,
 * collect the ids that left, and only call DesktopNotifications after the lock is released. Expiry
 * is lazy: Show, GetAllAsync and Activate drop expired entries, while Current only filters them
 * out. Clicks return through Activate, which builds the activation under the lock and raises
 * NotificationInvoked on a thread-pool worker.
 */
#include "Platform/AppNotifications/AppNotificationManager.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

namespace {

// Removes every entry matching pred in place, keeping the order of the rest. Returns the removed
// ids in their former order, ready for DesktopNotifications::Removed.
template <typename Pred>
std::vector<std::uint32_t> Erase(std::vector<AppNotificationManager::Shown>& list, Pred pred) {
  std::vector<std::uint32_t> ids;
  std::erase_if(list, [&](const AppNotificationManager::Shown& shown) {
    if (!pred(shown)) return false;
    ids.push_back(shown.Notification.Id);
    return true;
  });
  return ids;
}

}  // namespace

AppNotificationManager::AppNotificationManager() = default;
AppNotificationManager::~AppNotificationManager() = default;

AppNotificationManager& AppNotificationManager::Default() {
  // Never destroyed: clicks may still be raised on workers while the process ends.
  static auto* manager = new AppNotificationManager();
  return *manager;
}

bool AppNotificationManager::IsSupported() {
  auto& manager = Default();
  std::lock_guard guard(manager.lock_);
  return manager.supported_;
}

void AppNotificationManager::Register() {
  std::lock_guard guard(lock_);
  // A set fault is thrown on every call until it is cleared with null. It throws before anything
  // changes, so the counters record only calls that went through.
  if (failRegister_) std::rethrow_exception(failRegister_);
  registration_.Registered = true;
  ++registration_.Registrations;
}

void AppNotificationManager::Register(std::string displayName, std::string iconUri) {
  std::lock_guard guard(lock_);
  if (failRegister_) std::rethrow_exception(failRegister_);
  registration_.Registered = true;
  registration_.DisplayName = std::move(displayName);
  registration_.IconUri = std::move(iconUri);
  ++registration_.Registrations;
}

void AppNotificationManager::Unregister() {
  std::lock_guard guard(lock_);
  if (failUnregister_) std::rethrow_exception(failUnregister_);
  registration_.Registered = false;
  ++registration_.Unregistrations;
}

void AppNotificationManager::UnregisterAll() {
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard guard(lock_);
    if (failUnregister_) std::rethrow_exception(failUnregister_);
    registration_.Registered = false;
    registration_.DisplayName.clear();
    registration_.IconUri.clear();
    ++registration_.Unregistrations;
    // Dropping the registration also drops everything shown; the ids go to the desktop only after
    // the lock is released.
    removed = Erase(current_, [](const Shown&) { return true; });
  }
  DesktopNotifications::Removed(std::move(removed));
}

bool AppNotificationManager::Registered() const {
  std::lock_guard guard(lock_);
  return registration_.Registered;
}

AppNotificationSetting AppNotificationManager::Setting() const {
  std::lock_guard guard(lock_);
  if (failSetting_) std::rethrow_exception(failSetting_);
  // The fault check comes first, so a set fault is thrown even on an unsupported platform;
  // otherwise an unsupported platform reports Unsupported whatever setting_ holds.
  return supported_ ? setting_ : AppNotificationSetting::Unsupported;
}

std::chrono::system_clock::time_point AppNotificationManager::Now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::vector<std::uint32_t> AppNotificationManager::DropExpiredLocked() {
  const auto now = Now();
  return Erase(current_, [&](const Shown& shown) {
    // An expiration equal to now counts as expired; Current keeps only those strictly later, so
    // the two agree.
    return shown.Notification.Expiration && *shown.Notification.Expiration <= now;
  });
}

void AppNotificationManager::Show(AppNotification& notification) {
  // Read before the lock: a payload the builder did not make is refused whole.
  auto content = AppNotificationContent::Parse(notification.Payload);
  std::vector<std::uint32_t> replaced, gone;
  {
    std::lock_guard guard(lock_);
    // Cleared first, so a refused show leaves 0 even on an object that an earlier Show gave an id.
    notification.Id = 0;
    if (!supported_ || !registration_.Registered || setting_ != AppNotificationSetting::Enabled) return;
    // An id is used up only by an accepted show; refusals return above before nextId_ moves.
    notification.Id = nextId_++;
    gone = DropExpiredLocked();
    // Only a non-empty tag replaces, and only when the group matches too, so the same tag in two
    // groups is held twice.
    if (!notification.Tag.empty()) {
      replaced = Erase(current_, [&](const Shown& shown) {
        return shown.Notification.Tag == notification.Tag && shown.Notification.Group == notification.Group;
      });
    }
    // Expired and replaced entries are gone by this point and do not count. Example: with MaxHeld
    // 20 and 20 held, 20 - 20 + 1 = 1, so the single oldest goes and the push makes 20 again.
    if (current_.size() >= MaxHeld) {
      const auto oldest = current_.begin() + static_cast<std::ptrdiff_t>(current_.size() - MaxHeld + 1);
      for (auto it = current_.begin(); it != oldest; ++it) gone.push_back(it->Notification.Id);
      current_.erase(current_.begin(), oldest);
    }
    // Appending keeps current_ oldest first, which the trimming from the front relies on.
    current_.push_back({notification, content});
  }
  // Dropped ids are closed before the new show; replaced ids travel with Shown so the mirror can
  // reuse their desktop id.
  DesktopNotifications::Removed(std::move(gone));
  DesktopNotifications::Shown(notification.Id, content, notification.SuppressDisplay, std::move(replaced));
  // Raised after the lock is released, so a handler may call back into the manager without
  // deadlocking on the non-recursive mutex.
  NotificationShown.Raise(Shown{notification, std::move(content)});
}

QCoro::Task<void> AppNotificationManager::RemoveByGroupAsync(std::string group) {
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard guard(lock_);
    if (failRemove_) std::rethrow_exception(failRemove_);
    // Groups are compared exactly, so an empty group removes every notification shown without one.
    removed = Erase(current_, [&](const Shown& shown) { return shown.Notification.Group == group; });
  }
  DesktopNotifications::Removed(std::move(removed));
  co_return;
}

QCoro::Task<void> AppNotificationManager::RemoveAllAsync() {
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard guard(lock_);
    if (failRemove_) std::rethrow_exception(failRemove_);
    removed = Erase(current_, [](const Shown&) { return true; });
  }
  DesktopNotifications::Removed(std::move(removed));
  co_return;
}

QCoro::Task<std::vector<AppNotification>> AppNotificationManager::GetAllAsync() {
  std::vector<AppNotification> all;
  std::vector<std::uint32_t> gone;
  {
    std::lock_guard guard(lock_);
    // Expired entries are dropped and closed on the desktop first; the copies keep current_'s
    // oldest-first order.
    gone = DropExpiredLocked();
    for (const auto& shown : current_) all.push_back(shown.Notification);
  }
  DesktopNotifications::Removed(std::move(gone));
  co_return all;
}

std::optional<AppNotificationActivatedEventArgs> AppNotificationManager::LaunchActivation() const {
  std::lock_guard guard(lock_);
  return launch_;
}

bool AppNotificationManager::Activate(std::uint32_t id, std::optional<std::size_t> button,
                                      std::map<std::string, std::string> userInput) {
  std::optional<AppNotificationActivatedEventArgs> activation;
  std::vector<std::uint32_t> gone;
  {
    std::lock_guard guard(lock_);
    gone = DropExpiredLocked();
    const auto found = std::find_if(current_.begin(), current_.end(),
                                    [&](const Shown& shown) { return shown.Notification.Id == id; });
    // Expired entries were dropped just above, so a click on one returns false, like an unknown id
    // or a button index past the parsed Buttons.
    if (found != current_.end() && (!button || *button < found->Content.Buttons.size())) {
      const auto& content = found->Content;
      activation.emplace();
      // A button click carries that button's arguments, for example Buttons[1].Arguments for index
      // 1; a body click carries the notification's own.
      activation->Argument = button ? content.Buttons[*button].Arguments : content.Arguments;
      // Only the notification's own input boxes are handed back.
      for (auto& [key, value] : userInput) {
        const bool known = std::any_of(content.Inputs.begin(), content.Inputs.end(),
                                       [&](const auto& input) { return input.Id == key; });
        // Typed text is moved out of userInput; keys that match no input id are dropped.
        if (known) activation->UserInput.emplace(key, std::move(value));
      }
      // The body opens what the notification is about; nothing is left to answer on it.
      if (!button) {
        gone.push_back(id);
        // found is still valid because nothing was erased since find_if. A button click leaves the
        // notification held.
        current_.erase(found);
      }
    }
  }
  DesktopNotifications::Removed(std::move(gone));
  if (!activation) return false;
  // Decoding happens outside the lock.
  activation->Arguments = AppNotificationArguments::Decode(activation->Argument);
  // Returns before any handler has run.
  Raise(std::move(*activation));
  return true;
}

bool AppNotificationManager::Dismiss(std::uint32_t id) {
  std::vector<std::uint32_t> gone;
  {
    std::lock_guard guard(lock_);
    gone = Erase(current_, [&](const Shown& shown) { return shown.Notification.Id == id; });
  }
  // Read before gone is moved away.
  const bool held = !gone.empty();
  DesktopNotifications::Removed(std::move(gone));
  return held;
}

void AppNotificationManager::Raise(AppNotificationActivatedEventArgs activation) {
  // Captures this; Default's instance is never destroyed, so a worker started late still has a
  // valid pointer. Handler exceptions go to Faults instead of escaping the pool thread.
  QThreadPool::globalInstance()->start([this, activation = std::move(activation)] {
    try {
      NotificationInvoked.Raise(activation);
    } catch (...) {
      Faults::UnobservedTaskError(std::current_exception());
    }
  });
}

AppNotificationManager::Registration AppNotificationManager::Registrations() const {
  std::lock_guard guard(lock_);
  return registration_;
}

std::vector<AppNotificationManager::Shown> AppNotificationManager::Current() const {
  std::lock_guard guard(lock_);
  // Filters without erasing, so a hidden expired entry still counts toward MaxHeld until a later
  // Show, GetAllAsync or Activate drops it.
  const auto now = Now();
  std::vector<Shown> current;
  for (const auto& shown : current_)
    if (!shown.Notification.Expiration || *shown.Notification.Expiration > now) current.push_back(shown);
  return current;
}

std::optional<AppNotificationManager::Shown> AppNotificationManager::Find(std::uint32_t id) const {
  // Searches a filtered copy from Current, so an expired id is not found; the lock is taken only
  // inside Current.
  for (auto& shown : Current())
    if (shown.Notification.Id == id) return shown;
  return std::nullopt;
}

void AppNotificationManager::SetSupported(bool supported) {
  std::lock_guard guard(lock_);
  supported_ = supported;
}

void AppNotificationManager::SetSetting(AppNotificationSetting setting) {
  std::lock_guard guard(lock_);
  setting_ = setting;
}

void AppNotificationManager::FailRegister(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  failRegister_ = std::move(error);
}

void AppNotificationManager::FailSetting(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  failSetting_ = std::move(error);
}

void AppNotificationManager::FailRemove(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  failRemove_ = std::move(error);
}

void AppNotificationManager::FailUnregister(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  failUnregister_ = std::move(error);
}

void AppNotificationManager::UseLaunchActivation(
    std::optional<AppNotificationActivatedEventArgs> activation) {
  std::lock_guard guard(lock_);
  launch_ = std::move(activation);
}

void AppNotificationManager::UseClock(Clock clock) {
  std::lock_guard guard(lock_);
  clock_ = std::move(clock);
}

void AppNotificationManager::ResetForTests() {
  std::vector<std::uint32_t> removed;
  {
    std::lock_guard guard(lock_);
    removed = Erase(current_, [](const Shown&) { return true; });
  }
  // Ids start again from 1: the desktop must not keep the old ones under them.
  DesktopNotifications::Removed(std::move(removed));
  std::lock_guard guard(lock_);
  supported_ = true;
  // Also zeroes the Registrations and Unregistrations counters.
  registration_ = {};
  setting_ = AppNotificationSetting::Enabled;
  // Clears every fault, so the next calls go through normally.
  failRegister_ = failSetting_ = failRemove_ = failUnregister_ = nullptr;
  launch_.reset();
  clock_ = {};
  nextId_ = 1;
  current_.clear();
}

}  // namespace Mossquill
