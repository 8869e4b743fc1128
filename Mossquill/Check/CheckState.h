#pragma once

#include <optional>
#include <string>

#include "Base/AppState.h"
#include "Shortcut.h"

namespace Mossquill {

class AppHost;

// What a check run changes that the user keeps: the shortcut, start at sign-in and its turned-off mark,
// "keepOpen", "showInTray", and the settings file as a whole (its own session's device and notices are not
// the user's either). Taken before the run and put back after it, however it ended. UI thread.
class CheckState {
 public:
  static CheckState Take(AppHost& host);
  // Never raises: what cannot be put back is logged.
  void PutBack(AppHost& host) const;

 private:
  Core::Shortcut shortcut_;
  StartupState startup_ = StartupState::Off;
  std::string settings_;
  bool keepOpen_ = false;
  bool showInTray_ = true;
};

}  // namespace Mossquill
