#include "Platform/WebView/WebViewRuntime.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QFileInfo>
#include <QLibraryInfo>
#include <atomic>

#include "Platform/WebView/WebViewError.h"

namespace Mossquill {

namespace {
std::atomic<bool> simulatedMissing{false};

bool IsFile(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.exists() && info.isFile();
}
}  // namespace

std::string WebViewRuntime::ProcessPath() {
  const QByteArray configured = qgetenv("QTWEBENGINEPROCESS_PATH");
  if (!configured.isEmpty()) return configured.toStdString();
  return (QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess"))
      .toStdString();
}

std::string WebViewRuntime::ResourcesPath() {
  const QByteArray configured = qgetenv("QTWEBENGINE_RESOURCES_PATH");
  const QString folder = configured.isEmpty()
                             ? QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources")
                             : QString::fromLocal8Bit(configured);
  return (folder + QStringLiteral("/qtwebengine_resources.pak")).toStdString();
}

std::string WebViewRuntime::AvailableBrowserVersion() {
  if (simulatedMissing) throw WebViewError("the web view runtime is not installed", ResultCode::FileNotFound);
  const std::string process = ProcessPath();
  if (!IsFile(process))
    throw WebViewError("the web view runtime is not installed: " + process + " is missing",
                       ResultCode::FileNotFound);
  const std::string resources = ResourcesPath();
  if (!IsFile(resources))
    throw WebViewError("the web view runtime is not installed: " + resources + " is missing",
                       ResultCode::FileNotFound);
  return qWebEngineChromiumVersion();
}

void WebViewRuntime::SetMissingForTests(bool missing) {
  simulatedMissing = missing;
}

}  // namespace Mossquill
