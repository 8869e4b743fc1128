#pragma once

#include <memory>

#include "Platform/Guid.h"
#include "Platform/Handles.h"

namespace Mossquill {

// An object made by class id (see Win32::CoCreateInstance).
class ComObject {
 public:
  virtual ~ComObject() = default;
};

// The shell's virtual-desktop manager. This desktop has one virtual desktop, so every window is on it and
// moving a window there succeeds without doing anything.
class VirtualDesktopManager : public ComObject {
 public:
  static Guid ClassId();    // aa509086-5ca9-4c25-8f95-589d3c07b48a
  static Guid DesktopId();  // the one desktop

  HResult IsWindowOnCurrentVirtualDesktop(WindowHandle window, bool* onCurrent) const;
  HResult GetWindowDesktopId(WindowHandle window, Guid* desktop) const;
  HResult MoveWindowToDesktop(WindowHandle window, const Guid& desktop) const;
};

}  // namespace Mossquill
