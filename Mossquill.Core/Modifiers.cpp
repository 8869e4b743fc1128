#include "Modifiers.h"

#include <array>
#include <utility>

namespace Mossquill::Core {

std::string ToString(Modifiers value) {
  const auto bits = static_cast<std::uint32_t>(value);
  if (bits == 0) return "None";
  if (bits & ~std::uint32_t{15}) return std::to_string(bits);
  static constexpr std::array<std::pair<Modifiers, const char*>, 4> names{{{Modifiers::Alt, "Alt"},
                                                                           {Modifiers::Ctrl, "Ctrl"},
                                                                           {Modifiers::Shift, "Shift"},
                                                                           {Modifiers::Win, "Win"}}};
  std::string text;
  for (const auto& [flag, name] : names) {
    if (!HasFlag(value, flag)) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace Mossquill::Core
