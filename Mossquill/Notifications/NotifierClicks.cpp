/*
 * Answers clicks on notifications. Respond turns an activation's arguments into a reader and, by
 * the "do" argument, runs Reply, Act, or opens the link. Act and Reply need the business, thread
 * and message ids from the reader, hold the press through Pressed, and bind their calls to the
 * session token, so ClearAll cancels them and Ended drops their results. On success they clear the
 * thread's notifications and remove earlier failure notices. On failure they show either the
 * sign-in notice or a failure notice of their kind.
 */
#include <utility>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "Platform/Runtime/Tasks.h"
#include "ReplyHtml.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::NotificationText;

// The reader owns its copy of the arguments, so it stays valid after the activation has gone.
Notifier::ArgumentReader ReaderOf(std::map<std::string, std::string> arguments) {
  // An empty value counts as absent: an empty id would make a path with an empty segment.
  return [arguments = std::move(arguments)](std::string_view key) -> std::optional<std::string> {
    const auto found = arguments.find(std::string(key));
    if (found == arguments.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

// The failure-notice kinds; each mail keeps at most one notice of each.
constexpr std::string_view FailedAction = "action", FailedReply = "reply";

// Retrying cannot help a call the service refused for want of a session: the user must sign in first.
bool SignedOut(std::exception_ptr error) {
  // The error is rethrown only to inspect its type. Anything but an ApiFailure counts as not
  // signed out.
  try {
    std::rethrow_exception(error);
  } catch (const ApiFailure& failure) {
    return failure.SignedOut();
  } catch (...) {
    return false;
  }
}

}  // namespace

// Holds a notification's press while its work is under way; a second press of it finds it held.
class Notifier::Pressed {
 public:
  // The key joins b, t and m with line breaks, with missing parts left empty: b "7", t "x", m "y"
  // gives "7\nx\ny". The insert fails when the key is already present, and then the press is not
  // held.
  Pressed(Notifier& notifier, const ArgumentReader& reader)
      : notifier_(notifier),
        watch_(notifier.lifetime_.Watch()),
        key_(reader("b").value_or("") + '\n' + reader("t").value_or("") + '\n' + reader("m").value_or("")),
        held_(notifier.pressed_.insert(key_).second) {
    if (!held_) Log::Info("notification press ignored: its last one is still under way");
  }
  // Only the holder erases the key, and only while the notifier lives, since pressed_ belongs to
  // the notifier.
  ~Pressed() {
    if (held_ && watch_) notifier_.pressed_.erase(key_);
  }
  Pressed(const Pressed&) = delete;
  Pressed& operator=(const Pressed&) = delete;

  bool Held() const { return held_; }

 private:
  Notifier& notifier_;
  LifetimeWatch watch_;
  std::string key_;
  bool held_;
};

bool Notifier::Ended(const CancellationToken& session, std::string_view work) {
  if (!session.IsCancellationRequested()) return false;
  Log::Info(std::string(work) + " dropped: the session it began in has ended");
  return true;
}

// A missing "do" and any unknown value both open the link. A missing or unparsable url opens
// Config::Start().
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
      // Only these three names reach FromName here.
      auto acting = Act(*NotificationText::FromName(action), reader, link);
      co_await std::move(acting);
    } else {
      if (!watch) co_return;
      OpenLink(link.value_or(Config::Start()));
      Reporter::Shared().Step("notification opened");
    }
  } catch (...) {
    // Act and Reply catch their own failures, so this mostly reports failures of the open path.
    Reporter::Shared().Error("notification click failed", std::current_exception(), {{"do", action}});
  }
}

QCoro::Task<void> Notifier::Act(NotificationText::Action action, ArgumentReader reader,
                                std::optional<Core::Uri> link) {
  const auto watch = lifetime_.Watch();
  const auto session = session_.Token();
  const auto business = reader("b");
  const auto thread = reader("t");
  const auto message = reader("m");
  // Each of b, t and m is needed, since they form the path and the body; without one the press
  // does nothing.
  if (!business || !thread || !message) co_return;
  const Pressed pressed(*this, reader);
  if (!pressed.Held()) co_return;
  const auto name = NotificationText::Name(action);
  try {
    auto sending = api_.Call(
        "POST", Api::ActionPath(*business, *thread),
        Api::Body({{"action", name},
                   {"messageId", *message},
                   {"through", action == NotificationText::Action::Read ? reader("at") : std::nullopt}}),
        session);
    co_await std::move(sending);
    if (!watch || Ended(session, "notification action")) co_return;
    // Unsubscribing leaves the thread's notifications in place.
    if (action != NotificationText::Action::Unsubscribe) {
      auto clearing = Clear(*thread);
      co_await std::move(clearing);
    }
    Reporter::Shared().Step("notification action", {{"action", name}});
    if (!watch) co_return;
    Tasks::Forget(Succeeded(*message, {FailedAction}));
  } catch (...) {
    // Once the session has ended, a failure is only logged: nothing is reported or shown.
    if (Ended(session, "notification action")) co_return;
    Reporter::Shared().Warn("notification action failed", std::current_exception(), {{"action", name}});
    if (!watch) co_return;
    if (SignedOut(std::current_exception()))
      TellSignIn(NotificationText::SignedOut(action, reader("subject"), std::nullopt));
    else
      TellFailure(FailedAction, *message, NotificationText::Failed(action, reader("subject")), link);
  }
}

QCoro::Task<void> Notifier::Reply(std::string text, ArgumentReader reader, std::optional<Core::Uri> link) {
  const auto watch = lifetime_.Watch();
  const auto session = session_.Token();
  // The reply goes on when the notifier ends meanwhile (the program quits): it keeps its own client.
  const Api api = api_;
  const std::string trimmed(Core::Text::Trim(text));
  // A reply of only whitespace sends nothing. Unlike Act, Reply needs no thread id, although the
  // press key still uses it.
  if (trimmed.empty()) co_return;
  const auto business = reader("b");
  const auto message = reader("m");
  if (!business || !message) co_return;
  const Pressed pressed(*this, reader);
  if (!pressed.Held()) co_return;
  // Whether the typed text is kept in a draft on the service: the failure notification tells which.
  bool saved = false;
  try {
    auto creating = api.Call("POST", Api::DraftsPath(*business),
                             Api::Body({{"mode", "reply"}, {"parentId", *message}}), session);
    const auto answer = co_await std::move(creating);
    const auto draft = Api::Read(answer, {"draft", "id"});
    // A missing draft id fails before anything is saved, so the failure notice still carries the
    // typed text.
    if (!draft || draft->empty()) throw Core::InvalidDataError("no draft id");
    const auto markup = Api::Read(answer, {"draft", "html"}).value_or("");
    auto filling = api.Call("PATCH", Api::DraftPath(*business, *draft),
                            Api::Body({{"html", Core::ReplyHtml::Compose(trimmed, markup)}}), session);
    co_await std::move(filling);
    // Set only after the draft holds the text, so a failure in sending tells the user that the
    // draft is kept.
    saved = true;
    auto sending = api.Call("POST", Api::SendPath(*business, *draft), "{}", session);
    co_await std::move(sending);
    if (!watch || Ended(session, "notification reply")) co_return;
    if (const auto thread = reader("t")) {
      auto clearing = Clear(*thread);
      co_await std::move(clearing);
    }
    Reporter::Shared().Step("notification reply sent");
    if (!watch) co_return;
    // A sent reply also removes an earlier action failure for the mail.
    Tasks::Forget(Succeeded(*message, {FailedAction, FailedReply}));
  } catch (...) {
    if (Ended(session, "notification reply")) co_return;
    Reporter::Shared().Warn("notification reply failed", std::current_exception());
    if (!watch) co_return;
    if (SignedOut(std::current_exception())) {
      // The sign-in notice repeats the typed text only when it was not saved in a draft.
      TellSignIn(
          NotificationText::SignedOut(NotificationText::Action::Reply, std::nullopt,
                                      saved ? std::nullopt : std::optional<std::string_view>(trimmed)));
    } else {
      TellFailure(FailedReply, *message,
                  saved ? NotificationText::ReplyFailed(reader("who"))
                        : NotificationText::ReplyNotSaved(reader("who"), trimmed),
                  link);
    }
  }
}

}  // namespace Mossquill
