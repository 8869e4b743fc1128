#pragma once

#include <string>
#include <string_view>

#include "DateTime.h"
#include "Uri.h"

namespace Mossquill::Core {

// The short-lived ticket for one session with the real-time endpoint.
struct LiveTicket {
  Uri Url;                   // the real-time endpoint, scheme "wss"
  std::string Host;          // the authorization host
  std::string Channel;       // the channel to subscribe to
  std::string Token;         // the authorization token; never shown
  DateTimeOffset ExpiresAt;  // keeps the offset the service gave

  // Reads the service's ticket answer {"live":{"url":…,"expiresAt":…,"host":…,"channel":…,"token":…}}.
  // FormatError "ticket without <key>", "ticket url isn't wss", "unreadable ticket" (with its cause), or the
  // date reader's own FormatError.
  static LiveTicket Parse(std::string_view text);

  // How long to wait before fetching the next ticket: a minute before expiry, at least 30 s.
  Ticks RenewIn(const DateTimeOffset& now) const;

  bool operator==(const LiveTicket&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill::Core
