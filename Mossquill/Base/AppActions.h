#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shortcut.h"

namespace Mossquill {

// The commands the tray menu, the views and the panel's controls ask for, without knowing who does the
// work. Each slot does nothing until the composition root gives it a body.
class AppActions {
 public:
  using Action = std::function<void()>;
  // Why a shortcut was refused (and whether the old one still works), or nothing when it is now in force.
  using ShortcutChanger = std::function<std::optional<std::string>(const Core::Shortcut& shortcut)>;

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
  Action ChooseNotifyingMail;
  std::function<void(bool on)> SetStartAtSignIn;
  Action OpenStartupSettings;
  ShortcutChanger ChangeShortcut;
  Action PauseShortcut;
  Action ResumeShortcut;
  Action CheckForUpdate;
  Action RestartToUpdate;
  Action Quit;
};

}  // namespace Mossquill
