#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// The signed-in session's token in a Cookie header, so that a sign-in, sign-out or change of user shows.
class SessionCookie {
 public:
  // The value of the first non-empty cookie whose name ends with "session_token", or nothing.
  static std::optional<std::string> From(std::optional<std::string_view> cookieHeader);
};

}  // namespace Mossquill::Core
