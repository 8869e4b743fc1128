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
  state.startup_ = StartAtSignIn::Read();
  state.keepOpen_ = model.KeepOpen();
  state.showInTray_ = model.ShowInTray();
  state.settings_ = Settings::Snapshot();
  return state;
}

void CheckState::PutBack(AppHost& host) const {
  AppModel& model = host.Model();
  try {
    auto& shortcuts = host.ShortcutController();
    if (shortcut_.Key != 0 && !(shortcuts.Current() == shortcut_)) shortcuts.Change(shortcut_);
  } catch (...) {
    Log::Warn("check: shortcut not put back: " + Faults::FullText(std::current_exception()));
  }
  try {
    if (StartAtSignIn::Read() != startup_) {
      const bool on = startup_ == StartupState::On || startup_ == StartupState::TurnedOffInWindows;
      StartAtSignIn::Set(model, on);
      if (startup_ == StartupState::TurnedOffInWindows) StartAtSignIn::TurnOffInWindowsForCheck(true);
    }
  } catch (...) {
    Log::Warn("check: start at sign-in not put back: " + Faults::FullText(std::current_exception()));
  }
  model.SetKeepOpen(keepOpen_);
  model.SetShowInTray(showInTray_);
  // Last, so that what the steps above saved on the way ends exactly as the user had it, the first-launch
  // mark of start at sign-in included.
  try {
    Settings::Restore(settings_);
  } catch (...) {
    Log::Warn("check: settings not put back: " + Faults::FullText(std::current_exception()));
  }
}

}  // namespace Mossquill
