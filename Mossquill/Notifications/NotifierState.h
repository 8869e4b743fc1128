#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AppNotification.h"
#include "Platform/Event.h"

namespace Mossquill {

// The notifier's process-wide state: made at first use, before the one instance and the UI exist, and
// shared with the click handler on the platform's worker threads. One lock.
struct NotifierState {
  using Handler = std::function<void(const AppNotificationActivatedEventArgs&)>;

  static NotifierState& Get();

  std::mutex Lock;
  bool Registered = false;
  std::deque<AppNotificationActivatedEventArgs> Pending;
  Handler Activation;
  std::exception_ptr RegistrationError;
  std::optional<std::string> LaunchArgument;
  std::chrono::system_clock::time_point Started{};
  std::function<std::chrono::system_clock::time_point()> Clock;
  Mossquill::Subscription Clicks;  // the click handler on the centre

  bool IsRegistered() {
    std::lock_guard guard(Lock);
    return Registered;
  }
};

}  // namespace Mossquill
