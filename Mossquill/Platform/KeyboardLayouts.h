#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Handles.h"

namespace Mossquill {

// Keyboard layouts by XKB name, for naming keys and telling what a key types. Without a display the layout
// is chosen by name ("us" unless chosen otherwise); the desktop's own layout takes over once read from it.
class KeyboardLayouts {
 public:
  static constexpr std::uint32_t VirtualKeyToScanCode = 0, ScanCodeToVirtualKey = 1,
                                 VirtualKeyToCharacter = 2, ScanCodeToVirtualKeyEx = 3;
  static constexpr std::uint32_t DeadKeyBit = 0x80000000;

  static std::vector<std::string> Names();  // the layouts known here
  // Chooses the current layout; false (nothing changes) for an unknown name.
  static bool Select(std::string_view name);
  static std::string Current();

  static LayoutHandle Get(std::uint32_t threadId);
  // 0 when there is no mapping. Characters of dead keys carry DeadKeyBit.
  static std::uint32_t MapVirtualKey(std::uint32_t code, std::uint32_t mapType, LayoutHandle layout);
  // What the key types with the given keyboard state (256 entries, 0x80 = pressed): the number of units
  // written, -1 for a dead key (its spacing character is written), 0 for none. Dead keys are not kept
  // for the next key.
  static int ToUnicode(std::uint32_t virtualKey, std::uint32_t scanCode, const std::uint8_t* keyState,
                       char16_t* buffer, int bufferSize, std::uint32_t flags, LayoutHandle layout);
};

}  // namespace Mossquill
