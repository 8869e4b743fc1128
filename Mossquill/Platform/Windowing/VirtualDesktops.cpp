#include "Platform/Windowing/VirtualDesktops.h"

#include <QWidget>
#include <algorithm>

#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Desktops.h"

namespace Mossquill {

namespace {

// The desktop number sits in the last four bytes, one more than the number so that no id is empty.
constexpr char DesktopIdBase[] = "4d6f7373-7175-696c-6c00-000000000000";

// The X window behind a handle: another program's, or one of the program's widgets (made native when make is
// set, as moving a window never shown needs).
std::optional<std::uint32_t> NativeWindow(WindowHandle window, bool make) {
  if (auto foreign = WindowTable::ForeignId(window)) return foreign;
  auto* widget = WindowTable::WidgetOf(window);
  if (!widget) return std::nullopt;
  auto* top = widget->window();
  const WId id = make ? top->winId() : top->internalWinId();
  if (id == 0) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// The desktop a window shows on: a window on every desktop shows on the one in use.
std::optional<std::uint32_t> ShownOn(std::uint32_t window) {
  const auto desktop = X11Desktops::DesktopOf(window);
  if (desktop == X11Desktops::AllDesktops) return X11Desktops::CurrentDesktop();
  return desktop;
}

}  // namespace

Guid VirtualDesktopManager::ClassId() {
  return *Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48a");
}

Guid VirtualDesktopManager::DesktopId(std::uint32_t number) {
  Guid id = *Guid::Parse(DesktopIdBase);
  const std::uint64_t stored = std::uint64_t{number} + 1;
  for (int i = 0; i < 5; ++i) id.Bytes[15 - i] = static_cast<std::uint8_t>(stored >> (8 * i));
  return id;
}

std::optional<std::uint32_t> VirtualDesktopManager::DesktopNumber(const Guid& desktop) {
  const Guid base = *Guid::Parse(DesktopIdBase);
  if (!std::equal(base.Bytes.begin(), base.Bytes.begin() + 11, desktop.Bytes.begin())) return std::nullopt;
  std::uint64_t stored = 0;
  for (int i = 11; i < 16; ++i) stored = (stored << 8) | desktop.Bytes[i];
  if (stored == 0 || stored > std::uint64_t{X11Desktops::AllDesktops}) return std::nullopt;
  return static_cast<std::uint32_t>(stored - 1);
}

HResult VirtualDesktopManager::GetWindowDesktopId(WindowHandle window, Guid* desktop) const {
  if (!desktop) return ResultCode::InvalidArgument;
  *desktop = Guid{};
  if (!WindowTable::WidgetOf(window) && !WindowTable::ForeignId(window)) return ResultCode::InvalidArgument;
  if (const auto native = NativeWindow(window, false)) {
    if (const auto shownOn = ShownOn(*native)) *desktop = DesktopId(*shownOn);
  }
  return ResultCode::Ok;
}

HResult VirtualDesktopManager::MoveWindowToDesktop(WindowHandle window, const Guid& desktop) const {
  if (WindowTable::ForeignId(window)) return ResultCode::AccessDenied;
  const auto number = DesktopNumber(desktop);
  if (!number || *number == X11Desktops::AllDesktops || !WindowTable::WidgetOf(window)) {
    return ResultCode::InvalidArgument;
  }
  const auto native = NativeWindow(window, true);
  if (!native || !X11Desktops::MoveToDesktop(*native, *number)) return ResultCode::Fail;
  return ResultCode::Ok;
}

}  // namespace Mossquill
