#pragma once

#include <cstdint>
#include <string>

namespace Mossquill::Core {

// Bit values of the Windows hotkey modifier flags, so a shortcut registers as stored.
enum class Modifiers : std::uint32_t { None = 0, Alt = 1, Ctrl = 2, Shift = 4, Win = 8 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) noexcept {
  return static_cast<Modifiers>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) noexcept {
  return static_cast<Modifiers>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr Modifiers operator^(Modifiers a, Modifiers b) noexcept {
  return static_cast<Modifiers>(static_cast<std::uint32_t>(a) ^ static_cast<std::uint32_t>(b));
}
constexpr Modifiers operator~(Modifiers a) noexcept {
  return static_cast<Modifiers>(~static_cast<std::uint32_t>(a));
}
constexpr Modifiers& operator|=(Modifiers& a, Modifiers b) noexcept {
  return a = a | b;
}
constexpr Modifiers& operator&=(Modifiers& a, Modifiers b) noexcept {
  return a = a & b;
}
constexpr Modifiers& operator^=(Modifiers& a, Modifiers b) noexcept {
  return a = a ^ b;
}

// True when every bit of `flag` is set in `value` (None is always contained).
constexpr bool HasFlag(Modifiers value, Modifiers flag) noexcept {
  return (value & flag) == flag;
}

// The set flags by name in bit order ("Ctrl, Win"), "None" for no flags, the decimal value when bits
// outside the four flags are set.
std::string ToString(Modifiers value);

}  // namespace Mossquill::Core
