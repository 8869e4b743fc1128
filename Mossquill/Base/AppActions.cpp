/*
 * Empty default bodies for every command slot, so the tray, views and controls can call any slot
 * safely before wiring.
 */
#include "Base/AppActions.h"

namespace Mossquill {

// Each default does nothing, and ChangeShortcut's default reports no refusal.
AppActions::AppActions()
    : TogglePanel([] {}),
      ShowPanel([] {}),
      Reload([] {}),
      TryNow([] {}),
      OpenInBrowser([] {}),
      ShowSettings([] {}),
      ShowAbout([] {}),
      NewMessage([] {}),
      TurnOnNotifications([] {}),
      SendTest([] {}),
      OpenNotificationSettings([] {}),
      ChooseNotifyingMail([] {}),
      SetStartAtSignIn([](bool) {}),
      OpenStartupSettings([] {}),
      ChangeShortcut([](const Core::Shortcut&) { return std::nullopt; }),
      PauseShortcut([] {}),
      ResumeShortcut([] {}),
      CheckForUpdate([] {}),
      RestartToUpdate([] {}),
      Quit([] {}) {}

}  // namespace Mossquill
