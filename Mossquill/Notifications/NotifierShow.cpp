/*
 * Builds and shows the notifier's notices: mail, catch-up summaries, tests, trouble, failure and
 * sign-in notices, and removes them again by group. Every shown notice passes through Present,
 * which does nothing before registration, sets the expiry, silences mail while the window is
 * visible and reports failures instead of throwing. A mail notice goes Show, then Post, then
 * Build, which fetches an avatar asynchronously, then Present. After that await, Post checks the
 * lifetime watch and the session token, so a notice for an ended session or a destroyed notifier
 * is dropped. Mail is grouped by thread and failures by kind and message, so reads and successes
 * can remove them.
 */
#include <QString>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "CatchUp.h"
#include "Notifications/Avatar.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Runtime/Tasks.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::NotificationText;

// Turns an avatar file path into a fully encoded file URL for the builder.
std::string FileUri(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

// The do=open and url arguments make a click on the notice open uri.
AppNotificationBuilder Opening(const Core::Uri& uri) {
  AppNotificationBuilder builder;
  builder.AddArgument("do", "open").AddArgument("url", uri.ToString());
  return builder;
}

// Without a uri the notice carries no arguments, only the two text lines.
AppNotification Plain(std::string title, std::string body, const std::optional<Core::Uri>& uri) {
  AppNotificationBuilder builder;
  if (uri) builder = Opening(*uri);
  builder.AddText(std::move(title)).AddText(std::move(body));
  return builder.BuildNotification();
}

// A group of its own per mail and kind, apart from the conversation's: a read elsewhere does not take away
// a notice that still holds the user's typed reply.
std::string FailureGroup(std::string_view kind, std::string_view message) {
  // For example, kind "send" and message "42" give the group "failed send 42", cut to GroupLength.
  return Core::Utf16::Cut("failed " + std::string(kind) + " " + std::string(message), Notifier::GroupLength);
}

// Every failure notice shares one tag; their groups keep them apart.
constexpr std::string_view FailureTag = "failed", SignInGroup = "sign in";

}  // namespace

// The same list goes on the notice and on each of its buttons, so any click carries the whole
// mail; sender and subject are cut to 60 and 80.
std::vector<std::pair<std::string, std::string>> Notifier::MailArguments(const Core::Notice::Mail& mail) {
  return {
      {"url", mail.Url.ToString()},
      {"b", mail.BusinessId},
      {"t", mail.ThreadId},
      {"m", mail.Id},
      {"at", mail.At.ToIso()},
      {"who", NotificationText::Cut(mail.SenderName(), 60)},
      {"subject", NotificationText::Cut(mail.Subject, 80)},
  };
}

void Notifier::Remember(const std::vector<Core::Notice::Mail>& fresh) {
  if (fresh.empty()) return;
  // Persists the shown ids so a mail is not shown again after a restart.
  Settings::Set(ShownKey, shown_.Save());
  if (!model_.WindowVisible()) model_.SetNewMail(true);
}

void Notifier::Show(const Core::Notice& notice) {
  if (const auto* mail = notice.As<Core::Notice::Mail>()) {
    // A mail id already shown is ignored, so a repeated notice for the same mail shows once.
    if (!shown_.FirstTime(mail->Id)) return;
    Remember({*mail});
    Tasks::Forget(Post(*mail));
  } else if (const auto* read = notice.As<Core::Notice::Read>()) {
    // A read notice removes the notices of its thread.
    Tasks::Forget(Clear(read->ThreadId));
  } else if (const auto* test = notice.As<Core::Notice::Test>()) {
    ShowTest(test->Url, "test");
  }
}

void Notifier::ShowMissed(const std::vector<Core::Notice>& notices) {
  std::vector<Core::Notice::Mail> fresh;
  for (const auto& notice : notices) {
    const auto* mail = notice.As<Core::Notice::Mail>();
    // Only mail seen for the first time is kept; other kinds of notice are ignored here.
    if (mail && shown_.FirstTime(mail->Id)) fresh.push_back(*mail);
  }
  if (fresh.empty()) return;
  Remember(fresh);
  const auto count = fresh.size();
  // The plan divides the fresh mail into Each, shown one by one, and Summary, folded into a single
  // notice, bounded by CatchUpLimit.
  const auto plan = Core::CatchUp::Plan(std::move(fresh), CatchUpLimit);
  // Oldest first, so the newest ends on top.
  for (auto mail = plan.Each.rbegin(); mail != plan.Each.rend(); ++mail) Tasks::Forget(Post(*mail));
  if (!plan.Summary.empty()) {
    std::vector<std::string> names;
    for (const auto& mail : plan.Summary) names.push_back(mail.SenderName());
    // The summary's title and body come from the count and the sender names.
    const auto [title, body] = NotificationText::CatchUpText(static_cast<int>(plan.Summary.size()), names);
    auto builder = Opening(Config::Start());
    builder.AddText(title).AddText(body);
    auto notification = builder.BuildNotification();
    Present(notification, "catch-up");
  }
  // count is all fresh mail, and summed tells whether a summary was shown.
  Reporter::Shared().Step("notifications caught up",
                          {{"count", static_cast<double>(count)}, {"summed", !plan.Summary.empty()}});
}

void Notifier::ShowTest(std::optional<Core::Uri> uri, std::string_view kind) {
  // Without a uri, a click opens the start page.
  auto builder = Opening(uri.value_or(Config::Start()));
  builder.AddText(std::string(NotificationText::TestTitle)).AddText(std::string(NotificationText::TestBody));
  auto notification = builder.BuildNotification();
  Present(notification, kind);
}

void Notifier::Tell(std::string title, std::string body, std::optional<Core::Uri> uri) {
  auto notification = Plain(std::move(title), std::move(body), uri);
  Present(notification, "trouble");
}

void Notifier::TellFailure(std::string_view kind, std::string_view message,
                           std::pair<std::string, std::string> texts, std::optional<Core::Uri> link) {
  auto notification = Plain(std::move(texts.first), std::move(texts.second), link);
  // A group per kind and message lets Succeeded remove exactly this notice.
  notification.Group = FailureGroup(kind, message);
  notification.Tag = FailureTag;
  Present(notification, "trouble");
}

// Removes the failure groups one kind at a time, in order, and stops once the notifier has ended.
QCoro::Task<void> Notifier::Succeeded(std::string message, std::vector<std::string_view> kinds) {
  const auto watch = lifetime_.Watch();
  for (const auto kind : kinds) {
    if (!watch) co_return;
    auto removing = RemoveGroup(FailureGroup(kind, message));
    co_await std::move(removing);
  }
}

void Notifier::TellSignIn(std::pair<std::string, std::string> texts) {
  // Every refused action would add one more; the newest says all that is needed.
  auto notification = Plain(std::move(texts.first), std::move(texts.second), Config::Start());
  notification.Group = SignInGroup;
  notification.Tag = SignInGroup;
  Present(notification, "trouble");
}

QCoro::Task<void> Notifier::Post(Core::Notice::Mail mail) {
  const auto watch = lifetime_.Watch();
  // The token is taken before the build; ClearAll replaces the session source, so a Post begun
  // before ClearAll is dropped after its await.
  const auto session = session_.Token();
  try {
    auto building = Build(std::move(mail));
    auto notification = co_await std::move(building);
    if (!watch || Ended(session, "mail notification")) co_return;
    Present(notification, "mail");
  } catch (...) {
    // A failure in building or showing is reported here rather than passed to the caller.
    Reporter::Shared().Error("notification not shown", std::current_exception(), {{"kind", "mail"}});
  }
}

QCoro::Task<AppNotification> Notifier::Build(Core::Notice::Mail mail) {
  const auto texts = NotificationText::Mail(mail);
  const auto arguments = MailArguments(mail);
  AppNotificationBuilder builder;
  // do=open comes first, then the mail arguments.
  builder.AddArgument("do", "open");
  for (const auto& [key, value] : arguments) builder.AddArgument(key, value);
  builder.AddText(texts.Title).AddText(texts.Subject).AddText(texts.Body);

  auto fetching = Avatar::File(mail);
  const auto picture = co_await std::move(fetching);
  // The avatar replaces the program's logo only when a file came back.
  if (picture) builder.SetAppLogoOverride(FileUri(*picture), AppNotificationBuilder::Crop::Circle);

  // The "reply" box is bound to the Send button by SetInputId, so the typed text comes with that
  // button's click.
  builder.AddTextBox("reply", "Type a reply", "");
  // Each button carries do set to its action plus all the mail arguments.
  const auto button = [&](std::string title, std::string action) {
    AppNotificationButton made(std::move(title));
    made.AddArgument("do", std::move(action));
    for (const auto& [key, value] : arguments) made.AddArgument(key, value);
    return made;
  };
  builder.AddButton(button("Send", "reply").SetInputId("reply"));
  // The set of buttons depends on the mail's Unsubscribe value.
  for (const auto action : NotificationText::Buttons(mail.Unsubscribe))
    builder.AddButton(button(NotificationText::Title(action), NotificationText::Name(action)));

  auto notification = builder.BuildNotification();
  // Group by thread, cut the same way Clear cuts it, so that a read of the thread finds these
  // notices; the tag is the mail id.
  notification.Group = Core::Utf16::Cut(mail.ThreadId, GroupLength);
  notification.Tag = Core::Utf16::Cut(mail.Id, GroupLength);
  co_return notification;
}

void Notifier::Present(AppNotification& notification, std::string_view kind) {
  if (!registration_.IsRegistered()) return;
  try {
    // The expiry runs from the notifier's clock, so a test clock also moves it.
    notification.Expiration = Now() + Expiry;
    // Only mail goes quietly to the centre while the panel is in view; a summary still pops up.
    notification.SuppressDisplay = kind == "mail" && model_.WindowVisible();
    registration_.Centre().Show(notification);
    // An id of 0 after Show is taken as not shown and is reported with the centre's current
    // setting.
    if (notification.Id == 0)
      Reporter::Shared().Warn("notification not shown", nullptr, {{"kind", kind}, {"setting", Setting()}});
  } catch (...) {
    Reporter::Shared().Error("notification not shown", std::current_exception(), {{"kind", kind}});
  }
}

QCoro::Task<void> Notifier::Clear(std::string threadId) {
  // An empty thread id names no conversation; removing its group would touch notifications of none.
  if (threadId.empty()) co_return;
  auto removing = RemoveGroup(Core::Utf16::Cut(threadId, GroupLength));
  co_await std::move(removing);
}

QCoro::Task<void> Notifier::RemoveGroup(std::string group) {
  // Before registration there is nothing to remove.
  if (!registration_.IsRegistered()) co_return;
  try {
    auto removing = registration_.Centre().RemoveByGroupAsync(std::move(group));
    co_await std::move(removing);
  } catch (...) {
    Reporter::Shared().Warn("notifications not cleared", std::current_exception());
  }
}

void Notifier::ClearAll() {
  // Cancelling the old source and making a new one ends every Post still building under the old
  // token.
  session_.Cancel();
  session_ = CancellationSource();
  if (!registration_.IsRegistered()) return;
  // A capture-less lambda takes centre as a parameter, so the coroutine frame keeps the reference
  // and does not depend on a lambda object that dies after the call.
  Tasks::Forget([](AppNotificationManager& centre) -> QCoro::Task<void> {
    try {
      auto removing = centre.RemoveAllAsync();
      co_await std::move(removing);
    } catch (...) {
      Reporter::Shared().Warn("notifications not cleared", std::current_exception());
    }
  }(registration_.Centre()));
}

// Builds and presents with no lifetime or session check, then returns the payload so the caller
// can inspect the arguments the notice carries.
QCoro::Task<std::string> Notifier::ShowForCheck(Core::Notice::Mail mail) {
  auto building = Build(std::move(mail));
  auto notification = co_await std::move(building);
  Present(notification, "mail");
  co_return notification.Payload;
}

}  // namespace Mossquill
