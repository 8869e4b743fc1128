#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// A 128-bit identifier in its usual text form, 8-4-4-4-12 hexadecimal digits.
struct Guid {
  std::array<std::uint8_t, 16> Bytes{};

  // With or without braces, either case; nothing for any other text.
  static std::optional<Guid> Parse(std::string_view text);
  std::string Text() const;  // lower case, without braces
  bool IsEmpty() const;

  bool operator==(const Guid&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
