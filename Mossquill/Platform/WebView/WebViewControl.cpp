#include "Platform/WebView/WebViewControl.h"

#include <QDir>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "Platform/Input/KeyEvents.h"
#include "Platform/WebView/ProfileLock.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewEnvironment.h"
#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewRuntime.h"
#include "Platform/WebView/WebViewWidget.h"

namespace Mossquill {

namespace {

// Keys pressed with Ctrl or Alt, and keys that type no character: Escape, Tab, Enter and the like type a
// control character, the arrows and function keys none.
bool IsAccelerator(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return true;
  const QString text = event.text();
  return text.isEmpty() || !text.front().isPrint();
}

}  // namespace

WebViewControl::WebViewControl() : widget_(new QWidget()) {
  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Until the browser comes, the control itself has the keyboard when given it.
  widget_->installEventFilter(this);
}

WebViewControl::~WebViewControl() {
  // The browser goes before what it is drawn in; the widget may have gone with a window already.
  core_.reset();
  delete widget_.data();
}

QWidget* WebViewControl::Widget() const {
  return widget_.data();
}

void WebViewControl::Focus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

bool WebViewControl::OfferKey(const QKeyEvent& event) {
  return Accelerator(event, false);
}

bool WebViewControl::Accelerator(const QKeyEvent& event, bool reachesPage) {
  if (!IsAccelerator(event)) return false;
  WebViewAcceleratorKeyPressedArgs args;
  args.VirtualKey = static_cast<std::uint32_t>(KeyEvents::VirtualKey(event.key(), event.nativeScanCode()));
  args.IsRepeat = event.isAutoRepeat();
  args.ReachesPage = reachesPage;
  Q_EMIT AcceleratorKeyPressed(args);
  return args.Handled;
}

bool WebViewControl::eventFilter(QObject* watched, QEvent* event) {
  // With a browser, its view sees the keys first; what reaches the control then is on its way up.
  if (event->type() == QEvent::KeyPress && watched == widget_.data() && !core_ &&
      Accelerator(*static_cast<QKeyEvent*>(event), false))
    return true;
  return QObject::eventFilter(watched, event);
}

QCoro::Task<void> WebViewControl::EnsureCoreWebViewAsync(std::shared_ptr<WebViewEnvironment> environment) {
  if (!environment) throw WebViewError("no web view environment", ResultCode::InvalidArgument);
  if (core_) {
    if (environment_ == environment) co_return;
    throw WebViewError("the web view already runs in another environment", ResultCode::InvalidState);
  }
  if (ensuring_) throw WebViewError("the web view is already being created", ResultCode::InvalidState);
  ensuring_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{ensuring_};

  if (environment->BrowserFolder().empty()) WebViewRuntime::AvailableBrowserVersion();
  const QString folder = QString::fromStdString(environment->UserDataFolder());
  if (!QDir().mkpath(folder))
    throw WebViewError("the web view's folder cannot be made: " + environment->UserDataFolder(),
                       ResultCode::AccessDenied);
  auto lock = ProfileLock::Acquire(environment->UserDataFolder());
  environment->StartEngine();
  core_.reset(new WebViewCore(this, *environment, std::move(lock)));
  core_->View()->SetKeyTaker([this](const QKeyEvent& event) { return Accelerator(event, true); });
  // Focus given to the control reaches the page from now on, and focus it was given before goes there now.
  const bool focused = widget_->window()->focusWidget() == widget_.data();
  widget_->setFocusProxy(core_->View());
  if (focused) widget_->setFocus(Qt::OtherFocusReason);
  environment_ = std::move(environment);
  Q_EMIT CoreWebViewInitialized();
  co_return;
}

}  // namespace Mossquill
