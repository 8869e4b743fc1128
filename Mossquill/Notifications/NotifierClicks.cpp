#include <utility>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "ReplyHtml.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::NotificationText;

Notifier::ArgumentReader ReaderOf(std::map<std::string, std::string> arguments) {
  // An empty value counts as absent: an empty id would make a path with an empty segment.
  return [arguments = std::move(arguments)](std::string_view key) -> std::optional<std::string> {
    const auto found = arguments.find(std::string(key));
    if (found == arguments.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

// Retrying cannot help a call the service refused for want of a session: the user must sign in first.
bool SignedOut(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiFailure& failure) {
    return failure.SignedOut();
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<void> Notifier::Respond(AppNotificationActivatedEventArgs activation) {
  const auto watch = lifetime_.Watch();
  const auto reader = ReaderOf(activation.Arguments);
  std::optional<Core::Uri> link;
  if (const auto url = reader("url")) link = Core::Uri::TryParse(*url);
  const std::string action = reader("do").value_or("open");
  try {
    if (action == "reply") {
      const auto typed = activation.UserInput.find("reply");
      auto replying =
          Reply(typed == activation.UserInput.end() ? std::string() : typed->second, reader, link);
      co_await std::move(replying);
    } else if (action == "done" || action == "read" || action == "unsubscribe") {
      auto acting = Act(*NotificationText::FromName(action), reader, link);
      co_await std::move(acting);
    } else {
      if (!watch) co_return;
      OpenLink(link.value_or(Config::Start()));
      Reporter::Shared().Step("notification opened");
    }
  } catch (...) {
    Reporter::Shared().Error("notification click failed", std::current_exception(), {{"do", action}});
  }
}

QCoro::Task<void> Notifier::Act(NotificationText::Action action, ArgumentReader reader,
                                std::optional<Core::Uri> link) {
  const auto watch = lifetime_.Watch();
  const auto business = reader("b");
  const auto thread = reader("t");
  const auto message = reader("m");
  if (!business || !thread || !message) co_return;
  const auto name = NotificationText::Name(action);
  try {
    auto sending = api_.Call(
        "POST", Api::ActionPath(*business, *thread),
        Api::Body({{"action", name},
                   {"messageId", *message},
                   {"through", action == NotificationText::Action::Read ? reader("at") : std::nullopt}}));
    co_await std::move(sending);
    if (!watch) co_return;
    if (action != NotificationText::Action::Unsubscribe) {
      auto clearing = Clear(*thread);
      co_await std::move(clearing);
    }
    Reporter::Shared().Step("notification action", {{"action", name}});
  } catch (...) {
    Reporter::Shared().Warn("notification action failed", std::current_exception(), {{"action", name}});
    if (!watch) co_return;
    if (SignedOut(std::current_exception())) {
      auto [title, body] = NotificationText::SignedOut(action, reader("subject"), std::nullopt);
      Tell(std::move(title), std::move(body), Config::Start());
    } else {
      auto [title, body] = NotificationText::Failed(action, reader("subject"));
      Tell(std::move(title), std::move(body), link);
    }
  }
}

QCoro::Task<void> Notifier::Reply(std::string text, ArgumentReader reader, std::optional<Core::Uri> link) {
  const auto watch = lifetime_.Watch();
  // The reply goes on when the notifier ends meanwhile (the program quits): it keeps its own client.
  const Api api = api_;
  const std::string trimmed(Core::Text::Trim(text));
  if (trimmed.empty()) co_return;
  const auto business = reader("b");
  const auto message = reader("m");
  if (!business || !message) co_return;
  // Whether the typed text is kept in a draft on the service: the failure notification tells which.
  bool saved = false;
  try {
    auto creating =
        api.Call("POST", Api::DraftsPath(*business), Api::Body({{"mode", "reply"}, {"parentId", *message}}));
    const auto answer = co_await std::move(creating);
    const auto draft = Api::Read(answer, {"draft", "id"});
    if (!draft || draft->empty()) throw Core::InvalidDataError("no draft id");
    const auto markup = Api::Read(answer, {"draft", "html"}).value_or("");
    auto filling = api.Call("PATCH", Api::DraftPath(*business, *draft),
                            Api::Body({{"html", Core::ReplyHtml::Compose(trimmed, markup)}}));
    co_await std::move(filling);
    saved = true;
    auto sending = api.Call("POST", Api::SendPath(*business, *draft), "{}");
    co_await std::move(sending);
    if (!watch) co_return;
    if (const auto thread = reader("t")) {
      auto clearing = Clear(*thread);
      co_await std::move(clearing);
    }
    Reporter::Shared().Step("notification reply sent");
  } catch (...) {
    Reporter::Shared().Warn("notification reply failed", std::current_exception());
    if (!watch) co_return;
    if (SignedOut(std::current_exception())) {
      auto [title, body] =
          NotificationText::SignedOut(NotificationText::Action::Reply, std::nullopt,
                                      saved ? std::nullopt : std::optional<std::string_view>(trimmed));
      Tell(std::move(title), std::move(body), Config::Start());
    } else {
      auto [title, body] = saved ? NotificationText::ReplyFailed(reader("who"))
                                 : NotificationText::ReplyNotSaved(reader("who"), trimmed);
      Tell(std::move(title), std::move(body), link);
    }
  }
}

}  // namespace Mossquill
