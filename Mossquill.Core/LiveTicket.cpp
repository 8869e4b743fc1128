#include "LiveTicket.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "Errors.h"
#include "Json.h"

namespace Mossquill::Core {

namespace {

const std::string& Need(const JsonValue& live, const std::string& key) {
  const JsonValue* value = live.Find(key);
  if (value == nullptr || !value->IsString() || value->String().empty()) {
    throw FormatError("ticket without " + key);
  }
  return value->String();
}

LiveTicket Read(std::string_view text) {
  const JsonDocument document = JsonDocument::Parse(text);
  const JsonValue* live = document.Root().Find("live");
  if (live == nullptr) {
    try {
      throw std::out_of_range("no member live");
    } catch (const std::out_of_range&) {
      std::throw_with_nested(FormatError("unreadable ticket"));
    }
  }

  LiveTicket ticket;
  std::optional<Uri> url = Uri::TryParse(Need(*live, "url"));
  if (!url || url->Scheme != "wss") throw FormatError("ticket url isn't wss");
  ticket.Url = std::move(*url);
  ticket.ExpiresAt = DateTimeOffset::Parse(Need(*live, "expiresAt"));
  ticket.Host = Need(*live, "host");
  ticket.Channel = Need(*live, "channel");
  ticket.Token = Need(*live, "token");
  return ticket;
}

}  // namespace

LiveTicket LiveTicket::Parse(std::string_view text) {
  // The ticket's own format errors and the date reader's pass through; a text that is not a ticket answer at
  // all becomes one error with its cause attached.
  try {
    return Read(text);
  } catch (const JsonError&) {
    std::throw_with_nested(FormatError("unreadable ticket"));
  } catch (const InvalidOperationError&) {
    // A member looked up on something that is not an object: an array root, a "live" that is text or null.
    std::throw_with_nested(FormatError("unreadable ticket"));
  }
}

Ticks LiveTicket::RenewIn(const DateTimeOffset& now) const {
  using std::chrono::seconds;
  const Ticks wait = (ExpiresAt - now) - seconds(60);
  return wait < seconds(30) ? Ticks(seconds(30)) : wait;
}

std::string LiveTicket::ToString() const {
  return "LiveTicket { Url = " + Url.ToString() + ", Host = " + Host + ", Channel = " + Channel +
         ", Token = ***, ExpiresAt = " + ExpiresAt.ToString() + " }";
}

}  // namespace Mossquill::Core
