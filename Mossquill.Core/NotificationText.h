#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "Notice.h"

namespace Mossquill::Core {

// Every text the program's notifications show, and the notification buttons.
class NotificationText {
 public:
  NotificationText() = delete;

  enum class Action { Reply = 0, Done = 1, Read = 2, Unsubscribe = 3 };

  // The three lines of a mail notification.
  struct MailText {
    std::string Title;
    std::string Subject;
    std::string Body;

    bool operator==(const MailText&) const = default;
    std::string ToString() const;
  };

  static constexpr std::string_view TestTitle = "Mossquill";
  static constexpr std::string_view TestBody = "Notifications are on. New mail will show up here.";
  // The title of whatever the service refused because nobody is signed in.
  static constexpr std::string_view SignInTitle = "Sign in to Mossquill first";

  // White space runs become one blank and the ends go; a longer text is cut to maxLength UTF-16 units, the
  // last of them "…".
  static std::string Cut(std::optional<std::string_view> text, int maxLength);

  static MailText Mail(std::optional<std::string_view> name, std::optional<std::string_view> address,
                       std::optional<std::string_view> business, std::optional<std::string_view> subject,
                       std::optional<std::string_view> preview);
  static MailText Mail(const Notice::Mail& mail);

  // Title and body of the one notification that sums up missed mail; names newest first.
  static std::pair<std::string, std::string> CatchUpText(int count, std::span<const std::string> names);

  static std::string Title(Action action);  // button title
  static std::string Name(Action action);   // argument name
  static std::optional<Action> FromName(std::optional<std::string_view> name);
  // The buttons beside the reply box.
  static std::array<Action, 2> Buttons(bool canUnsubscribe);

  // Title and body telling that an action on a notification failed.
  static std::pair<std::string, std::string> Failed(Action action, std::optional<std::string_view> subject);
  static std::pair<std::string, std::string> ReplyFailed(std::optional<std::string_view> who);
  // A reply that failed before it was kept as a draft: the body holds what was typed, cut like a preview.
  static std::pair<std::string, std::string> ReplyNotSaved(std::optional<std::string_view> who,
                                                           std::string_view reply);
  // Title and body telling that the service refused an action as signed out, so only signing in helps. A
  // reply that was not kept in a draft gives its typed text back.
  static std::pair<std::string, std::string> SignedOut(Action action, std::optional<std::string_view> subject,
                                                       std::optional<std::string_view> unsavedReply);
};

}  // namespace Mossquill::Core
