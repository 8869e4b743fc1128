#pragma once

#include <QWidget>
#include <memory>

#include <qcorotask.h>

namespace Mossquill {

class WebViewCore;
class WebViewEnvironment;

// The web view control: the widget the panel holds. It is empty until EnsureCoreWebViewAsync creates the
// browser inside it, because Chromium takes its command line from the environment when the first profile is
// made.
class WebViewControl : public QWidget {
  Q_OBJECT
 public:
  explicit WebViewControl(QWidget* parent = nullptr);
  ~WebViewControl() override;

  // The browser, or null before a successful EnsureCoreWebViewAsync.
  WebViewCore* CoreWebView() const { return core_.get(); }

  // Creates the browser with that environment. Raises WebViewError: FileNotFound (runtime missing),
  // InvalidState (the engine runs with other arguments, or the control already has a core of another
  // environment), SharingViolation (another web view holds the user-data folder), AccessDenied (the folder
  // cannot be made or locked). A second call with the same environment does nothing.
  QCoro::Task<void> EnsureCoreWebViewAsync(std::shared_ptr<WebViewEnvironment> environment);

 Q_SIGNALS:
  void CoreWebViewInitialized();

 private:
  std::shared_ptr<WebViewEnvironment> environment_;
  std::unique_ptr<WebViewCore> core_;
  bool ensuring_ = false;
};

}  // namespace Mossquill
