#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Json.h"
#include "Uri.h"

namespace Mossquill::Core {

// The verbs the page may send in "do".
enum class BridgeAction { Notifications = 0, Allow = 1, OpenSettings = 2, TurnBackOn = 3, Escape = 4 };

// The member's name, as in "Allow" (what reports show).
std::string_view ToString(BridgeAction action);

struct BridgeRequest {
  std::string Id;  // a JSON string's text or a JSON number's literal text, 1 to 64 UTF-16 units
  BridgeAction Action = BridgeAction::Notifications;

  bool operator==(const BridgeRequest&) const = default;
  std::string ToString() const;
};

// The notification state of this PC as the page sees it.
struct NotificationsState {
  std::string Permission;               // "allowed", "denied" or "notAsked"
  std::string Delivery;                 // "signedOut", "starting", "on", "waiting" or "removed"
  std::optional<std::string> DeviceId;  // absent while signed out
  std::string Version;

  // One object with the keys "permission", "delivery", "deviceId" (null when absent) and "version".
  void Write(JsonWriter& writer) const;

  bool operator==(const NotificationsState&) const = default;
  std::string ToString() const;
};

// The JSON bridge between the service's page and the program.
class Bridge {
 public:
  static constexpr std::size_t MaxMessageLength = 2000;  // UTF-16 units
  static constexpr std::size_t MaxIdLength = 64;         // UTF-16 units

  // Whether a message posted by the document at `source` may be answered.
  static bool MayAsk(std::string_view source, const Uri& base);

  // The request in one posted message, or nothing for anything that is not exactly a request.
  static std::optional<BridgeRequest> Parse(std::optional<std::string_view> message);

  // The answer's compact JSON text: "id" and "error" only when given, then "answer".
  static std::string Answer(const std::optional<std::string>& id, const NotificationsState& state,
                            const std::optional<std::string>& error);

  // The word the page sends for a verb, as in "allow".
  static std::string_view Word(BridgeAction action);
};

}  // namespace Mossquill::Core
