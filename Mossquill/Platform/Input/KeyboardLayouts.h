#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// Keyboard layouts over XKB, for naming keys, telling what a key types, and finding the keys of global
// hotkeys and injected input. On an X display the current layout is the display's own keymap in its current
// group; without one it is a layout chosen by XKB name ("us" until chosen otherwise). Any thread.
class KeyboardLayouts {
 public:
  // Chooses the current layout by XKB name, with an optional variant in parentheses ("de",
  // "de(nodeadkeys)"); false (nothing changes) when XKB does not know it.
  static bool Select(std::string_view name);
  // Back to the display's own keymap, or "us" without a display.
  static void SelectDefault();
  // The chosen name, or the display's layout name.
  static std::string Current();

  static LayoutHandle Get(std::uint32_t threadId);
  // The KeyMapping map types; 0 when there is no mapping. Characters of dead keys carry
  // KeyMapping::DeadKeyBit; letters map to their capitals.
  static std::uint32_t MapVirtualKey(std::uint32_t code, std::uint32_t mapType, LayoutHandle layout);
  // What the key types with the given keyboard state (256 entries, KeyState::Down = pressed, Caps Lock's
  // KeyState::Toggled = on): the number of units written, -1 for a dead key (its spacing character is
  // written), 0 for none. Ctrl+Alt is the AltGr level; a key without one types nothing with Ctrl+Alt. Dead
  // keys are not kept for the next key.
  static int ToUnicode(std::uint32_t virtualKey, std::uint32_t scanCode, const std::uint8_t* keyState,
                       char16_t* buffer, int bufferSize, std::uint32_t flags, LayoutHandle layout);

  // The X key code of a virtual key in the display's keymap (whatever layout is chosen), 0 for none or
  // without a display.
  static std::uint32_t DisplayKeyCode(std::uint32_t virtualKey);
  // The virtual key of an X key code on the current layout, 0 for none.
  static std::uint32_t VirtualKeyOfKeyCode(std::uint32_t keyCode);
  // The display's keymap or group changed; the next use reads it again.
  static void DisplayChanged();
};

}  // namespace Mossquill
