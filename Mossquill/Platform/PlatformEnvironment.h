#pragma once

#include <optional>
#include <string>

#include "Platform/Runtime/UserFolders.h"
#include "Platform/WebView/WebViewRuntime.h"

namespace Mossquill {

// What the platform layer takes from the process's environment. The entry reads it once, through the
// lookup it is given (the layer itself reads no variable), and hands it down before the application object
// is made. A plain value; nothing here throws.
struct PlatformEnvironment {
  UserFolders Folders;                   // all empty when there is no home folder at all
  std::optional<std::string> SudoUid;    // SUDO_UID
  std::optional<std::string> PkexecUid;  // PKEXEC_UID
  bool SessionBus = false;               // DBUS_SESSION_BUS_ADDRESS is set
  bool RendererChosen = false;           // QT_QUICK_BACKEND or QSG_RHI_BACKEND is set
  WebEngineEnvironment Engine;

  static PlatformEnvironment Read(const UserFolders::Environment& environment);
  // Gives each piece to the layer's part that uses it: the registry (and the desktop's entries), the
  // elevation check, the desktop notifications, the scene renderer choice and the web engine. The
  // single-instance key's places also need the program's data folder, so the entry hands those itself.
  void HandDown() const;

  bool operator==(const PlatformEnvironment&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
