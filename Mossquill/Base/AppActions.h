#pragma once

#include <functional>

#include "Shortcut.h"

namespace Mossquill {

// The commands the tray menu, the views and the panel's controls ask for, without knowing who does the
// work. Each slot does nothing until the composition root gives it a body.
class AppActions {
 public:
  using Action = std::function<void()>;

  AppActions();

  Action TogglePanel;
  Action ShowPanel;
  Action Reload;
  Action TryNow;
  Action OpenInBrowser;
  Action ShowSettings;
  Action ShowAbout;
  Action NewMessage;
  Action TurnOnNotifications;
  Action SendTest;
  Action OpenNotificationSettings;
  std::function<void(bool on)> SetStartAtSignIn;
  Action OpenStartupSettings;
  std::function<void(const Core::Shortcut& shortcut)> ChangeShortcut;
  Action PauseShortcut;
  Action ResumeShortcut;
  Action CheckForUpdate;
  Action RestartToUpdate;
  Action Quit;
};

}  // namespace Mossquill
