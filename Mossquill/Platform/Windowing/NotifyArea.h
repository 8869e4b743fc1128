#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/Handles.h"

namespace Mossquill {

// What an icon in the notification area is told: the fields the tray icon sets.
struct NotifyIconData {
  WindowHandle Window{};
  std::uint32_t Id = 0;
  std::uint32_t Flags = 0;
  std::uint32_t CallbackMessage = 0;
  IconHandle Icon{};
  std::u16string Tip;  // at most 127 units are kept
  std::uint32_t Version = 0;

  bool operator==(const NotifyIconData&) const = default;
  std::string ToString() const;
};

// The notification area: icons kept by window and id, each shown through QSystemTrayIcon while the desktop
// has a tray host. The user's clicks reach the icon's window as its callback message. The area also passes
// on the shell's broadcasts to top-level windows: "TaskbarCreated" when a tray host comes (back), and the
// setting change when the taskbar's theme in the registry or the application's palette changes. Messages,
// flags and events are the NotifyIcon numbers of WindowsNumbers.h.
class NotifyArea {
 public:
  // Add fails without a tray host (last error Timeout: the shell did not answer), for an icon that exists
  // and for an unknown window; Modify, Delete and SetVersion fail for one that does not exist.
  static bool Notify(std::uint32_t message, const NotifyIconData& data);

  // The user acts on an icon at a screen point, as its host reports it: posts the icon's callback message
  // to its window. The event is a NotifyIconEvent or a mouse or context-menu message. From version 4 on,
  // wParam holds x and y (16 bits each) and lParam the event code and the icon id; before it, wParam is the
  // id and lParam the mouse message (a select is a left button up, a context menu a right button up). False
  // when there is no such icon or it has no callback message.
  static bool Activate(WindowHandle window, std::uint32_t id, std::uint32_t event, int x, int y);

  // A destroyed window's icons leave the area.
  static void WindowGone(WindowHandle window);

  // Starts (or moves to the registry's current file) the watch for the shell's broadcasts. UI thread.
  static void WatchShell();

  // Whether a tray host shows icons: the desktop's answer, unless a test stands in for the host.
  static bool HostPresent();

  // Seams for tests: the icons as the area shows them; every call with its result (the newest 100);
  // an area that refuses adds with the given last error; a tray host that is there (true) or gone (false)
  // in place of the desktop's (nothing). A host that goes takes its icons with it; one that comes
  // broadcasts "TaskbarCreated" to the message windows of the calling thread.
  struct Call {
    std::uint32_t Message = 0;
    NotifyIconData Data;
    bool Result = false;

    bool operator==(const Call&) const = default;
    std::string ToString() const;
  };
  static std::vector<NotifyIconData> Icons();
  static std::optional<NotifyIconData> Find(WindowHandle window, std::uint32_t id);
  static std::vector<Call> Calls();
  // Where the desktop's tray host shows the icon, in screen coordinates; nothing while the desktop does not
  // show it. UI thread.
  static std::optional<QRect> ScreenRect(WindowHandle window, std::uint32_t id);
  static void RefuseAdds(std::optional<std::uint32_t> lastError);
  static void UseHost(std::optional<bool> present);
  // Forgets icons, calls, refusals and the stand-in host.
  static void Clear();
};

}  // namespace Mossquill
