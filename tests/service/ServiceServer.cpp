/*
 * Receives each HTTP request of the test service, turns it into an HttpRequest and decides what
 * answers it. Paths under the control prefix go straight to the router. Every other request is
 * recorded first, then answered by a planned answer when a test set one for its path, and
 * otherwise by the registered route. The constructor builds the shared state and hands it to each
 * page group as it registers its routes.
 */
#include "ServiceServer.h"

#include <QHttpServerRequest>
#include <QMetaEnum>

#include "ApiPages.h"
#include "BridgePages.h"
#include "GooglePages.h"
#include "MailDrop.h"
#include "Pages.h"
#include "PicturePages.h"
#include "ReportUpload.h"
#include "ShellPages.h"
#include "SignInPages.h"
#include "Text.h"
#include "UpdatePages.h"
#include "WebPages.h"

namespace Mossquill {

namespace {

// Maps the enum to its key in upper case, e.g. Get to "GET"; a value with no key becomes
// "UNKNOWN".
std::string MethodName(QHttpServerRequest::Method method) {
  const auto key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
  return Core::Text::ToUpperAscii(key ? key : "Unknown");
}

}  // namespace

// control_ is declared after the members it is given, so they are built before it; it also gets
// the router's Dispatch as a callable.
ServiceServer::ServiceServer(QObject* parent)
    : QAbstractHttpServer(parent),
      control_(
          router_, recorder_, plan_, held_, endless_, [this](Exchange e) { router_.Dispatch(std::move(e)); },
          this) {
  Pages::Register(router_, sessions_, mailboxes_);
  SignInPages::Register(router_, sessions_);
  ReportUpload::Register(router_);
  ShellPages::Register(router_);
  PicturePages::Register(router_);
  WebPages::Register(router_);
  GooglePages::Register(router_, sessions_);
  UpdatePages::Register(router_);
  BridgePages::Register(router_);
  // live_ is parented to the server, which deletes it with itself; it must exist before ApiPages
  // and MailDrop, which take it.
  live_ = new LiveService(router_, sessions_, this);
  ApiPages::Register(router_, sessions_, *live_);
  MailDrop::Register(router_, *live_, mailboxes_);
}

bool ServiceServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  Exchange exchange(Read(request), socket);
  const auto& path = exchange.Request().Path;
  // Control requests skip recording and planning, so a test's own control calls never appear in
  // Requests and can never be hung.
  if (Core::Text::StartsWith(path, Control::Prefix)) {
    router_.Dispatch(std::move(exchange));
    return true;
  }
  recorder_.Record(exchange.Request());
  // Take consumes one planned answer, so AnswerNext with times 2 changes only the next two
  // requests of the path.
  if (const auto planned = plan_.Take(path)) {
    if (planned->Hang) {
      held_.Hold(std::move(exchange));
    } else {
      planned->Give(exchange, &endless_);
    }
    return true;
  }
  router_.Dispatch(std::move(exchange));
  return true;
}

void ServiceServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  Exchange(Read(request), socket).ReplyError(404, "not_found", "Nothing is served here.");
}

HttpRequest ServiceServer::Read(const QHttpServerRequest& request) {
  HttpRequest out;
  out.Method = MethodName(request.method());
  const auto url = request.url();
  out.Path = url.path(QUrl::FullyEncoded).toStdString();
  // An empty path becomes "/", so routes and plans keyed on "/" still match; path and query stay
  // fully escaped.
  if (out.Path.empty()) out.Path.push_back('/');
  out.Query = url.query(QUrl::FullyEncoded).toStdString();
  for (const auto& [name, value] : request.headers())
    out.Headers.emplace_back(name.toStdString(), value.toStdString());
  out.Body = request.body().toStdString();
  return out;
}

}  // namespace Mossquill
