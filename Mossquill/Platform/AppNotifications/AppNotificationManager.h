#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/Runtime/Event.h"

namespace Mossquill {

// The program's notification centre: it registers the program, holds what was shown until it is removed or
// expires (at most the newest MaxHeld, as the system's centre keeps per program), and hands clicks back as
// activations. Every shown notification is mirrored to the desktop's
// notification server when a session bus offers one (see DesktopNotifications).
// Any thread; one lock. Clicks are raised on a worker thread. Failures: Setting and the test faults raise;
// showing while unregistered or disabled leaves the id at 0.
class AppNotificationManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static AppNotificationManager& Default();
  static bool IsSupported();

  // The system's centre keeps this many of a program's notifications; a newer one pushes the oldest out.
  static constexpr std::size_t MaxHeld = 20;

  // Raised on a worker thread for every click on a shown notification or one of its buttons.
  Event<const AppNotificationActivatedEventArgs&> NotificationInvoked;

  void Register();
  void Register(std::string displayName, std::string iconUri);
  void Unregister();
  // Forgets every registration of the program and what it showed.
  void UnregisterAll();
  bool Registered() const;

  AppNotificationSetting Setting() const;

  // Takes the notification and gives it an id from 1 up; leaves the id at 0 when the program is not
  // registered or its notifications are not enabled. One with the same tag and group replaces the older one.
  void Show(AppNotification& notification);
  QCoro::Task<void> RemoveByGroupAsync(std::string group);
  QCoro::Task<void> RemoveAllAsync();
  // What the centre still holds for the program, oldest first; expired ones are gone.
  QCoro::Task<std::vector<AppNotification>> GetAllAsync();

  // The click that started this process, if it was started by one. Only a test sets it: a normal launch
  // never takes a notification's arguments from its command line or from another process.
  std::optional<AppNotificationActivatedEventArgs> LaunchActivation() const;

  // Answers a click on the notification of that id: its body (no button) or the button at that index, with
  // the text typed into its input boxes. A click on the body takes the notification away, as a clicked toast
  // goes. False for an id the centre no longer holds or a button it lacks.
  bool Activate(std::uint32_t id, std::optional<std::size_t> button,
                std::map<std::string, std::string> userInput = {});
  // Answers the user closing the notification of that id: the centre lets it go, so it is never shown
  // again. False for an id the centre no longer holds.
  bool Dismiss(std::uint32_t id);

  // A notification as the centre holds it, with its payload read back.
  struct Shown {
    AppNotification Notification;
    AppNotificationContent Content;
  };

  // Test seams.
  struct Registration {
    bool Registered = false;
    std::string DisplayName;
    std::string IconUri;
    int Registrations = 0;
    int Unregistrations = 0;
  };
  Registration Registrations() const;
  // Raised on the showing thread for each notification the centre took, once it holds it. Whoever needs
  // what was shown keeps it: the centre forgets what is gone.
  Event<const Shown&> NotificationShown;
  // What is still there (not removed, not expired), oldest first.
  std::vector<Shown> Current() const;
  std::optional<Shown> Find(std::uint32_t id) const;
  void SetSupported(bool supported);
  void SetSetting(AppNotificationSetting setting);
  // The next calls raise this error (null: no longer).
  void FailRegister(std::exception_ptr error);
  void FailSetting(std::exception_ptr error);
  void FailRemove(std::exception_ptr error);
  void FailUnregister(std::exception_ptr error);
  void UseLaunchActivation(std::optional<AppNotificationActivatedEventArgs> activation);
  void UseClock(Clock clock);
  // Back to a fresh process's centre: supported, unregistered, enabled, nothing shown, no faults, ids from 1.
  // Listeners of NotificationInvoked stay.
  void ResetForTests();

 private:
  AppNotificationManager();
  ~AppNotificationManager();
  std::chrono::system_clock::time_point Now() const;
  // Drops what expired; the ids of what went.
  std::vector<std::uint32_t> DropExpiredLocked();
  void Raise(AppNotificationActivatedEventArgs activation);

  mutable std::mutex lock_;
  bool supported_ = true;
  Registration registration_;
  AppNotificationSetting setting_ = AppNotificationSetting::Enabled;
  std::exception_ptr failRegister_, failSetting_, failRemove_, failUnregister_;
  std::optional<AppNotificationActivatedEventArgs> launch_;
  Clock clock_;
  std::uint32_t nextId_ = 1;
  std::vector<Shown> current_;
};

}  // namespace Mossquill
