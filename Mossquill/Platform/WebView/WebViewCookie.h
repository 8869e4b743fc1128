#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Uri.h"

namespace Mossquill {

// One cookie of the web view's profile.
struct WebViewCookie {
  std::string Name;
  std::string Value;
  std::string Domain;  // a host for a host-only cookie; ".example.com" for one the whole domain receives
  std::string Path = "/";
  std::optional<std::int64_t> ExpiresUnixMs;  // nothing for a session cookie
  bool IsHttpOnly = false;
  bool IsSecure = false;

  bool IsSession() const { return !ExpiresUnixMs.has_value(); }
  // Whether a request to this address, at this moment, carries the cookie (RFC 6265 domain, path, secure and
  // expiry rules).
  bool IsSentTo(const Core::Uri& uri, std::int64_t nowUnixMs) const;

  bool operator==(const WebViewCookie&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
