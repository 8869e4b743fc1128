#include "MailDrop.h"

#include <memory>
#include <string>

#include "Json.h"

namespace Mossquill {

namespace {

// The mail's notice as the program reads it, linking to the mail's page on that host.
std::string NoticeOf(const Mail& mail, const std::string& id, const std::string& host) {
  Core::JsonWriter notice;
  notice.StartObject();
  notice.String("kind", "mail");
  notice.String("id", id);
  notice.String("at", mail.At.ToIso());
  notice.String("businessId", "b1");
  notice.String("threadId", mail.ThreadId);
  notice.String("title", mail.SenderName);
  notice.String("subject", mail.Subject);
  notice.String("preview", mail.Text);
  notice.Key("from");
  notice.StartObject();
  notice.String("name", mail.SenderName);
  notice.String("address", mail.SenderAddress);
  notice.EndObject();
  notice.String("url", "http://" + host + "/inbox/" + mail.ThreadId);
  notice.EndObject();
  return notice.Take();
}

}  // namespace

void MailDrop::Register(Router& router, LiveService& live, Mailboxes& mailboxes) {
  auto count = std::make_shared<int>(0);
  router.Add("POST", "/_test/mail", [&live, &mailboxes, count](Exchange e) {
    const std::string n = std::to_string(++*count);
    const auto now = Core::DateTimeOffset::UtcNow();
    const Mail mail{"t" + n,
                    "Ada Lovelace",
                    "ada@example.com",
                    e.Request().QueryValue("subject").value_or("Hello from the local service"),
                    "Mail number " + n + " of this run.",
                    now};
    const std::string id = "drop-" + n + "-" + std::to_string(now.ToUnixMilliseconds());
    const std::string host = e.Request().Header("Host").value_or("127.0.0.1");
    for (const auto& account : live.SubscribedAccounts()) mailboxes.Deliver(account, mail);
    Core::JsonWriter answer;
    answer.StartObject();
    answer.Integer("delivered", live.PushToSubscribed(NoticeOf(mail, id, host)));
    answer.EndObject();
    e.ReplyJson(200, answer.Text());
  });
}

}  // namespace Mossquill
