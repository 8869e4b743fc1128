#include "PicturePages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

namespace Mossquill {

namespace {

std::optional<std::size_t> Number(const std::string& text) {
  std::size_t value = 0;
  const auto end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string Resource(const char* name) {
  QFile file(QStringLiteral(":/www/pictures/") + QString::fromUtf8(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const auto bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

void PicturePages::Register(Router& router) {
  router.Add("GET", "/pictures/png", [](Exchange e) { Serve(e, "image/png", "sender.png"); });
  router.Add("GET", "/pictures/jpeg", [](Exchange e) { Serve(e, "image/jpeg", "sender.jpg"); });
  router.Add("GET", "/pictures/gif", [](Exchange e) { Serve(e, "image/gif", "sender.gif"); });
  router.Add("GET", "/pictures/typed", [](Exchange e) {
    // Given as a header of its own, so that even an empty type goes out as given.
    HeaderList headers;
    if (const auto type = e.Request().QueryValue("type")) headers.emplace_back("Content-Type", *type);
    e.Reply(200, {}, Resource("sender.png"), headers);
  });
  router.Add("GET", "/pictures/sized/*", [](Exchange e) {
    const auto size = Number(e.Captures()[0]);
    if (!size || *size > MaxBytes) return e.ReplyError(400, "bad_request", "No such size.");
    e.Reply(200, {}, std::string(*size, '\x89'), {{"Content-Type", "image/png"}});
  });
  router.Add("GET", "/pictures/moved", [](Exchange e) {
    e.Reply(302, {}, {}, {{"Location", "/pictures/png"}, {"Set-Cookie", "picture_visit=1; Path=/"}});
  });
  router.Add("GET", "/pictures/slow", [](Exchange e) {
    const auto delay = Number(e.Request().QueryValue("ms").value_or("60000"));
    if (!delay) return e.ReplyError(400, "bad_request", "\"ms\" must be a number.");
    auto held = std::make_shared<Exchange>(std::move(e));
    QTimer::singleShot(int(*delay), QCoreApplication::instance(),
                       [held] { Serve(*held, "image/png", "sender.png"); });
  });
}

void PicturePages::Serve(Exchange& exchange, const char* type, const char* resource) {
  const auto bytes = Resource(resource);
  if (bytes.empty()) return exchange.ReplyError(404, "not_found", "No such picture.");
  exchange.Reply(200, type, bytes);
}

}  // namespace Mossquill
