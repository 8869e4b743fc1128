#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AppNotifications/AppNotification.h"

namespace Mossquill {

// Mirrors the notification centre to the desktop's notification server (org.freedesktop.Notifications) when
// the session bus offers one: each shown notification goes there as plain text (escaped where the server
// renders body markup) with its body and buttons as actions and its reply box as an inline reply where the
// server lists one; removal follows. An action or reply from the bus counts only when it comes from the
// current owner of the server's name and names a notification this process created there; it then reaches
// the centre as a click, and the user closing it there takes it from the centre. When a server takes the
// name, what the centre still holds is shown on it; a missing or refusing server is logged once until one
// shows a notification again. Any thread may call; the bus is used on the UI thread, and without a UI thread
// or a server nothing is mirrored. Bus failures leave the centre as it is.
class DesktopNotifications {
 public:
  // A notification the centre took (replacing the ones listed) and ones it removed.
  static void Shown(std::uint32_t id, const AppNotificationContent& content, bool quiet,
                    std::vector<std::uint32_t> replaced);
  static void Removed(std::vector<std::uint32_t> ids);
  // The program ends, on the UI thread: every notification of ours is closed on the server, which could not
  // start the program again for a click on it, and nothing is mirrored after. Those the server gave ids for
  // are closed at once, a show it has not answered yet as its id comes, for a moment. Returns once the bus
  // has the closes, without waiting for the server.
  static void End();

  // Whether the environment names a session bus (DBUS_SESSION_BUS_ADDRESS): set once by the entry before
  // the first notification; without it nothing is mirrored.
  static void UseSessionBus(bool named);

  // Test seams. UseBus: the bus at that address in place of the session bus (empty: the session bus
  // again); the server is asked afresh. MirroredCount: notifications the server holds for us now.
  static void UseBus(std::optional<std::string> address);
  static std::size_t MirroredCount();
};

}  // namespace Mossquill
