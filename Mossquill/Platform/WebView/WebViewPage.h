#pragma once

#include <QWebEnginePage>
#include <functional>

namespace Mossquill {

// The engine's page with the navigation decision handed to the core.
class WebViewPage : public QWebEnginePage {
  Q_OBJECT
 public:
  // Returns whether the navigation may go ahead in the page.
  using NavigationHandler = std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;

  WebViewPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  void SetNavigationHandler(NavigationHandler handler) { handler_ = std::move(handler); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  NavigationHandler handler_;
};

}  // namespace Mossquill
