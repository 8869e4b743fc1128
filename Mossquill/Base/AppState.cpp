/*
 * Turns the state enumerations and UpdateState into text for reports and logs. Each ToString
 * passes a fixed table of names, in enumeration order, to one shared lookup. That lookup falls
 * back to the number for any value outside the table.
 */
#include "Base/AppState.h"

#include <array>
#include <string_view>

#include "Json.h"

namespace Mossquill {

namespace {

// Indexes the table by the enumerator's integer value, so the table order must match the declared
// values.
template <typename Enum, std::size_t N>
std::string NameOf(Enum value, const std::array<std::string_view, N>& names) {
  const auto index = static_cast<std::int32_t>(value);
  if (index >= 0 && static_cast<std::size_t>(index) < N)
    return std::string(names[static_cast<std::size_t>(index)]);
  // A value outside the table prints as its number; for example, PageState 7 with five names gives
  // "7".
  return std::to_string(index);
}

}  // namespace

std::string ToString(PageState value) {
  static constexpr std::array<std::string_view, 5> names{"Loading", "Ready", "Offline", "Failed",
                                                         "NoWebView"};
  return NameOf(value, names);
}

std::string ToString(NotificationPermission value) {
  static constexpr std::array<std::string_view, 3> names{"NotAsked", "Allowed", "Denied"};
  return NameOf(value, names);
}

std::string ToString(Delivery value) {
  static constexpr std::array<std::string_view, 5> names{"SignedOut", "Starting", "On", "Waiting", "Removed"};
  return NameOf(value, names);
}

std::string ToString(StartupState value) {
  static constexpr std::array<std::string_view, 4> names{"Off", "On", "TurnedOffInWindows", "Failed"};
  return NameOf(value, names);
}

std::string ToString(UpdateKind value) {
  static constexpr std::array<std::string_view, 9> names{
      "Idle", "Checking", "UpToDate", "Downloading", "Ready", "Installing", "Manual", "Failed", "Store"};
  return NameOf(value, names);
}

std::string ToString(NoteKind value) {
  static constexpr std::array<std::string_view, 3> names{"Info", "Warn", "Danger"};
  return NameOf(value, names);
}

// Each absent member prints as nothing after its equals sign. For example, a default state gives
// "UpdateState { Kind = Idle, Version = , Progress = , Message = , Checked =  }".
std::string UpdateState::ToString() const {
  // Absent members print as nothing, as the record form of the other value records does.
  std::string text = "UpdateState { Kind = " + Mossquill::ToString(Kind);
  text += ", Version = " + Version.value_or("");
  text += ", Progress = " + (Progress ? Core::JsonWriter::FormatNumber(*Progress) : std::string());
  text += ", Message = " + Message.value_or("");
  text += ", Checked = " + (Checked ? Checked->ToString() : std::string());
  text += " }";
  return text;
}

}  // namespace Mossquill
