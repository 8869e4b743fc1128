#include "UpdatePages.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Mossquill {

namespace {

std::map<std::string, std::string>& Kept() {
  static std::map<std::string, std::string> kept;
  return kept;
}

std::optional<std::size_t> Number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t value = 0;
  const auto end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

void Trickle(std::shared_ptr<Exchange> held, std::string body, std::size_t pieces, int gapMs) {
  const std::size_t size = (body.size() + pieces - 1) / std::max<std::size_t>(pieces, 1);
  held->WriteBody(std::string_view(body).substr(0, size));
  if (size >= body.size()) return;
  QTimer::singleShot(gapMs, QCoreApplication::instance(), [held, rest = body.substr(size), pieces, gapMs] {
    Trickle(held, rest, pieces > 1 ? pieces - 1 : 1, gapMs);
  });
}

void Serve(Exchange exchange, const std::string& name) {
  const auto found = Kept().find(name);
  if (found == Kept().end()) return exchange.ReplyError(404, "not_found", "Nothing is kept as " + name + ".");
  const std::string& body = found->second;
  const bool json = name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
  const char* type = json ? "application/json" : "application/zip";
  const auto& request = exchange.Request();
  if (const auto stall = Number(request.QueryValue("stallAfter"))) {
    auto held = std::make_shared<Exchange>(std::move(exchange));
    held->ReplyHead(200, type, body.size());
    held->WriteBody(std::string_view(body).substr(0, std::min(*stall, body.size())));
    // Held for the service's life: the client decides when it has waited enough.
    static std::vector<std::shared_ptr<Exchange>> stalled;
    stalled.push_back(held);
    return;
  }
  if (const auto pieces = Number(request.QueryValue("pieces")); pieces && *pieces > 0) {
    const int gap = int(Number(request.QueryValue("gapMs")).value_or(100));
    auto held = std::make_shared<Exchange>(std::move(exchange));
    held->ReplyHead(200, type, body.size());
    return Trickle(held, body, *pieces, gap);
  }
  exchange.Reply(200, type, body);
}

}  // namespace

void UpdatePages::Register(Router& router) {
  router.Add("PUT", "/updates/*", [](Exchange e) {
    Kept()[e.Captures()[0]] = e.Request().Body;
    e.Reply(204, {}, {});
  });
  router.Add("GET", "/updates/*", [](Exchange e) {
    const auto name = e.Captures()[0];
    Serve(std::move(e), name);
  });
  router.Add("GET", "/windows/latest.json", [](Exchange e) { Serve(std::move(e), "latest.json"); });
}

}  // namespace Mossquill
