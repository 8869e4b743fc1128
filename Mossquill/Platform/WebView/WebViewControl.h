#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include <qcorotask.h>

#include "Platform/WebView/WebViewEventArgs.h"

class QKeyEvent;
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

  // A key that the rest of the control's window left unused (a layer over the control had the keyboard):
  // raises AcceleratorKeyPressed when it is an accelerator key, the page never seeing it; whether a handler
  // took it.
  bool OfferKey(const QKeyEvent& event);

 Q_SIGNALS:
  void CoreWebViewInitialized();
  // An accelerator key (one pressed with Ctrl or Alt, or one that types no character) went down while the
  // control had the keyboard, before the page sees it (or, without a browser, the control itself), or was
  // offered by its window. Handlers run while it is raised; one that sets Handled takes the key.
  void AcceleratorKeyPressed(Mossquill::WebViewAcceleratorKeyPressedArgs& args);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Raises AcceleratorKeyPressed for an accelerator key; whether a handler took it.
  bool Accelerator(const QKeyEvent& event, bool reachesPage);

  QPointer<QWidget> widget_;
  std::shared_ptr<WebViewEnvironment> environment_;
  std::unique_ptr<WebViewCore> core_;
  bool ensuring_ = false;
};

}  // namespace Mossquill
