#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Handles.h"

namespace Mossquill {

// The system-wide hotkeys, kept in the process until the desktop's own key grabs back them. A combination
// registered here, or marked as held by another program, cannot be registered again (last error 1409).
// A press posts the hotkey message (0x0312, wParam the id, lParam the modifiers and the key) to the window.
class HotKeyTable {
 public:
  static constexpr std::uint32_t HotKeyMessage = 0x0312;
  static constexpr std::uint32_t Alt = 0x1, Control = 0x2, Shift = 0x4, Win = 0x8, NoRepeat = 0x4000;

  struct Registration {
    WindowHandle Window{};
    int Id = 0;
    std::uint32_t Modifiers = 0;  // without NoRepeat
    std::uint32_t Key = 0;

    bool operator==(const Registration&) const = default;
    std::string ToString() const;
  };

  static bool Register(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t key);
  static bool Unregister(WindowHandle window, int id);

  // Seams for tests.
  static std::vector<Registration> Registered();
  static void HoldElsewhere(std::uint32_t modifiers, std::uint32_t key);
  static void ReleaseElsewhere(std::uint32_t modifiers, std::uint32_t key);
  static void ClearElsewhere();
  // The user presses the combination: true when a registration here took it.
  static bool Press(std::uint32_t modifiers, std::uint32_t key);
};

}  // namespace Mossquill
