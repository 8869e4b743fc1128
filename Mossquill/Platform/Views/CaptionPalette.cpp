/*
 * Fills a title bar's eight caption colours from one of two fixed sets, dark for
 * ElementTheme::Dark and light for any other theme. Each SetColor emits Changed only for a colour
 * that differs, so painting again with the same theme emits nothing.
 */
#include "Platform/Views/CaptionPalette.h"

namespace Mossquill {

void CaptionPalette::Paint(AppWindowTitleBar& titleBar, ElementTheme theme) {
  const bool dark = theme == ElementTheme::Dark;
  const QColor foreground = dark ? QColor(244, 242, 238) : QColor(22, 24, 27);
  const QColor inactive = dark ? QColor(138, 135, 128) : QColor(138, 133, 123);
  // Hover and pressed backgrounds are faint translucent white on dark and black on light, so they
  // tint whatever the strip beneath draws.
  const QColor hover = dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15);
  const QColor pressed = dark ? QColor(255, 255, 255, 11) : QColor(0, 0, 0, 10);
  // Resting and inactive backgrounds stay transparent so the program's own strip shows through.
  titleBar.SetColor(CaptionColor::ButtonBackground, Qt::transparent);
  titleBar.SetColor(CaptionColor::ButtonInactiveBackground, Qt::transparent);
  titleBar.SetColor(CaptionColor::ButtonForeground, foreground);
  // Hover and pressed text keep the resting foreground; only the inactive text differs.
  titleBar.SetColor(CaptionColor::ButtonHoverForeground, foreground);
  titleBar.SetColor(CaptionColor::ButtonPressedForeground, foreground);
  titleBar.SetColor(CaptionColor::ButtonInactiveForeground, inactive);
  titleBar.SetColor(CaptionColor::ButtonHoverBackground, hover);
  titleBar.SetColor(CaptionColor::ButtonPressedBackground, pressed);
}

}  // namespace Mossquill
