#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Modifiers.h"

namespace Mossquill::Core {

// The global shortcut: a Windows virtual-key code and hotkey modifier bits.
struct Shortcut {
  // What Ctrl+Alt+key types on the current keyboard layout, or nothing.
  using TypedText = std::function<std::optional<std::string>(std::int32_t key)>;

  std::int32_t Key = 0;
  Core::Modifiers Modifiers = Core::Modifiers::None;

  // Win+Ctrl+I.
  static const Shortcut Standard;

  // Display parts in the order Win, Ctrl, Alt, Shift, key; `keyName` (when given and not empty) names the
  // key.
  static std::vector<std::string> Parts(const Shortcut& shortcut,
                                        const std::optional<std::string>& keyName = std::nullopt);
  // The parts joined with "+" ("Win+Ctrl+I"), as the program shows a shortcut everywhere.
  static std::string Label(const Shortcut& shortcut,
                           const std::optional<std::string>& keyName = std::nullopt);
  // Why the program will not use the combination, or nothing. `typedText` may be empty.
  static std::optional<std::string> Problem(const Shortcut& shortcut, const TypedText& typedText = nullptr);
  // The sentence for a combination that Windows or most applications already use, or nothing.
  static std::optional<std::string> KnownClash(const Shortcut& shortcut);
  // "modifiers:key" in decimal, the form of the setting "shortcut".
  static std::string ToStorage(const Shortcut& shortcut);
  // Anything but a well-formed stored text within range gives nothing.
  static std::optional<Shortcut> FromStorage(std::optional<std::string_view> text);

  std::string ToString() const;
  bool operator==(const Shortcut&) const = default;
};

inline constexpr Shortcut Shortcut::Standard{73, Core::Modifiers::Win | Core::Modifiers::Ctrl};

}  // namespace Mossquill::Core
