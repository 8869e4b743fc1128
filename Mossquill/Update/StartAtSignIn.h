#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qcorotask.h>

#include "Base/AppState.h"

namespace Mossquill {

class AppModel;

// Starts the program hidden when the user signs in: an unpackaged copy through the current user's Run value
// (which the desktop reads as the user's autostart entry) and the desktop's own "turned off" mark, a
// packaged copy through its startup task. Keeps the Startup of the model it is handed current. UI thread.
// Registry failures are reported and leave the state Failed; the packaged operations report every failure.
class StartAtSignIn {
 public:
  static constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const char* ApprovedKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  static constexpr const char* ValueName = "Mossquill";
  static constexpr const char* TaskId = "MossquillStartup";
  static constexpr const char* DecidedKey = "startAtSignIn.decided";
  static constexpr const char* SettingsAddress = "ms-settings:startupapps";

  // "\"" + the launch path + "\" --background".
  static std::string Command();

  static StartupState Read();
  static QCoro::Task<StartupState> ReadPackaged();
  // Packaged copies start SetPackaged and return at once. The model outlives the work.
  static void Set(AppModel& model, bool on, std::optional<std::string_view> source = std::nullopt);
  static QCoro::Task<void> SetPackaged(AppModel& model, bool on, std::optional<std::string> source);
  // The first-launch default, the silent repair, then the state.
  static void AtLaunch(AppModel& model);
  static QCoro::Task<void> AtLaunchPackaged(AppModel& model);
  static void OpenWindowsSettings();
  // Self-check only; errors reach the caller.
  static void TurnOffInWindowsForCheck(bool off);
};

}  // namespace Mossquill
