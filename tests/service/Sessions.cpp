/*
 * Keeps an in-memory map from session token to user name and reads tokens back out of a request's
 * Cookie header. Start issues a random UUID token, while TokenOf, UserOf and End all parse the
 * Cookie header the same way and differ only in what they do with the tokens found.
 */
#include "Sessions.h"

#include <QUuid>

#include <vector>

#include "Text.h"

namespace Mossquill {

namespace {

// The values of the session cookie in the request's Cookie header, in order.
std::vector<std::string> TokensOf(const HttpRequest& request) {
  // "a=1; mq_session_token=X; mq_session_token=Y" gives ["X", "Y"]; pairs without "=" and other
  // names are skipped.
  std::vector<std::string> tokens;
  const std::string cookies = request.Header("Cookie").value_or("");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view pair = Core::Text::Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == Sessions::CookieName)
      tokens.emplace_back(pair.substr(equals + 1));
  }
  return tokens;
}

}  // namespace

std::string Sessions::Start(std::string user) {
  // Id128 gives 32 hex digits with no braces or dashes.
  std::string token = QUuid::createUuid().toString(QUuid::Id128).toStdString();
  users_[token] = std::move(user);
  return token;
}

std::optional<std::string> Sessions::TokenOf(const HttpRequest& request) const {
  // The first token naming a live session wins, so a stale cookie ahead of a good one does not
  // sign the request out.
  for (auto& token : TokensOf(request))
    if (users_.contains(token)) return token;
  return std::nullopt;
}

std::optional<std::string> Sessions::UserOf(const HttpRequest& request) const {
  const auto token = TokenOf(request);
  if (!token) return std::nullopt;
  // find cannot miss here, since TokenOf only returns a stored token.
  return users_.find(*token)->second;
}

void Sessions::End(const HttpRequest& request) {
  for (const auto& token : TokensOf(request)) users_.erase(token);
}

std::string Sessions::Cookie(std::string_view token) {
  // Max-Age 2592000 seconds is 30 days.
  return std::string(CookieName) + "=" + std::string(token) + "; Path=/; Max-Age=2592000; HttpOnly";
}

std::string Sessions::Removal() {
  return std::string(CookieName) + "=; Path=/; Max-Age=0";
}

}  // namespace Mossquill
