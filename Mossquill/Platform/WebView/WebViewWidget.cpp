#include "Platform/WebView/WebViewWidget.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <array>

namespace Mossquill {

namespace {
constexpr std::array<double, 17> zoomLevels{0.25, 1.0 / 3, 0.5,  2.0 / 3, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,     1.75, 2.0,     2.5,  3.0, 4.0, 5.0};
constexpr auto userInputWindow = std::chrono::seconds(1);
}  // namespace

WebViewWidget::WebViewWidget(QWidget* parent) : QWebEngineView(parent), status_(new QLabel(this)) {
  status_->setObjectName(QStringLiteral("WebViewStatus"));
  status_->setStyleSheet(
      QStringLiteral("background: #f3f3f3; color: #222; border: 1px solid #ccc; padding: 2px 6px;"));
  status_->hide();
  installEventFilter(this);
  for (QObject* child : children()) Watch(child);
}

void WebViewWidget::SetStatusBarEnabled(bool enabled) {
  statusBar_ = enabled;
  if (!enabled) status_->hide();
}

void WebViewWidget::ShowLink(const QString& url) {
  if (!statusBar_ || url.isEmpty()) {
    status_->hide();
    return;
  }
  status_->setText(url);
  status_->adjustSize();
  status_->move(0, height() - status_->height());
  status_->raise();
  status_->show();
}

bool WebViewWidget::HadRecentUserInput() const {
  return lastInput_ && std::chrono::steady_clock::now() - *lastInput_ <= userInputWindow;
}

double WebViewWidget::ZoomIn(double factor) {
  for (double level : zoomLevels)
    if (level > factor + 1e-6) return level;
  return zoomLevels.back();
}

double WebViewWidget::ZoomOut(double factor) {
  for (auto it = zoomLevels.rbegin(); it != zoomLevels.rend(); ++it)
    if (*it < factor - 1e-6) return *it;
  return zoomLevels.front();
}

void WebViewWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (!devTools_) {
    for (auto action : {QWebEnginePage::InspectElement, QWebEnginePage::ViewSource})
      menu->removeAction(pageAction(action));
  }
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

void WebViewWidget::Watch(QObject* child) {
  if (child->isWidgetType() && child != status_) child->installEventFilter(this);
}

bool WebViewWidget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      if (watched == this) Watch(static_cast<QChildEvent*>(event)->child());
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      lastInput_ = std::chrono::steady_clock::now();
      break;
    case QEvent::KeyPress: {
      lastInput_ = std::chrono::steady_clock::now();
      const auto* key = static_cast<QKeyEvent*>(event);
      // Seen where it is pressed only, not again on its way up through the view.
      auto* receiver = static_cast<QWidget*>(watched);
      if (keyTaker_ && receiver->window()->focusWidget() == receiver && keyTaker_(*key)) return true;
      if (!(key->modifiers() & Qt::ControlModifier) || !page()) break;
      double factor = 0;
      switch (key->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
          factor = ZoomIn(zoomFactor());
          break;
        case Qt::Key_Minus:
          factor = ZoomOut(zoomFactor());
          break;
        case Qt::Key_0:
          factor = 1.0;
          break;
        default:
          break;
      }
      if (factor == 0) break;
      if (zoomControl_) setZoomFactor(factor);
      return true;
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      if (!(wheel->modifiers() & Qt::ControlModifier) || !page()) break;
      const int delta = wheel->angleDelta().y();
      if (zoomControl_ && delta != 0) setZoomFactor(delta > 0 ? ZoomIn(zoomFactor()) : ZoomOut(zoomFactor()));
      return true;
    }
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

}  // namespace Mossquill
