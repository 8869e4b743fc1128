#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DateTime.h"

namespace Mossquill {

// Stored as 32-bit integers; reports and texts use the member names (ToString).

enum class PageState : std::int32_t { Loading = 0, Ready = 1, Offline = 2, Failed = 3, NoWebView = 4 };

enum class NotificationPermission : std::int32_t { NotAsked = 0, Allowed = 1, Denied = 2 };

enum class Delivery : std::int32_t { SignedOut = 0, Starting = 1, On = 2, Waiting = 3, Removed = 4 };

enum class StartupState : std::int32_t { Off = 0, On = 1, TurnedOffInWindows = 2, Failed = 3 };

// The tone of a note strip.
enum class NoteKind : std::int32_t { Info = 0, Warn = 1, Danger = 2 };

enum class UpdateKind : std::int32_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Downloading = 3,
  Ready = 4,
  Installing = 5,
  Manual = 6,
  Failed = 7,
  Store = 8,
};

// The member's name, or the number for a value outside the enumeration.
std::string ToString(PageState value);
std::string ToString(NotificationPermission value);
std::string ToString(Delivery value);
std::string ToString(StartupState value);
std::string ToString(UpdateKind value);
std::string ToString(NoteKind value);

// What the self-updater is doing, as the views show it.
struct UpdateState {
  UpdateKind Kind = UpdateKind::Idle;
  std::optional<std::string> Version;           // "1.1 (29)"
  std::optional<double> Progress;               // 0..1 while downloading
  std::optional<std::string> Message;           // shown for Failed
  std::optional<Core::DateTimeOffset> Checked;  // last check that found the copy up to date

  bool operator==(const UpdateState&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
