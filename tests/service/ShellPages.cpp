#include "ShellPages.h"

#include <QFile>
#include <string>

namespace Mossquill {

void ShellPages::Register(Router& router) {
  router.Add("GET", "/attachments/*/*", [](Exchange e) {
    const std::string body = "Attachment " + e.Captures()[0] + "\n";
    e.Reply(200, "application/octet-stream", body, {{"Content-Disposition", "attachment"}});
  });
  router.Add("GET", "/inbox/export.csv", [](Exchange e) {
    e.Reply(200, "text/csv; charset=utf-8", "from,subject\r\nAda Moss,Quarterly numbers\r\n",
            {{"Content-Disposition", "attachment; filename=\"inbox.csv\""}});
  });
  router.Add("GET", "/elsewhere", [](Exchange e) { Serve(e, "elsewhere.html"); });
}

void ShellPages::Serve(Exchange& exchange, const char* resource) {
  QFile file(QStringLiteral(":/www/") + QString::fromUtf8(resource));
  if (!file.open(QIODevice::ReadOnly)) return exchange.ReplyError(404, "not_found", "No such file.");
  const auto bytes = file.readAll();
  exchange.Reply(200, "text/html; charset=utf-8",
                 std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace Mossquill
