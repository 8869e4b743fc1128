#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill {

// How a process was started, with the numbers the activation kinds have on Windows.
enum class ActivationKind : std::int32_t {
  Launch = 0,
  Protocol = 4,
  StartupTask = 1020,
  AppNotification = 5001,
};

std::string_view NameOf(ActivationKind kind);  // "Launch", "Protocol", "StartupTask", "AppNotification"
std::optional<ActivationKind> ActivationKindFromName(std::string_view name);

// One activation: its kind, the raw arguments (without the program path) and, for a link, its address.
struct AppActivation {
  ActivationKind Kind = ActivationKind::Launch;
  std::vector<std::string> Args;
  std::string Uri;  // Protocol only

  // The arguments as one text, joined with blanks, as a launch's argument text.
  std::string ArgumentText() const;

  // A start by a notification carries an argument beginning "----AppNotificationActivated:"; a start by a
  // link to the program's scheme has that link as its only argument; anything else is a launch.
  static AppActivation FromArguments(std::vector<std::string> args);

  bool operator==(const AppActivation&) const = default;
  // The arguments may hold a sign-in link, so only their number is shown.
  std::string ToString() const;
};

}  // namespace Mossquill
