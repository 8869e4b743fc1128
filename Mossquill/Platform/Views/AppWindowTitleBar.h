#pragma once

#include <QColor>
#include <QObject>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Mossquill {

enum class TitleBarHeightOption : std::int32_t { Standard = 0, Tall = 1, Collapsed = 2 };

// The caption buttons' colours, each set on its own; transparent is Qt::transparent.
enum class CaptionColor : std::size_t {
  ButtonBackground,
  ButtonInactiveBackground,
  ButtonForeground,
  ButtonHoverForeground,
  ButtonPressedForeground,
  ButtonInactiveForeground,
  ButtonHoverBackground,
  ButtonPressedBackground,
};
inline constexpr std::size_t CaptionColorCount = 8;

// The title bar of a window whose content extends into it: the program draws the strip, the layer draws the
// caption buttons (the close button; the program's windows are not minimised or maximised from their
// caption) over its right end in the colours set here. Heights and the inset are physical pixels, like the
// platform's. UI thread only; nothing here throws.
class AppWindowTitleBar : public QObject {
  Q_OBJECT

 public:
  // Device-independent sizes of the standard and tall strip and of one caption button.
  static constexpr int StandardHeight = 32;
  static constexpr int TallHeight = 48;
  static constexpr int CaptionButtonWidth = 46;

  QColor Color(CaptionColor which) const { return colors_[static_cast<std::size_t>(which)]; }
  void SetColor(CaptionColor which, const QColor& color);

  TitleBarHeightOption PreferredHeightOption() const { return heightOption_; }
  void SetPreferredHeightOption(TitleBarHeightOption option);

  // The strip's height for the height option, and the width the caption buttons take at its right end
  // (0 while the window draws the system's frame), at the window's scale.
  std::int32_t Height() const;
  std::int32_t RightInset() const;

 Q_SIGNALS:
  // A colour or the height changed: the caption buttons draw again.
  void Changed();

 private:
  friend class AppWindow;
  AppWindowTitleBar() = default;
  void SetLayout(bool extended, double scale);

  std::array<QColor, CaptionColorCount> colors_{};
  TitleBarHeightOption heightOption_ = TitleBarHeightOption::Standard;
  bool extended_ = false;
  double scale_ = 1;
};

}  // namespace Mossquill
