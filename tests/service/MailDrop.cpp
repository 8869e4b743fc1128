#include "MailDrop.h"

#include <memory>
#include <string>

#include "DateTime.h"
#include "Json.h"

namespace Mossquill {

void MailDrop::Register(Router& router, LiveService& live) {
  auto count = std::make_shared<int>(0);
  router.Add("POST", "/_test/mail", [&live, count](Exchange e) {
    const std::string n = std::to_string(++*count);
    const std::string host = e.Request().Header("Host").value_or("127.0.0.1");
    const std::string subject = e.Request().QueryValue("subject").value_or("Hello from the local service");
    Core::JsonWriter notice;
    notice.StartObject();
    notice.String("kind", "mail");
    notice.String("id",
                  "drop-" + n + "-" + std::to_string(Core::DateTimeOffset::UtcNow().ToUnixMilliseconds()));
    notice.String("at", Core::DateTimeOffset::UtcNow().ToIso());
    notice.String("businessId", "b1");
    notice.String("threadId", "t" + n);
    notice.String("title", "Ada Lovelace");
    notice.String("subject", subject);
    notice.String("preview", "Mail number " + n + " of this run.");
    notice.Key("from");
    notice.StartObject();
    notice.String("name", "Ada Lovelace");
    notice.String("address", "ada@example.com");
    notice.EndObject();
    notice.String("url", "http://" + host + "/inbox/t" + n);
    notice.EndObject();
    Core::JsonWriter answer;
    answer.StartObject();
    answer.Integer("delivered", live.PushToSubscribed(notice.Take()));
    answer.EndObject();
    e.ReplyJson(200, answer.Text());
  });
}

}  // namespace Mossquill
