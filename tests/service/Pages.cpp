#include "Pages.h"

#include <QFile>

#include <string>

#include "Service.h"
#include "Text.h"

namespace Mossquill {

namespace {

std::string_view ContentType(std::string_view name) {
  using Core::Text::EndsWith;
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (EndsWith(name, ".svg")) return "image/svg+xml";
  if (EndsWith(name, ".png")) return "image/png";
  if (EndsWith(name, ".json")) return "application/json";
  return "application/octet-stream";
}

// A static file's name: one plain segment, so no request can reach outside the folder.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void Pages::Register(Router& router) {
  using Core::Service;
  router.Add("GET", "/", [](Exchange e) {
    e.Reply(302, "", "", {{"Location", std::string(Service::StartPage)}});
  });
  router.Add("GET", Service::StartPage, [](Exchange e) { Serve(e, "inbox.html"); });
  router.Add("GET", Service::ComposePage, [](Exchange e) { Serve(e, "compose.html"); });
  router.Add("GET", Service::NotificationSettingsPage, [](Exchange e) { Serve(e, "notifications.html"); });
  // The service worker and the page it keeps for when the service cannot be reached.
  router.Add("GET", "/sw.js", [](Exchange e) { Serve(e, "sw.js"); });
  router.Add("GET", "/offline", [](Exchange e) { Serve(e, "offline.html"); });
  router.Add("GET", "/static/*", [](Exchange e) {
    const auto name = e.Captures().front();
    if (!IsPlainName(name)) return e.ReplyError(404, "not_found", "No such file.");
    Serve(e, ("static/" + name).c_str());
  });
}

void Pages::Serve(Exchange& exchange, const char* resource) {
  QFile file(QStringLiteral(":/www/") + QString::fromUtf8(resource));
  if (!file.open(QIODevice::ReadOnly)) return exchange.ReplyError(404, "not_found", "No such file.");
  const auto bytes = file.readAll();
  exchange.Reply(200, ContentType(resource), std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace Mossquill
