#pragma once

#include <cstdint>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// Global hotkeys on an X display: a passive grab of the key with its modifiers on the root window, in all
// four states of Caps Lock and Num Lock. A press of a grabbed combination posts the hotkey message to the
// window that registered it. UI thread.
class X11HotKeys {
 public:
  // 0 when grabbed; otherwise the last error for the caller: 1409 when another client of the display holds
  // the combination, 87 when the display's keymap has no such key or the display refuses it otherwise.
  // `modifiers` are the hotkey's flags, the no-repeat flag included.
  static std::uint32_t Grab(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t virtualKey);
  static void Ungrab(WindowHandle window, int id);

  // A key event of the display (an xcb event); true when it belonged to a grab and was taken.
  static bool Handle(const void* event);
  // The keymap changed: keys move to their new codes.
  static void KeymapChanged();
};

}  // namespace Mossquill
