#pragma once

#include <QString>
#include <string>

#include "Base/AppState.h"

namespace Mossquill {

class AppModel;

// The update button that Settings and About both show: its text by the updater's state and what a click
// does. UI thread; a failure to open the download page is reported, and never reaches the caller.
class UpdateButton {
 public:
  // The maker's download page, where a copy that cannot update itself gets the new version.
  static std::string DownloadPage();
  // The site a page lives on, as the Manual line names it: the page's host without a leading "www.".
  static QString SiteOf(const std::string& page);

  // "Check for updates", "Restart to update", "Download update" or "Try again"; empty where the state offers
  // nothing to do.
  static QString Text(UpdateKind kind);

  // Restarts into a ready update, opens the download page for a copy that cannot install it (recording
  // `openedStep` once the browser has it), or checks for updates.
  static void Click(AppModel& model, const std::string& openedStep);
};

}  // namespace Mossquill
