#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Windowing/Guid.h"
#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// An object made by class id (see Win32::CoCreateInstance).
class ComObject {
 public:
  virtual ~ComObject() = default;
};

// The shell's virtual-desktop manager, over the window manager's EWMH desktops on an X display (Win32 makes
// one only where those are kept). A desktop's id is a GUID that carries its number; a window on every
// desktop counts as on the one in use. UI thread only; failures come back as result codes.
class VirtualDesktopManager : public ComObject {
 public:
  static Guid ClassId();  // aa509086-5ca9-4c25-8f95-589d3c07b48a
  // The id of the desktop numbered so, and back; nothing for an id that is no desktop's.
  static Guid DesktopId(std::uint32_t number);
  static std::optional<std::uint32_t> DesktopNumber(const Guid& desktop);

  // The empty GUID for a window the manager has put on no desktop (one never shown).
  HResult GetWindowDesktopId(WindowHandle window, Guid* desktop) const;
  // Only the program's own windows can be moved: another program's gives AccessDenied.
  HResult MoveWindowToDesktop(WindowHandle window, const Guid& desktop) const;
};

}  // namespace Mossquill
