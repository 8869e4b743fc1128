#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Exchange.h"

namespace Mossquill {

// Who is signed in to the service: every way of signing in (the sign-in form, the Google pages) starts a
// session here and hands it to the browser as the cookie "mq_session_token"; the API and the pages read it
// back. Sessions last as long as the service runs. Used on the service's one thread; nothing here fails.
class Sessions {
 public:
  static constexpr std::string_view CookieName = "mq_session_token";

  // Signs the user in: the new session's token.
  std::string Start(std::string user);
  // The token of the first session cookie of the request that names a session here, or nothing.
  std::optional<std::string> TokenOf(const HttpRequest& request) const;
  // The user of the request's session, or nothing when it is signed out.
  std::optional<std::string> UserOf(const HttpRequest& request) const;
  // Ends every session the request's cookies name.
  void End(const HttpRequest& request);

  // The Set-Cookie value that hands the session to the browser: a lasting cookie, as a real sign-in gives,
  // so the session outlives a restart of the browser.
  static std::string Cookie(std::string_view token);
  // The Set-Cookie value that takes it back.
  static std::string Removal();

 private:
  std::map<std::string, std::string, std::less<>> users_;  // by token
};

}  // namespace Mossquill
