#include "Pages.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <string>
#include <utility>
#include <vector>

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

// Text for HTML, in an element or an attribute's quotes.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const char* entity = c == '&'    ? "&amp;"
                         : c == '<'  ? "&lt;"
                         : c == '>'  ? "&gt;"
                         : c == '"'  ? "&quot;"
                         : c == '\'' ? "&#39;"
                                     : nullptr;
    if (entity) {
      out += entity;
    } else {
      out += c;
    }
  }
  return out;
}

// The account corner of a page, for the request's session.
std::string Account(const HttpRequest& request, const Sessions& sessions) {
  if (const auto user = sessions.UserOf(request)) {
    const std::string name = "<span id=\"account-user\">" + Escaped(*user) + "</span>";
    return "<form class=\"account\" id=\"signout\" method=\"post\" action=\"/signout\">" + name +
           "<button class=\"button\" id=\"signout-button\">Sign out</button></form>";
  }
  std::string error;
  if (const auto code = request.QueryValue("error"); code && !code->empty()) {
    error = "<span class=\"error\" id=\"signin-error\">Sign-in didn't finish (" +
            Escaped(code->substr(0, 80)) + ").</span>";
  }
  const std::string back = "<input type=\"hidden\" name=\"return\" value=\"" + Escaped(request.Path) + "\">";
  return "<form class=\"account\" id=\"signin\" method=\"post\" action=\"/signin\">" + error +
         "<input name=\"user\" value=\"ada\" aria-label=\"Name\" autocomplete=\"username\">" + back +
         "<button class=\"button\" id=\"signin-button\">Sign in</button></form>";
}

// Marks of a page and the markup that stands in for each.
using Marks = std::vector<std::pair<std::string_view, std::string>>;

void Serve(Exchange& exchange, const char* resource, const Marks& marks = {}) {
  QFile file(QStringLiteral(":/www/") + QString::fromUtf8(resource));
  if (!file.open(QIODevice::ReadOnly)) return exchange.ReplyError(404, "not_found", "No such file.");
  const auto bytes = file.readAll();
  std::string body(bytes.constData(), std::size_t(bytes.size()));
  for (const auto& [mark, markup] : marks)
    if (const auto at = body.find(mark); at != std::string::npos) body.replace(at, mark.size(), markup);
  exchange.Reply(200, ContentType(resource), body);
}

// A page with its account corner.
void ServePage(Exchange& exchange, const char* resource, const Sessions& sessions, Marks marks = {}) {
  marks.emplace_back("<!--account-->", Account(exchange.Request(), sessions));
  Serve(exchange, resource, marks);
}

// The time of day a mail came, as a list shows it.
std::string TimeOf(const Mail& mail) {
  return mail.At.ToIso().substr(11, 5);
}

// The account's mail as rows of the inbox's list, newest first.
std::string MailRows(const HttpRequest& request, const Sessions& sessions, const Mailboxes& mailboxes) {
  const auto user = sessions.UserOf(request);
  if (!user) return {};
  std::string rows;
  for (const auto& mail : mailboxes.Of(*user)) {
    rows += "<li class=\"unread\"><span>" + Escaped(mail.SenderName) + "</span><span><a href=\"/inbox/" +
            Escaped(mail.ThreadId) + "\">" + Escaped(mail.Subject) + "</a></span><span class=\"when\">" +
            TimeOf(mail) + "</span></li>\n";
  }
  return rows;
}

std::string MailArticle(const Mail& mail) {
  return "<article class=\"mail\" id=\"mail\"><h1 id=\"mail-subject\">" + Escaped(mail.Subject) +
         "</h1><p class=\"sender\" id=\"mail-sender\">" + Escaped(mail.SenderName) + " &lt;" +
         Escaped(mail.SenderAddress) + "&gt; <span class=\"when\">" + TimeOf(mail) +
         "</span></p><p id=\"mail-text\">" + Escaped(mail.Text) + "</p></article>";
}

void ServeMail(Exchange exchange, const Sessions& sessions, const Mailboxes& mailboxes) {
  const auto user = sessions.UserOf(exchange.Request());
  if (!user) {
    // Signing in on this page comes back to it.
    return ServePage(exchange, "mail.html", sessions,
                     {{"<!--title-->", "Sign in"},
                      {"<!--mail-->", "<h1 id=\"mail-signin\">Sign in to read this mail</h1>"}});
  }
  const Mail* mail = mailboxes.Find(
      *user, QUrl::fromPercentEncoding(QByteArray::fromStdString(exchange.Captures().front())).toStdString());
  if (!mail) return exchange.ReplyError(404, "not_found", "No such mail.");
  ServePage(exchange, "mail.html", sessions,
            {{"<!--title-->", Escaped(mail->Subject)}, {"<!--mail-->", MailArticle(*mail)}});
}

}  // namespace

void Pages::Register(Router& router, const Sessions& sessions, const Mailboxes& mailboxes) {
  using Core::Service;
  router.Add("GET", "/", [](Exchange e) {
    e.Reply(302, "", "", {{"Location", std::string(Service::StartPage)}});
  });
  router.Add("GET", Service::StartPage, [&sessions, &mailboxes](Exchange e) {
    ServePage(e, "inbox.html", sessions, {{"<!--mail-->", MailRows(e.Request(), sessions, mailboxes)}});
  });
  router.Add("GET", "/inbox/*",
             [&sessions, &mailboxes](Exchange e) { ServeMail(std::move(e), sessions, mailboxes); });
  router.Add("GET", Service::ComposePage,
             [&sessions](Exchange e) { ServePage(e, "compose.html", sessions); });
  router.Add("GET", Service::NotificationSettingsPage,
             [&sessions](Exchange e) { ServePage(e, "notifications.html", sessions); });
  // The service worker and the page it keeps for when the service cannot be reached.
  router.Add("GET", "/sw.js", [](Exchange e) { Serve(e, "sw.js"); });
  router.Add("GET", "/offline", [](Exchange e) { Serve(e, "offline.html"); });
  router.Add("GET", "/static/*", [](Exchange e) {
    const auto name = e.Captures().front();
    if (!IsPlainName(name)) return e.ReplyError(404, "not_found", "No such file.");
    Serve(e, ("static/" + name).c_str());
  });
}

}  // namespace Mossquill
