/*
 * Stores the caption buttons' colours and height option and emits Changed only when a stored value
 * actually changes. It also turns the device-independent strip and button sizes into physical
 * pixels, using the scale that AppWindow passes through SetLayout.
 */
#include "Platform/Views/AppWindowTitleBar.h"

#include <cmath>

namespace Mossquill {

void AppWindowTitleBar::SetColor(CaptionColor which, const QColor& color) {
  auto& slot = colors_[static_cast<std::size_t>(which)];
  // Setting a colour to the value it already holds emits nothing, so repeated palette passes cause
  // no redraw.
  if (slot == color) return;
  slot = color;
  Q_EMIT Changed();
}

void AppWindowTitleBar::SetPreferredHeightOption(TitleBarHeightOption option) {
  if (option == heightOption_) return;
  heightOption_ = option;
  Q_EMIT Changed();
}

std::int32_t AppWindowTitleBar::Height() const {
  switch (heightOption_) {
    case TitleBarHeightOption::Collapsed:
      return 0;
    case TitleBarHeightOption::Tall:
      // For example, Tall at scale 1.5 gives 48 × 1.5 = 72 pixels.
      return static_cast<std::int32_t>(std::lround(TallHeight * scale_));
    case TitleBarHeightOption::Standard:
      // Standard leaves the switch and uses the return below.
      break;
  }
  return static_cast<std::int32_t>(std::lround(StandardHeight * scale_));
}

std::int32_t AppWindowTitleBar::RightInset() const {
  // For example, at scale 1.25 the width is 46 × 1.25 = 57.5, which rounds to 58.
  return extended_ ? static_cast<std::int32_t>(std::lround(CaptionButtonWidth * scale_)) : 0;
}

// Emits nothing; it only changes what Height and RightInset return next.
void AppWindowTitleBar::SetLayout(bool extended, double scale) {
  extended_ = extended;
  // A zero, negative or NaN scale fails the test and falls back to 1.
  scale_ = scale > 0 ? scale : 1;
}

}  // namespace Mossquill
