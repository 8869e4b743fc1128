#pragma once

#include "Platform/Views/AppWindowTitleBar.h"
#include "Platform/Views/SystemTheme.h"

namespace Mossquill {

// The program's caption-button colours for a theme (Dark is dark, anything else light), shared by the
// secondary windows' chrome and the panel's band. UI thread only.
class CaptionPalette {
 public:
  // Sets the eight colours in a fixed order: background, inactive background, foreground, hover and
  // pressed foreground, inactive foreground, hover and pressed background.
  static void Paint(AppWindowTitleBar& titleBar, ElementTheme theme);
};

}  // namespace Mossquill
