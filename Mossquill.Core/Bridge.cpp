#include "Bridge.h"

#include <array>
#include <utility>

#include "LinkPolicy.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

struct ActionNames {
  BridgeAction Action;
  std::string_view Word;
  std::string_view Name;
};

constexpr std::array<ActionNames, 5> Actions{{
    {BridgeAction::Notifications, "notifications", "Notifications"},
    {BridgeAction::Allow, "allow", "Allow"},
    {BridgeAction::OpenSettings, "openSettings", "OpenSettings"},
    {BridgeAction::TurnBackOn, "turnBackOn", "TurnBackOn"},
    {BridgeAction::Escape, "escape", "Escape"},
}};

const ActionNames* Find(BridgeAction action) {
  for (const auto& entry : Actions) {
    if (entry.Action == action) return &entry;
  }
  return nullptr;
}

std::optional<BridgeRequest> Read(const JsonValue& root) {
  if (!root.IsObject()) return std::nullopt;
  const JsonValue* id = root.Find("id");
  const JsonValue* verb = root.Find("do");
  if (id == nullptr || verb == nullptr) return std::nullopt;

  std::string idText;
  if (id->IsString()) {
    idText = id->String();
  } else if (id->IsNumber()) {
    idText = std::string(id->NumberText());
  } else {
    return std::nullopt;
  }
  const std::size_t idLength = Utf16::Length(idText);
  if (idLength < 1 || idLength > Bridge::MaxIdLength) return std::nullopt;

  if (!verb->IsString()) return std::nullopt;
  for (const auto& entry : Actions) {
    if (verb->String() == entry.Word) return BridgeRequest{std::move(idText), entry.Action};
  }
  return std::nullopt;
}

}  // namespace

std::string_view ToString(BridgeAction action) {
  const ActionNames* entry = Find(action);
  return entry != nullptr ? entry->Name : std::string_view("?");
}

std::string BridgeRequest::ToString() const {
  return "BridgeRequest { Id = " + Id + ", Action = " + std::string(Core::ToString(Action)) + " }";
}

void NotificationsState::Write(JsonWriter& writer) const {
  writer.StartObject();
  writer.String("permission", Permission);
  writer.String("delivery", Delivery);
  if (DeviceId) {
    writer.String("deviceId", *DeviceId);
  } else {
    writer.Null("deviceId");
  }
  writer.String("version", Version);
  writer.EndObject();
}

std::string NotificationsState::ToString() const {
  return "NotificationsState { Permission = " + Permission + ", Delivery = " + Delivery +
         ", DeviceId = " + DeviceId.value_or("") + ", Version = " + Version + " }";
}

bool Bridge::MayAsk(std::string_view source, const Uri& base) {
  const std::optional<Uri> uri = Uri::TryParse(source);
  return uri && LinkPolicy::IsApp(*uri, base);
}

std::optional<BridgeRequest> Bridge::Parse(std::optional<std::string_view> message) {
  if (!message || message->empty()) return std::nullopt;
  // A UTF-16 unit takes at most three UTF-8 bytes, so a longer text cannot fit; spares counting a flood.
  if (message->size() > 3 * MaxMessageLength) return std::nullopt;
  if (Utf16::Length(*message) > MaxMessageLength) return std::nullopt;
  try {
    const JsonDocument document = JsonDocument::Parse(*message);
    return Read(document.Root());
  } catch (const JsonError&) {
    return std::nullopt;
  } catch (const InvalidOperationError&) {
    return std::nullopt;
  }
}

std::string Bridge::Answer(const std::optional<std::string>& id, const NotificationsState& state,
                           const std::optional<std::string>& error) {
  JsonWriter writer;
  writer.StartObject();
  if (id) writer.String("id", *id);
  if (error) writer.String("error", *error);
  writer.Key("answer");
  state.Write(writer);
  writer.EndObject();
  return writer.Take();
}

std::string_view Bridge::Word(BridgeAction action) {
  const ActionNames* entry = Find(action);
  return entry != nullptr ? entry->Word : std::string_view();
}

}  // namespace Mossquill::Core
