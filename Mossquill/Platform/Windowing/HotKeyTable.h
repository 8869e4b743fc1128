#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// The system-wide hotkeys. On an X display each registration is also a key grab on the display (see
// X11HotKeys), so another client holding the combination refuses it; without one the table in the process
// is all there is. A combination registered here, or marked as held by another program, cannot be
// registered again (last error HotKeyAlreadyRegistered). A press posts the hotkey message (wParam the id,
// lParam the modifiers in the low word and the key in the high word) to the window. Modifiers are
// HotKeyModifier bits, keys virtual keys (WindowsNumbers.h).
class HotKeyTable {
 public:
  struct Registration {
    WindowHandle Window{};
    int Id = 0;
    std::uint32_t Modifiers = 0;  // without NoRepeat
    std::uint32_t Key = 0;
    bool NoRepeat = false;

    bool operator==(const Registration&) const = default;
    std::string ToString() const;
  };

  static bool Register(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t key);
  static bool Unregister(WindowHandle window, int id);
  // A destroyed window's hotkeys go with it.
  static void WindowGone(WindowHandle window);

  // Seams for tests.
  static std::vector<Registration> Registered();
  static void HoldElsewhere(std::uint32_t modifiers, std::uint32_t key);
  static void ClearElsewhere();
  // Makes registrations fail with this last error (nothing: they work again), as when the system refuses
  // a hotkey for a reason of its own.
  static void RefuseWith(std::optional<std::uint32_t> lastError);
  // The user presses the combination (a repeat while holding it down when `repeat`): true when a
  // registration here took it. Registrations with NoRepeat take no repeats.
  static bool Press(std::uint32_t modifiers, std::uint32_t key, bool repeat = false);
};

}  // namespace Mossquill
