#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Mossquill::Core {

// English names of Windows virtual-key codes, independent of the keyboard layout.
namespace Keys {
// Shift, Ctrl, Alt and the Win keys, generic and left/right.
bool IsModifier(std::int32_t key) noexcept;
// "Esc", "Page Up", "A", "7", "Num 1", "F13" ...; nothing for keys whose name depends on the layout.
std::optional<std::string> Name(std::int32_t key);
}  // namespace Keys

}  // namespace Mossquill::Core
