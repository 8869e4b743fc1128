#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include <qcorotask.h>

class QWidget;

namespace Mossquill {

class WebViewCore;
class WebViewEnvironment;

// The web view control, which a window holds to show a page. It is empty until EnsureCoreWebViewAsync
// creates the browser inside it, because Chromium takes its command line from the environment when the
// first profile is made. UI thread only.
class WebViewControl : public QObject {
  Q_OBJECT
 public:
  WebViewControl();
  ~WebViewControl() override;

  // The browser, or null before a successful EnsureCoreWebViewAsync.
  WebViewCore* CoreWebView() const { return core_.get(); }

  // Creates the browser with that environment. Raises WebViewError: FileNotFound (runtime missing),
  // InvalidState (the engine runs with other arguments, or the control already has a core of another
  // environment), SharingViolation (another web view holds the user-data folder), AccessDenied (the folder
  // cannot be made or locked). A second call with the same environment does nothing.
  QCoro::Task<void> EnsureCoreWebViewAsync(std::shared_ptr<WebViewEnvironment> environment);

  // What the browser is drawn in, for the layer's windows to place; it ends with the control.
  QWidget* Widget() const;

  // Gives the page keyboard focus within its window (the keys go there whenever the window is active); asked
  // before the browser exists, the browser takes it when made.
  void Focus();

 Q_SIGNALS:
  void CoreWebViewInitialized();

 private:
  QPointer<QWidget> widget_;
  std::shared_ptr<WebViewEnvironment> environment_;
  std::unique_ptr<WebViewCore> core_;
  bool ensuring_ = false;
};

}  // namespace Mossquill
