#include "Check/CheckState.h"

#include <exception>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Platform/Runtime/Faults.h"
#include "Shell/ShortcutController.h"
#include "Update/StartAtSignIn.h"

namespace Mossquill {

CheckState CheckState::Take(AppHost& host) {
  CheckState state;
  AppModel& model = host.Model();
  state.shortcut_ = host.ShortcutController().Current();
  state.storedShortcut_ = Settings::Get(ShortcutController::SettingKey);
  state.startup_ = StartAtSignIn::Read();
  state.startupDecided_ = Settings::Get(StartAtSignIn::DecidedKey);
  state.keepOpen_ = model.KeepOpen();
  state.showInTray_ = model.ShowInTray();
  return state;
}

void CheckState::PutBack(AppHost& host) const {
  AppModel& model = host.Model();
  try {
    auto& shortcuts = host.ShortcutController();
    if (shortcut_.Key != 0 && !(shortcuts.Current() == shortcut_)) shortcuts.Change(shortcut_);
    Settings::Set(ShortcutController::SettingKey, storedShortcut_);
  } catch (...) {
    Log::Warn("check: shortcut not put back: " + Faults::FullText(std::current_exception()));
  }
  try {
    if (StartAtSignIn::Read() != startup_) {
      const bool on = startup_ == StartupState::On || startup_ == StartupState::TurnedOffInWindows;
      StartAtSignIn::Set(model, on);
      if (startup_ == StartupState::TurnedOffInWindows) StartAtSignIn::TurnOffInWindowsForCheck(true);
    }
    Settings::Set(StartAtSignIn::DecidedKey, startupDecided_);
  } catch (...) {
    Log::Warn("check: start at sign-in not put back: " + Faults::FullText(std::current_exception()));
  }
  model.SetKeepOpen(keepOpen_);
  model.SetShowInTray(showInTray_);
}

}  // namespace Mossquill
