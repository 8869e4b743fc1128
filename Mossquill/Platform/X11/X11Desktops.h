#pragma once

#include <cstdint>
#include <optional>

namespace Mossquill {

// The virtual desktops of the display's window manager, as the EWMH conventions give them: desktops
// numbered from 0, the one in use (_NET_CURRENT_DESKTOP), each window's (_NET_WM_DESKTOP), the active window
// (_NET_ACTIVE_WINDOW). Windows are X ids. UI thread only (Qt's connection); nothing here throws, a window
// gone or a property missing reads as absent.
class X11Desktops {
 public:
  // A window on every desktop.
  static constexpr std::uint32_t AllDesktops = 0xFFFFFFFF;

  // A window manager runs (its _NET_SUPPORTING_WM_CHECK window names itself) and lists _NET_CURRENT_DESKTOP,
  // _NET_WM_DESKTOP and _NET_ACTIVE_WINDOW in _NET_SUPPORTED. False without an X display.
  static bool Supported();
  static std::optional<std::uint32_t> CurrentDesktop();
  // The window the manager made active; 0 for none.
  static std::optional<std::uint32_t> ActiveWindow();
  // The window's desktop, AllDesktops included; absent when the manager gave it none.
  static std::optional<std::uint32_t> DesktopOf(std::uint32_t window);
  // A window the manager handles (mapped, or iconic) is moved by asking the manager; a withdrawn one gets the
  // property itself, which the manager honours when it maps the window. False when the display refused.
  static bool MoveToDesktop(std::uint32_t window, std::uint32_t desktop);
};

}  // namespace Mossquill
