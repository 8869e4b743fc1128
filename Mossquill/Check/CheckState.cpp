#include "Check/CheckState.h"

#include <exception>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Platform/Runtime/Faults.h"
#include "Shell/ShortcutController.h"
#include "Update/StartAtSignIn.h"

namespace Mossquill {

CheckState CheckState::Take(AppHost& host) {
  CheckState state;
  AppModel& model = host.Model();
  state.shortcut_ = host.ShortcutController().Current();
  state.keepOpen_ = model.KeepOpen();
  state.showInTray_ = model.ShowInTray();
  return state;
}

void CheckState::PutBack(AppHost& host) {
  AppModel& model = host.Model();
  try {
    auto& shortcuts = host.ShortcutController();
    if (shortcut_.Key != 0 && !(shortcuts.Current() == shortcut_)) shortcuts.Change(shortcut_);
  } catch (...) {
    Log::Warn("check: shortcut not put back: " + Faults::FullText(std::current_exception()));
  }
  // Start at sign-in and the link go back as the files held them, not by switching them again: the
  // desktop's own turned-off mark and the entries' other lines stay the user's.
  try {
    registry_.PutBack();
  } catch (...) {
    Log::Warn("check: registry not put back: " + Faults::FullText(std::current_exception()));
  }
  model.SetStartup(StartAtSignIn::Read());
  model.SetKeepOpen(keepOpen_);
  model.SetShowInTray(showInTray_);
  // Last, so that what the steps above saved on the way goes back too.
  try {
    settings_.PutBack();
  } catch (...) {
    Log::Warn("check: settings not put back: " + Faults::FullText(std::current_exception()));
  }
}

}  // namespace Mossquill
