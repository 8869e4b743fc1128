#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include "Notice.h"
#include "NotificationText.h"
#include "Notifications/NoticeTaker.h"
#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Lifetime.h"
#include "ShownNotices.h"
#include "Uri.h"

namespace Mossquill {

class Api;
class AppModel;
class DispatcherQueue;
class NotifierRegistration;

// Turns notices into the program's notifications and answers clicks on them: opening the conversation,
// replying from the notification, marking it done or read, unsubscribing.
// The half that lives before and after the one instance the composition root makes (registration, the clicks
// that come first) is NotifierRegistration. Clicks arrive on a platform worker and are handed to the UI
// thread; everything else runs on the UI thread. Nothing here raises into its callers but Build, Listed and
// ShowForCheck: failures are reported and, for a click, told to the user in a notification of its own.
class Notifier : public NoticeTaker {
 public:
  using OpenLinkHandler = std::function<void(const Core::Uri& link)>;
  // The value of an activation's argument; absent when it is missing or empty.
  using ArgumentReader = std::function<std::optional<std::string>(std::string_view key)>;

  static constexpr std::string_view ShownKey = "shownNotices";
  static constexpr std::int32_t CatchUpLimit = 5;
  static constexpr std::chrono::hours Expiry{24};
  static constexpr std::size_t GroupLength = 64;
  // A setting that cannot be read is reported at the 1st and every SettingReportEvery-th failure in a row,
  // so a lasting fault cannot flood the report queue.
  static constexpr std::int32_t SettingReportEvery = 10;

  static void OpenWindowsSettings();
  // The name of the centre's setting for the program, "NotRegistered" before registration.
  std::string Setting();
  // How many of the program's notifications the centre holds; -1 when not registered.
  QCoro::Task<std::int32_t> Listed();

  // UI thread: reports how registration went, takes over the clicks (the queued ones first) and reads the
  // permission.
  // api (for the replies and actions of clicks) and registration, made by the entry, outlive the notifier.
  Notifier(AppModel& model, DispatcherQueue& queue, const Api& api, NotifierRegistration& registration);
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void RefreshPermission() override;

  void Show(const Core::Notice& notice) override;
  void ShowMissed(const std::vector<Core::Notice>& notices) override;
  void ShowTest(std::optional<Core::Uri> uri, std::string_view kind) override;
  void Tell(std::string title, std::string body, std::optional<Core::Uri> uri) override;
  QCoro::Task<void> Post(Core::Notice::Mail mail);
  QCoro::Task<AppNotification> Build(Core::Notice::Mail mail);
  void Present(AppNotification& notification, std::string_view kind);
  QCoro::Task<void> Clear(std::string threadId);
  // Takes every notification away and ends the work of the session they belong to: a mail still being
  // built, an action or reply under way. Such work shows nothing and sends nothing more.
  void ClearAll() override;
  // Builds and presents a mail notification and gives its payload; the shown-notice memory stays as it is.
  QCoro::Task<std::string> ShowForCheck(Core::Notice::Mail mail);

  // An action or reply pressed while one of the same notification is under way sends nothing.
  QCoro::Task<void> Respond(AppNotificationActivatedEventArgs activation);
  QCoro::Task<void> Act(Core::NotificationText::Action action, ArgumentReader reader,
                        std::optional<Core::Uri> link);
  QCoro::Task<void> Reply(std::string text, ArgumentReader reader, std::optional<Core::Uri> link);

  // Opens an absolute link in the panel; the composition root sets it. Does nothing until then.
  OpenLinkHandler OpenLink;

  // The seven arguments a mail notification carries after "do", in order.
  static std::vector<std::pair<std::string, std::string>> MailArguments(const Core::Notice::Mail& mail);

 private:
  class Pressed;

  void Enqueue(AppNotificationActivatedEventArgs activation);
  // True, with a log line, when work of the session `session` resumes after that session ended.
  static bool Ended(const CancellationToken& session, std::string_view work);
  // A failure of a mail's action or reply; `kind` keeps one of each kind per mail, and a new one replaces it.
  void TellFailure(std::string_view kind, std::string_view message, std::pair<std::string, std::string> texts,
                   std::optional<Core::Uri> link);
  // Takes the mail's failure notices of those kinds away, since a later action on it went through.
  QCoro::Task<void> Succeeded(std::string message, std::vector<std::string_view> kinds);
  // The one "sign in first" notice; a new one replaces it.
  void TellSignIn(std::pair<std::string, std::string> texts);
  QCoro::Task<void> RemoveGroup(std::string group);
  void Remember(const std::vector<Core::Notice::Mail>& fresh);
  std::chrono::system_clock::time_point Now() const;

  AppModel& model_;
  DispatcherQueue& queue_;
  const Api& api_;
  NotifierRegistration& registration_;
  Core::ShownNotices shown_;
  std::int32_t settingFailures_ = 0;
  // Cancelled when the session ends; the work of the session holds a token of it.
  CancellationSource session_;
  // The notifications (business, thread, message) whose action or reply is under way.
  std::set<std::string> pressed_;
  Lifetime lifetime_;
};

}  // namespace Mossquill
