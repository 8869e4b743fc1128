#pragma once

#include "Base/Settings.h"
#include "Platform/Windowing/Registry.h"
#include "Shortcut.h"

namespace Mossquill {

class AppHost;

// What a check run changes that the user keeps: the keys it saves in the settings (the shortcut, the pin,
// the tray, its own session's device and notices), the registry wherever it is kept (start at sign-in and its
// turned-off mark in the autostart entry, the link scheme and its handler), and the running program's own
// shortcut, "keepOpen" and "showInTray". Noted from Take on and put back once after the run, however it
// ended: each file as the run found it, but for what another copy saved meanwhile. UI thread.
class CheckState {
 public:
  static CheckState Take(AppHost& host);
  // Never raises: what cannot be put back is logged.
  void PutBack(AppHost& host);

 private:
  CheckState() = default;

  Settings::Record settings_;
  Registry::Record registry_;
  Core::Shortcut shortcut_;
  bool keepOpen_ = false;
  bool showInTray_ = true;
};

}  // namespace Mossquill
