#include "Platform/WebView/WebViewRuntime.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QFileInfo>
#include <QLibraryInfo>
#include <atomic>
#include <mutex>

#include "Platform/WebView/WebViewError.h"

namespace Mossquill {

namespace {
std::atomic<bool> simulatedMissing{false};

std::mutex environmentLock;
WebEngineEnvironment environment;

std::string Shown(const std::optional<std::string>& value) {
  return value ? *value : "(none)";
}

bool IsFile(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.exists() && info.isFile();
}
}  // namespace

std::string WebEngineEnvironment::ToString() const {
  return "WebEngineEnvironment { ChromiumFlags = " + ChromiumFlags + ", ProcessPath = " + Shown(ProcessPath) +
         ", ResourcesPath = " + Shown(ResourcesPath) + " }";
}

WebEngineEnvironment WebViewRuntime::Environment() {
  std::lock_guard lock(environmentLock);
  return environment;
}

void WebViewRuntime::UseEnvironment(WebEngineEnvironment given) {
  std::lock_guard lock(environmentLock);
  environment = std::move(given);
}

std::string WebViewRuntime::ProcessPath() {
  if (auto configured = Environment().ProcessPath; configured && !configured->empty()) return *configured;
  return (QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess"))
      .toStdString();
}

std::string WebViewRuntime::ResourcesPath() {
  const auto configured = Environment().ResourcesPath;
  const QString folder = !configured || configured->empty()
                             ? QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources")
                             : QString::fromLocal8Bit(QByteArray::fromStdString(*configured));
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
