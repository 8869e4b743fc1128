/*
 * Maps the updater's state to the button's label and turns a click into a restart, the download
 * page or a new check. Each call reads the model's actions and update state afresh.
 */
#include "UI/UpdateButton.h"

#include <QUrl>

#include "Base/AppModel.h"
#include "Base/OutsideLinks.h"
#include "BuildConfig.h"

namespace Mossquill {

std::string UpdateButton::DownloadPage() {
  return Core::BuildConfig::DownloadPage;
}

QString UpdateButton::SiteOf(const std::string& page) {
  QString host = QUrl(QString::fromStdString(page)).host();
  if (host.startsWith(QStringLiteral("www."))) host.remove(0, 4);
  return host;
}

QString UpdateButton::Text(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::Idle:
    case UpdateKind::UpToDate:
      return QStringLiteral("Check for updates");
    case UpdateKind::Ready:
      return QStringLiteral("Restart to update");
    case UpdateKind::Manual:
      return QStringLiteral("Download update");
    case UpdateKind::Failed:
      return QStringLiteral("Try again");
    case UpdateKind::Checking:
    case UpdateKind::Downloading:
    case UpdateKind::Installing:
    // Busy states and Store offer no action, so they fall through to the empty text.
    case UpdateKind::Store:
      break;
  }
  return QString();
}

void UpdateButton::Click(AppModel& model, const std::string& openedStep) {
  const AppActions& actions = model.Actions();
  switch (model.Update().Kind) {
    case UpdateKind::Ready:
      // The action is checked before the call because the model may leave it unset; an unset one
      // makes the click do nothing.
      if (actions.RestartToUpdate) actions.RestartToUpdate();
      return;
    case UpdateKind::Manual:
      OutsideLinks::Open(DownloadPage(), "UpdateDownload", openedStep);
      return;
    // Every other state, busy ones included, asks for a check, although Text gives those states no
    // label.
    default:
      if (actions.CheckForUpdate) actions.CheckForUpdate();
      return;
  }
}

}  // namespace Mossquill
