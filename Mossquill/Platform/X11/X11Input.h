#pragma once

#include <cstdint>

namespace Mossquill {

// Key events injected into the X display through its test extension, as if typed on its keyboard.
class X11Input {
 public:
  // One key going down or up; false when the display's keymap has no key for it.
  static bool Key(std::uint32_t keyCode, bool up);
  // The X key code of a virtual key, or of a set-1 scan code when one is given.
  static std::uint32_t KeyCodeOf(std::uint32_t virtualKey, std::uint32_t scanCode, bool byScanCode,
                                 bool extended);
  static void Flush();
};

}  // namespace Mossquill
