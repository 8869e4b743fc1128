#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>
#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/Runtime/Event.h"

namespace Mossquill {

class AppNotificationManager;

// The notifier's half that lives before and after the one instance: registration with the notification
// centre, the click that launched the process, and clicks that arrive before the instance takes them over.
// The entry makes it before the UI exists and hands it to the composition root. Clicks arrive on the
// centre's workers; everything else runs on the UI thread.
class NotifierRegistration {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Handler = std::function<void(const AppNotificationActivatedEventArgs&)>;

  // A click within this long of the start that repeats the launch click is the same click.
  static constexpr std::chrono::seconds RepeatWindow{10};

  // centre outlives this.
  explicit NotifierRegistration(AppNotificationManager& centre);
  ~NotifierRegistration();
  NotifierRegistration(const NotifierRegistration&) = delete;
  NotifierRegistration& operator=(const NotifierRegistration&) = delete;

  // Before the UI starts, in every mode: registers with the centre and keeps the click that launched the
  // process. Never raises; an error is kept for the instance to report.
  void Begin();
  void End();
  void UnregisterAll();
  bool IsRegistered() const;
  // The error Begin kept, if any.
  std::exception_ptr Error() const;
  // The name of the centre's setting for the program, "NotRegistered" before registration.
  std::string Setting();
  // How many of the program's notifications the centre holds; -1 when not registered.
  QCoro::Task<std::int32_t> Listed();
  AppNotificationManager& Centre() const { return centre_; }

  // The instance takes the clicks over: later ones go to the handler, and the ones kept so far are given
  // back, in one step so no click falls between. An empty handler hands them back to the queue.
  std::deque<AppNotificationActivatedEventArgs> TakeClicks(Handler handler);

  std::chrono::system_clock::time_point Now() const;
  // Test seam: the clock of the repeated-click window and of expiry (empty: the system's).
  void UseClock(Clock clock);

 private:
  struct State;

  AppNotificationManager& centre_;
  // Shared with the click listener, which a centre worker may still be running as this ends.
  std::shared_ptr<State> state_;
  Subscription clicks_;
};

}  // namespace Mossquill
