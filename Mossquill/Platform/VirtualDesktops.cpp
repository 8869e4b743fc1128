#include "Platform/VirtualDesktops.h"

#include "Platform/WindowTable.h"
#include "Platform/WindowsNumbers.h"

namespace Mossquill {

Guid VirtualDesktopManager::ClassId() {
  return *Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48a");
}

Guid VirtualDesktopManager::DesktopId() {
  return *Guid::Parse("4d6f7373-7175-696c-6c00-000000000001");
}

HResult VirtualDesktopManager::IsWindowOnCurrentVirtualDesktop(WindowHandle window, bool* onCurrent) const {
  if (!onCurrent || !WindowTable::IsWindow(window)) return ResultCode::InvalidArgument;
  *onCurrent = true;
  return ResultCode::Ok;
}

HResult VirtualDesktopManager::GetWindowDesktopId(WindowHandle window, Guid* desktop) const {
  if (!desktop || !WindowTable::IsWindow(window)) return ResultCode::InvalidArgument;
  *desktop = DesktopId();
  return ResultCode::Ok;
}

HResult VirtualDesktopManager::MoveWindowToDesktop(WindowHandle window, const Guid& desktop) const {
  if (!WindowTable::IsWindow(window) || desktop != DesktopId()) return ResultCode::InvalidArgument;
  return ResultCode::Ok;
}

}  // namespace Mossquill
