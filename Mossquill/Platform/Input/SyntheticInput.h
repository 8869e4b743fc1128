#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

// One synthetic keyboard event: the fields a caller sets.
struct KeyInput {
  std::uint32_t Type = InputType::Keyboard;
  std::uint16_t VirtualKey = 0;
  std::uint16_t ScanCode = 0;
  std::uint32_t Flags = 0;  // KeyEventFlag bits: KeyUp for a release

  bool operator==(const KeyInput&) const = default;
  std::string ToString() const;
};

// Synthetic key presses. On an X display they go to the display's keyboard through its test extension (by
// virtual key, or by scan code with KeyEventFlag::ScanCode); without one, a key going down while modifiers
// are held presses that combination for the hotkeys (see HotKeyTable::Press), and a key going down again
// before it went up is a repeat.
class SyntheticInput {
 public:
  // The number of events inserted. A size other than sizeof(KeyInput) or an event that is not a keyboard
  // event inserts nothing (last error 87); a blocked input inserts fewer (last error 5).
  static std::uint32_t Send(std::uint32_t count, const KeyInput* inputs, int size);

  // Seams for tests.
  static std::vector<KeyInput> Sent();
  static void ClearSent();
  // Only that many more events are let through, as when another program blocks input; nothing = no limit.
  static void BlockAfter(std::optional<std::uint32_t> count);
};

}  // namespace Mossquill
