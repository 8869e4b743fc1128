#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// The panel's place on the screen in physical pixels, as the setting "window" keeps it: "X Y Width Height"
// in invariant decimal digits, as in "312 180 1040 720".
struct PanelPlace {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;

  static constexpr std::int32_t MinimumSize = 200;

  // Nothing unless the text is exactly four pieces separated by single blanks, each a 32-bit integer with
  // optional white space around it and an optional sign. The user's number format plays no part.
  static std::optional<PanelPlace> Parse(std::string_view text);
  std::string Format() const;

  // Width and height both at least MinimumSize.
  bool IsUsableSize() const { return Width >= MinimumSize && Height >= MinimumSize; }

  bool operator==(const PanelPlace&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
