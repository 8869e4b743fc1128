#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base64.h"
#include "DateTime.h"
#include "Json.h"

namespace Mossquill::Core {

// The texts of the real-time endpoint's WebSocket protocol (AWS AppSync Events, "aws-appsync-event-ws").
class LiveProtocol {
 public:
  // One incoming message, reduced to what the live connection acts on.
  struct Message {
    std::string Type;
    std::optional<std::string> Event;    // a string's text, else the value's raw JSON
    std::optional<Ticks> KeepAlive;      // "connectionTimeoutMs"
    std::optional<std::string> Problem;  // error detail of the error types, at most 300 UTF-16 units

    bool operator==(const Message&) const = default;
    std::string ToString() const;
  };

  static constexpr std::string_view SubProtocol = "aws-appsync-event-ws";
  static constexpr std::string_view ConnectionInit = R"({"type":"connection_init"})";
  static constexpr std::size_t MaxProblemLength = 300;  // UTF-16 units

  // The second WebSocket sub-protocol, carrying the authorization: "header-" + Base64Url of Auth.
  // Holds the token: never log it.
  static std::string Header(std::string_view host, std::string_view token);
  // {"type":"subscribe","id":…,"channel":…,"authorization":{"host":…,"Authorization":…}}
  static std::string Subscribe(std::string_view id, std::string_view channel, std::string_view host,
                               std::string_view token);
  // The message, or nothing for a text that is not a JSON object with a string "type". Never raises.
  static std::optional<Message> Read(std::string_view text);
  // UTF-8 of the compact authorization object {"host":…,"Authorization":…}.
  static Bytes Auth(std::string_view host, std::string_view token);
  static void WriteAuth(JsonWriter& writer, std::string_view host, std::string_view token);
  // RFC 4648 section 5 alphabet, without padding.
  static std::string Base64Url(std::span<const std::uint8_t> bytes);
};

}  // namespace Mossquill::Core
