#include "Keys.h"

#include <array>
#include <utility>

namespace Mossquill::Core::Keys {

bool IsModifier(std::int32_t key) noexcept {
  return key == 16 || key == 17 || key == 18 || key == 91 || key == 92 || (key >= 160 && key <= 165);
}

namespace {

constexpr std::array<std::pair<std::int32_t, const char*>, 15> Named{{
    {8, "Backspace"},
    {9, "Tab"},
    {13, "Enter"},
    {27, "Esc"},
    {32, "Space"},
    {33, "Page Up"},
    {34, "Page Down"},
    {35, "End"},
    {36, "Home"},
    {37, "Left"},
    {38, "Up"},
    {39, "Right"},
    {40, "Down"},
    {45, "Insert"},
    {46, "Delete"},
}};

}  // namespace

std::optional<std::string> Name(std::int32_t key) {
  for (const auto& [code, name] : Named) {
    if (code == key) return name;
  }
  if (key >= '0' && key <= '9') return std::string(1, static_cast<char>(key));
  if (key >= 'A' && key <= 'Z') return std::string(1, static_cast<char>(key));
  if (key >= 96 && key <= 105) return "Num " + std::to_string(key - 96);
  if (key >= 112 && key <= 135) return "F" + std::to_string(key - 111);
  return std::nullopt;
}

}  // namespace Mossquill::Core::Keys
