#pragma once

#include <cstdint>
#include <string>

namespace Mossquill {

// The operating-system services with a little logic of their own. The Win32 face of the platform layer
// (window, hotkey, tray, menu, icon, keyboard, input entries) is the class Win32 beside this one.
class Native {
 public:
  static bool IsPackaged();           // never, for a copy on this system
  static bool IsElevated();           // more rights than the session's own user
  static std::string WindowsVersion();  // "major.minor.build" of the running system
};

}  // namespace Mossquill
