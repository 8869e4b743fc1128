#pragma once

#include <cstdint>
#include <string>

#include "Shell/MessageWindow.h"

namespace Mossquill {

class AppModel;

// The tray icon's context menu: built from the shared model's state when asked for, run modally, and the
// chosen command carried out through the model's action slots. UI thread.
class TrayMenu {
 public:
  enum class Item : std::uint32_t {
    Open = 1,
    NewMessage = 2,
    TurnOnNotifications = 3,
    Settings = 4,
    About = 5,
    Quit = 6
  };

  // Shows the menu at the screen point and runs the chosen command.
  static void Open(MessageWindow& window, std::int32_t x, std::int32_t y, AppModel& model);
};

// The member's name ("TurnOnNotifications"), or the number for a value outside the enumeration.
std::string ToString(TrayMenu::Item item);

}  // namespace Mossquill
