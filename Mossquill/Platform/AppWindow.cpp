#include "Platform/AppWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHideEvent>
#include <QIcon>
#include <QMetaMethod>
#include <QShowEvent>
#include <QStackedLayout>
#include <QWidget>

#include "Platform/DisplayArea.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WindowTable.h"

namespace Mossquill {

std::string WindowClosingArgs::ToString() const {
  return std::string("WindowClosingArgs { Cancel = ") + (Cancel ? "true" : "false") + " }";
}

// The window's widget hands the system's activation and closing to its owner's events.
class AppWindow::Widget : public QWidget {
 public:
  explicit Widget(AppWindow& owner) : QWidget(nullptr, Qt::Tool), owner_(owner) {}

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    Q_EMIT owner_.Activated(isActiveWindow() ? WindowActivationState::CodeActivated
                                             : WindowActivationState::Deactivated);
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    owner_.AwaitFirstFrame(true);
  }

  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    owner_.AwaitFirstFrame(false);
  }

  void closeEvent(QCloseEvent* event) override {
    WindowClosingArgs args;
    Q_EMIT owner_.Closing(args);
    if (args.Cancel) {
      event->ignore();
    } else {
      event->accept();
    }
  }

 private:
  AppWindow& owner_;
};

AppWindow::AppWindow() : widget_(std::make_unique<Widget>(*this)) {
  widget_->setAutoFillBackground(true);
  QPalette background = widget_->palette();
  background.setColor(QPalette::Window, Qt::white);
  widget_->setPalette(background);

  stack_ = new QStackedLayout(widget_.get());
  stack_->setStackingMode(QStackedLayout::StackAll);
  stack_->setContentsMargins(0, 0, 0, 0);

  handle_ = WindowTable::HandleOf(widget_.get());
}

AppWindow::~AppWindow() {
  AwaitFirstFrame(false);
}

QString AppWindow::Title() const {
  return widget_->windowTitle();
}

void AppWindow::SetTitle(const QString& title) {
  widget_->setWindowTitle(title);
}

void AppWindow::SetIcon(const QString& file) {
  if (QFileInfo::exists(file)) widget_->setWindowIcon(QIcon(file));
}

void AppWindow::SetContent(WebViewControl& content) {
  stack_->addWidget(content.Widget());
}

void AppWindow::AddLayer(QWidget& layer) {
  stack_->addWidget(&layer);
  layer.raise();
}

void AppWindow::Show(bool activate) {
  if (activate) {
    widget_->show();
    return;
  }
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  widget_->show();
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void AppWindow::Hide() {
  widget_->hide();
}

void AppWindow::Activate() {
  widget_->raise();
  widget_->activateWindow();
}

bool AppWindow::IsVisible() const {
  return widget_->isVisible();
}

QRect AppWindow::Bounds() const {
  return DisplayAreas::ToPhysical(*widget_, QRect(widget_->pos(), widget_->size()));
}

void AppWindow::Move(QPoint place) {
  widget_->move(DisplayAreas::ToLogical(*widget_, QRect(place, QSize(0, 0))).topLeft());
}

void AppWindow::Resize(QSize size) {
  widget_->resize(DisplayAreas::ToLogical(*widget_, QRect(QPoint(), size)).size());
}

void AppWindow::MoveAndResize(const QRect& bounds) {
  const QRect logical = DisplayAreas::ToLogical(*widget_, bounds);
  widget_->move(logical.topLeft());
  widget_->resize(logical.size());
}

void AppWindow::AwaitFirstFrame(bool await) {
  if (await && !isSignalConnected(QMetaMethod::fromSignal(&AppWindow::FirstFramePainted))) await = false;
  auto* app = QCoreApplication::instance();
  if (await == awaitingFrame_ || !app) return;
  awaitingFrame_ = await;
  if (await) {
    app->installEventFilter(this);
  } else {
    app->removeEventFilter(this);
  }
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == widget_.get()) {
    AwaitFirstFrame(false);
    Q_EMIT FirstFramePainted();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Mossquill
