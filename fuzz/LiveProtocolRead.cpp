// Any text the real-time endpoint or the ticket call sends: the readers raise nothing but what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Errors.h"
#include "FuzzCheck.h"
#include "Json.h"
#include "LiveProtocol.h"
#include "LiveTicket.h"
#include "Text.h"

using namespace Mossquill::Core;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto message = LiveProtocol::Read(text)) {
    Check(Utf8::IsValid(message->Type));
    if (message->Event) Check(Utf8::IsValid(*message->Event));
    if (message->Problem) {
      Check(message->Type == "error" || message->Type == "subscribe_error" ||
            message->Type == "connection_error");
      Check(Utf16::Length(*message->Problem) <= LiveProtocol::MaxProblemLength);
      Check(Utf8::IsValid(*message->Problem));
    }
    (void)message->ToString();
  }

  // Only format errors may leave the ticket reader.
  try {
    const LiveTicket ticket = LiveTicket::Parse(text);
    Check(ticket.Url.Scheme == "wss");
    Check(!ticket.Host.empty() && !ticket.Channel.empty() && !ticket.Token.empty());
    Check(ticket.ToString().find("Token = ***") != std::string::npos);
    (void)ticket.RenewIn(ticket.ExpiresAt);
    // The authorization texts read back as what the service named.
    const JsonDocument subscription =
        JsonDocument::Parse(LiveProtocol::Subscribe("id", ticket.Channel, ticket.Host, ticket.Token));
    const JsonValue* auth = subscription.Root().Find("authorization");
    Check(subscription.Root().Find("channel")->String() == ticket.Channel);
    Check(auth->Find("host")->String() == ticket.Host &&
          auth->Find("Authorization")->String() == ticket.Token);
    Check(LiveProtocol::Header(ticket.Host, ticket.Token).rfind("header-", 0) == 0);
  } catch (const FormatError&) {
  }
  return 0;
}
