#include "Platform/PlatformEnvironment.h"

#include <system_error>

#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Platform/Runtime/SceneGraphChoice.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Registry.h"

namespace Mossquill {

namespace {

std::string Shown(const std::optional<std::string>& value) {
  return value ? *value : "(none)";
}

}  // namespace

PlatformEnvironment PlatformEnvironment::Read(const UserFolders::Environment& environment) {
  const auto read = [&environment](const char* name) {
    return environment ? environment(name) : std::nullopt;
  };
  PlatformEnvironment result;
  try {
    result.Folders = UserFolders::Resolve(environment);
  } catch (const std::system_error&) {
    // No home folder at all: the folders stay empty, and what keeps files there fails at its first use.
  }
  result.SudoUid = read("SUDO_UID");
  result.PkexecUid = read("PKEXEC_UID");
  result.SessionBus = read("DBUS_SESSION_BUS_ADDRESS").has_value();
  result.RendererChosen = read("QT_QUICK_BACKEND") || read("QSG_RHI_BACKEND");
  result.Engine.ChromiumFlags = read("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  result.Engine.ProcessPath = read("QTWEBENGINEPROCESS_PATH");
  result.Engine.ResourcesPath = read("QTWEBENGINE_RESOURCES_PATH");
  return result;
}

void PlatformEnvironment::HandDown() const {
  Registry::UseFolders(Folders);
  Native::UseInvokingUsers(SudoUid, PkexecUid);
  DesktopNotifications::UseSessionBus(SessionBus);
  SceneGraphChoice::KeepChosen(RendererChosen);
  WebViewRuntime::UseEnvironment(Engine);
}

std::string PlatformEnvironment::ToString() const {
  return "PlatformEnvironment { Folders = " + Folders.ToString() + ", SudoUid = " + Shown(SudoUid) +
         ", PkexecUid = " + Shown(PkexecUid) + ", SessionBus = " + (SessionBus ? "true" : "false") +
         ", RendererChosen = " + (RendererChosen ? "true" : "false") + ", Engine = " + Engine.ToString() +
         " }";
}

}  // namespace Mossquill
