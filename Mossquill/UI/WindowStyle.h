#pragma once

#include <QString>

#include "Platform/Views/SystemTheme.h"
#include "UI/WindowFrame.h"

namespace Mossquill {

class AppWindow;
class AppWindowTitleBar;

// Dresses the program's small windows (Settings, About, Welcome): a frame with the icon and title drawn by
// the program, caption buttons painted for the light or dark theme, a client area as wide as asked and as
// high as the view needs (at most 90 % of the work area), placed a little above the middle of the screen.
// UI thread only; windowing and markup faults reach the caller of Apply or the event that ran the step.
class WindowStyle {
 public:
  static constexpr double ProvisionalHeight = 560;
  static constexpr double TitleStripHeight = 32;
  static constexpr double MaxWorkShare = 0.9;
  static constexpr double TopShare = 0.4;

  // Dresses window with a frame titled title around view, width device-independent pixels wide; the frame
  // lives with the window. resizable lets the window's edges resize it.
  static WindowFrame& Apply(AppWindow& window, const QString& title, const WindowView& view, double width,
                            bool resizable);
  // Closes the window that Apply dressed with the view of this model; nothing for one it never dressed.
  static void Close(const QObject* viewModel);
  // Horizontally centred on the nearest display's work area, 40 % of the free height above it.
  static void Center(AppWindow& window);
  // The caption buttons' colours for the theme (Dark is dark, anything else light).
  static void Paint(AppWindowTitleBar& titleBar, ElementTheme theme);
};

}  // namespace Mossquill
