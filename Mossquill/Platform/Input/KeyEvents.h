#pragma once

#include <cstdint>

#include "Modifiers.h"

namespace Mossquill {

// Qt's key events in the numbers of the program's shortcut layer, so that a key recorded in a window and
// the global hotkey agree: virtual keys, and the hotkey modifier bits with Super as Win and AltGr as Ctrl+Alt
// (as the system's own layouts treat it). Any thread.
class KeyEvents {
 public:
  // The virtual key of an event: by its X key code on the current keyboard layout when the event has one
  // (so a letter typed with AltGr or Shift is still its key), else by Qt's key; 0 for an unknown key.
  static std::int32_t VirtualKey(int qtKey, std::uint32_t nativeScanCode);
  // The modifiers held once the event is through: Qt's modifiers of the event, with the event's own modifier
  // key (AltGr as Ctrl+Alt) added when it went down and taken away when it went up.
  static Core::Modifiers Held(int qtModifiers, int qtKey, std::int32_t virtualKey, bool down);
  // The flag of a modifier key (generic or sided), None for any other key.
  static Core::Modifiers FlagOf(std::int32_t virtualKey);
};

}  // namespace Mossquill
