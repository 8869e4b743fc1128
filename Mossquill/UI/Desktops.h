#pragma once

#include <memory>

#include "Platform/Windowing/Handles.h"
#include "Platform/Windowing/VirtualDesktops.h"

namespace Mossquill {

// Puts the panel and the secondary windows, before they show, on the virtual desktop of the window in front,
// through the shell's virtual-desktop manager. The manager is made once per process, at the first show; where
// there is none, one warning "desktops unavailable" and windows open wherever the desktop puts them. UI
// thread only; nothing here throws: failures are reported or logged.
class Desktops {
 public:
  // The manager, made at the first read; absent when it could not be made.
  static std::shared_ptr<VirtualDesktopManager> Manager();
  // Moves the window to the desktop of the current foreground window when that differs; nothing when there
  // is no foreground window or it is this one.
  static void BringToCurrent(WindowHandle window);

  // Test seam: the next read makes the manager again, as a new process would.
  static void ResetForTests();
};

}  // namespace Mossquill
