#include "Platform/WebView/WebViewPage.h"

#include <QLoggingCategory>

namespace Mossquill {

namespace {
Q_LOGGING_CATEGORY(pageConsole, "mossquill.webview.console", QtWarningMsg)
}

bool WebViewPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  return handler_ ? handler_(url, type, isMainFrame) : true;
}

// The page's console is the service's business; it reaches the log only when the category is switched on.
void WebViewPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                           int line, const QString& source) {
  if (level == ErrorMessageLevel) {
    qCWarning(pageConsole).noquote() << source << line << message;
  } else {
    qCDebug(pageConsole).noquote() << source << line << message;
  }
}

}  // namespace Mossquill
