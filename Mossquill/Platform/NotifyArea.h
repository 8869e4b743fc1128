#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Handles.h"

namespace Mossquill {

// What an icon in the notification area is told: the fields the tray icon sets.
struct NotifyIconData {
  WindowHandle Window{};
  std::uint32_t Id = 0;
  std::uint32_t Flags = 0;
  std::uint32_t CallbackMessage = 0;
  IconHandle Icon{};
  std::u16string Tip;  // at most 127 units are kept
  std::uint32_t Version = 0;

  bool operator==(const NotifyIconData&) const = default;
  std::string ToString() const;
};

// The notification area's icons, kept in the process until the desktop's tray backs them.
class NotifyArea {
 public:
  static constexpr std::uint32_t Add = 0, Modify = 1, Delete = 2, SetVersion = 4;
  static constexpr std::uint32_t MessageFlag = 0x1, IconFlag = 0x2, TipFlag = 0x4, ShowTipFlag = 0x80;

  // Add fails for an icon that exists or an unknown window; Modify, Delete and SetVersion for one that does
  // not exist. The last error is left as the seam sets it.
  static bool Notify(std::uint32_t message, const NotifyIconData& data);

  // Seams for tests: the icons as the area shows them, and an area that refuses to add icons (no tray, or
  // the shell not ready) with the given last error.
  static std::vector<NotifyIconData> Icons();
  static std::optional<NotifyIconData> Find(WindowHandle window, std::uint32_t id);
  static void RefuseAdds(std::optional<std::uint32_t> lastError);
  static void Clear();
};

}  // namespace Mossquill
