#include "Platform/Views/AppWindow.h"

#include <xcb/xcb.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHideEvent>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPromise>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QShowEvent>
#include <QStackedLayout>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/LogSink.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

// How near an edge a press resizes the window, in device-independent pixels.
constexpr int ResizeBorder = 6;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The property a window manager puts on every window it takes in (ICCCM), whether it shows it or keeps it
// iconified. Qt keeps one connection for the process, so the number stays valid.
xcb_atom_t WmStateAtom(xcb_connection_t* connection) {
  static xcb_atom_t atom = XCB_ATOM_NONE;
  if (atom != XCB_ATOM_NONE) return atom;
  constexpr char Name[] = "WM_STATE";
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(Name) - 1, Name), nullptr));
  if (reply) atom = reply->atom;
  return atom;
}

}  // namespace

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

  // Spontaneous shows and hides are the window system's (an iconified window comes back or goes away); the
  // program's own show the window and hide it.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    owner_.AwaitFirstFrame(true);
    if (!event->spontaneous()) owner_.AwaitMapped(true);
  }

  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    owner_.AwaitFirstFrame(false);
    owner_.ShowEdgeCursor({});
    if (!event->spontaneous()) owner_.AwaitMapped(false);
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    owner_.LayOutChrome();
  }

  // Keys that the widget with the keyboard left unused come up here.
  void keyPressEvent(QKeyEvent* event) override {
    if (owner_.OfferToContent(*event)) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    WindowClosingArgs args;
    if (!owner_.closingByProgram_) Q_EMIT owner_.Closing(args);
    if (args.Cancel) {
      event->ignore();
      return;
    }
    event->accept();
    Q_EMIT owner_.Closed();
  }

 private:
  AppWindow& owner_;
};

// The caption's close button, drawn in the title bar's colours; a click closes the window as the user's
// close does (Closing first).
class AppWindow::CaptionButtons : public QWidget {
 public:
  CaptionButtons(AppWindow& owner, QWidget& window) : QWidget(&window), owner_(owner) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    connect(&owner.titleBar_, &AppWindowTitleBar::Changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& bar = owner_.titleBar_;
    const bool active = window()->isActiveWindow();
    const bool hover = underMouse() || testAttribute(Qt::WA_UnderMouse);
    QColor background =
        bar.Color(active ? CaptionColor::ButtonBackground : CaptionColor::ButtonInactiveBackground);
    QColor foreground =
        bar.Color(active ? CaptionColor::ButtonForeground : CaptionColor::ButtonInactiveForeground);
    if (pressed_) {
      background = bar.Color(CaptionColor::ButtonPressedBackground);
      foreground = bar.Color(CaptionColor::ButtonPressedForeground);
    } else if (hover) {
      background = bar.Color(CaptionColor::ButtonHoverBackground);
      foreground = bar.Color(CaptionColor::ButtonHoverForeground);
    }
    QPainter painter(this);
    // A colour nobody set is the system's: the window's own background shows through.
    if (background.isValid()) painter.fillRect(rect(), background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(foreground.isValid() ? foreground : QColor(Qt::black), 1.0));
    // The close glyph: a 10-pixel cross in the middle.
    const QPointF centre = QRectF(rect()).center();
    painter.drawLine(centre + QPointF(-5, -5), centre + QPointF(5, 5));
    painter.drawLine(centre + QPointF(-5, 5), centre + QPointF(5, -5));
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    update();
    if (rect().contains(event->position().toPoint())) window()->close();
  }

  // A child widget hears of its window's activation through WindowActivate and WindowDeactivate, never
  // through ActivationChange, which goes to the window alone.
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverLeave:
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        update();
        break;
      default:
        break;
    }
    return QWidget::event(event);
  }

 private:
  AppWindow& owner_;
  bool pressed_ = false;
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
  awaitingFrame_ = watchingPresses_ = false;
  FilterProgram();
  ShowEdgeCursor({});
  // The widgets end here, unwatched, while every member they could reach is still alive.
  for (QWidget* layer : std::exchange(topLayers_, {})) {
    layer->removeEventFilter(this);
    layer->disconnect(this);
  }
  widget_->removeEventFilter(this);
  widget_.reset();
}

QString AppWindow::Title() const {
  return widget_->windowTitle();
}

void AppWindow::SetTitle(const QString& title) {
  widget_->setWindowTitle(title);
}

void AppWindow::SetIcon(const QString& file) {
  if (!QFileInfo::exists(file)) return;
  // The first icon file read loads Qt's image plugins, several milliseconds the UI thread spends better.
  const std::uint64_t asked = ++iconsAsked_;
  auto reading = std::make_shared<QPromise<QList<QImage>>>();
  QFuture<QList<QImage>> read = reading->future();
  QThreadPool::globalInstance()->start([reading, file] {
    reading->start();
    QImageReader reader(file);
    QList<QImage> images;
    QImage image;
    // Every size an icon file holds; the bound stops a reader that never runs out.
    while (images.size() < 64 && reader.read(&image)) images.push_back(image);
    reading->addResult(images);
    reading->finish();
  });
  // The watcher ends with the window, and the answer for a window that is gone with it.
  auto* watcher = new QFutureWatcher<QList<QImage>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, asked] {
    watcher->deleteLater();
    if (asked != iconsAsked_ || watcher->future().resultCount() == 0) return;
    const QList<QImage> images = watcher->result();
    if (images.isEmpty()) return;
    QIcon icon;
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    widget_->setWindowIcon(icon);
  });
  watcher->setFuture(read);
}

void AppWindow::SetContent(WebViewControl& content) {
  content_ = &content;
  stack_->addWidget(content.Widget());
}

// The content saw its own keys already, and the ones its page left come back up through it.
bool AppWindow::OfferToContent(const QKeyEvent& event) {
  WebViewControl* content = content_.data();
  QWidget* holder = content ? content->Widget() : nullptr;
  if (!holder) return false;
  QWidget* focus = widget_->focusWidget();
  if (focus && (focus == holder || holder->isAncestorOf(focus))) return false;
  return content->OfferKey(event);
}

// Layers take the keyboard only when clicked: an activated window's keys go to its content (the page), as
// they do where the web view is the window's one focusable control.
void AppWindow::AddLayer(QWidget& layer) {
  layer.setFocusPolicy(Qt::ClickFocus);
  stack_->addWidget(&layer);
  layer.raise();
}

// The strip across the top is a title bar: a click on its buttons leaves the keyboard with the content, and
// it has the keyboard only when its owner gives it (an open menu).
void AppWindow::AddTopLayer(QWidget& layer) {
  layer.setFocusPolicy(Qt::NoFocus);
  layer.setParent(widget_.get());
  topLayers_.push_back(&layer);
  connect(&layer, &QObject::destroyed, this, [this, gone = &layer] { std::erase(topLayers_, gone); });
  layer.installEventFilter(this);
  // Sized before it shows, so that on a window already shown it is first seen at its place.
  LayOutChrome();
  layer.show();
}

void AppWindow::SetExtendsContentIntoTitleBar(bool extends) {
  if (extends == extendsContent_) return;
  extendsContent_ = extends;
  const bool visible = widget_->isVisible();
  widget_->setWindowFlag(Qt::FramelessWindowHint, extends);
  if (extends && !captions_) captions_ = new CaptionButtons(*this, *widget_);
  if (captions_) captions_->setVisible(extends);
  widget_->installEventFilter(this);
  WatchPresses();
  LayOutChrome();
  if (visible) widget_->show();
}

void AppWindow::SetTitleBar(QObject* element) {
  dragArea_ = element;
}

AppWindowTitleBar& AppWindow::TitleBar() {
  titleBar_.SetLayout(extendsContent_, RasterizationScale());
  return titleBar_;
}

void AppWindow::SetRegionRects(NonClientRegionKind kind, std::vector<QRect> rects) {
  if (kind == NonClientRegionKind::Passthrough) passThrough_ = std::move(rects);
}

std::vector<QRect> AppWindow::RegionRects(NonClientRegionKind kind) const {
  return kind == NonClientRegionKind::Passthrough ? passThrough_ : std::vector<QRect>();
}

void AppWindow::SetResizable(bool resizable) {
  resizable_ = resizable;
  WatchPresses();
}

double AppWindow::RasterizationScale() const {
  const double scale = DisplayAreas::DpiForWindow(*widget_) / static_cast<double>(ScreenDpi::Standard);
  return scale > 0 ? scale : 1;
}

// Presses on the web view's own widgets reach no filter of the window; while edges resize or someone listens
// for presses, the program's presses are watched (a type compare per event).
void AppWindow::WatchPresses() {
  watchingPresses_ = (extendsContent_ && resizable_) ||
                     isSignalConnected(QMetaMethod::fromSignal(&AppWindow::PointerPressed));
  FilterProgram();
}

// One filter on the program serves the presses and the first frame: it stays while either still needs it.
void AppWindow::FilterProgram() {
  const bool filter = watchingPresses_ || awaitingFrame_;
  auto* app = QCoreApplication::instance();
  if (filter == filteringProgram_ || !app) return;
  filteringProgram_ = filter;
  if (filter) {
    app->installEventFilter(this);
  } else {
    app->removeEventFilter(this);
  }
}

void AppWindow::LayOutChrome() {
  const int width = widget_->width();
  for (QWidget* layer : topLayers_) {
    layer->setGeometry(0, 0, width, layer->height());
    layer->raise();
  }
  if (captions_) {
    const int height = static_cast<int>(std::lround(TitleBar().Height() / RasterizationScale()));
    captions_->setGeometry(width - AppWindowTitleBar::CaptionButtonWidth, 0,
                           AppWindowTitleBar::CaptionButtonWidth, height);
    captions_->raise();
  }
}

std::optional<QRectF> AppWindow::DragArea() const {
  auto* item = qobject_cast<QQuickItem*>(dragArea_.data());
  if (!item || !item->window()) return std::nullopt;
  for (QWidget* layer : topLayers_) {
    auto* host = qobject_cast<QQuickWidget*>(layer);
    if (!host || host->quickWindow() != item->window()) continue;
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return scene.translated(host->mapTo(widget_.get(), QPoint(0, 0)));
  }
  for (auto* host : widget_->findChildren<QQuickWidget*>()) {
    if (host->quickWindow() != item->window()) continue;
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return scene.translated(host->mapTo(widget_.get(), QPoint(0, 0)));
  }
  return std::nullopt;
}

Qt::Edges AppWindow::EdgesAt(QPointF point) const {
  Qt::Edges edges;
  if (!resizable_ || !extendsContent_) return edges;
  if (captions_ && captions_->geometry().contains(point.toPoint())) return edges;
  if (point.x() < ResizeBorder) edges |= Qt::LeftEdge;
  if (point.x() >= widget_->width() - ResizeBorder) edges |= Qt::RightEdge;
  if (point.y() < ResizeBorder) edges |= Qt::TopEdge;
  if (point.y() >= widget_->height() - ResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

// The resize cursor over the edges, whatever widget lies there.
void AppWindow::ShowEdgeCursor(Qt::Edges edges) {
  if (edges == cursorEdges_) return;
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
    shape = Qt::SizeFDiagCursor;
  } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
    shape = Qt::SizeBDiagCursor;
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    shape = Qt::SizeHorCursor;
  } else if (edges) {
    shape = Qt::SizeVerCursor;
  }
  if (!edges) {
    QGuiApplication::restoreOverrideCursor();
  } else if (!cursorEdges_) {
    QGuiApplication::setOverrideCursor(QCursor(shape));
  } else {
    QGuiApplication::changeOverrideCursor(QCursor(shape));
  }
  cursorEdges_ = edges;
}

bool AppWindow::TakePress(QWidget& receiver, QPointF local) {
  if (!extendsContent_) return false;
  const QPointF point = receiver.mapTo(widget_.get(), local);
  if (captions_ && captions_->geometry().contains(point.toPoint())) return false;
  QWindow* handle = widget_->windowHandle();
  if (const Qt::Edges edges = EdgesAt(point)) {
    ++resizesStarted_;
    if (handle) handle->startSystemResize(edges);
    return true;
  }
  const auto drag = DragArea();
  if (!drag || !drag->contains(point)) return false;
  const double scale = RasterizationScale();
  const QPoint physical(static_cast<int>(std::floor(point.x() * scale)),
                        static_cast<int>(std::floor(point.y() * scale)));
  for (const QRect& through : passThrough_)
    if (through.contains(physical)) return false;
  ++movesStarted_;
  if (handle) handle->startSystemMove();
  return true;
}

void AppWindow::Show(bool activate) {
  KeepOffscreenUnmanaged();
  if (activate) {
    widget_->show();
    return;
  }
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  widget_->show();
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

// A window manager may let a map request go unanswered (openbox does, now and then, on a busy machine): the
// window stays unmapped, a child of the root, while the program holds it shown. Asked again, it takes the
// window in. A hidden window is asked for no more: mapping it would show what the program put away.
void AppWindow::AwaitMapped(bool await) {
  if (!await || unmanaged_ || !X11Display::Connection()) {
    if (mapCheck_) mapCheck_->Stop();
    return;
  }
  if (!mapCheck_) {
    DispatcherQueue* queue = DispatcherQueue::GetForCurrentThread();
    if (!queue) return;
    mapCheck_ = queue->CreateTimer();
    mapCheck_->SetRepeating(false);
    mapCheck_->OnTick([this] { ConfirmMapped(); });
  }
  mapWait_ = MapWait;
  mapCheck_->SetInterval(mapWait_);
  mapCheck_->Start();
}

// A window the manager took in has another parent, or is mapped where the manager does not reparent, or
// carries WM_STATE: one the user iconified is unmapped and a child of the root as well, and asking for it
// would bring it back. A manager that never answers is asked no more after the longest wait.
void AppWindow::ConfirmMapped() {
  xcb_connection_t* connection = X11Display::Connection();
  if (!connection || unmanaged_) return;
  const auto window = static_cast<xcb_window_t>(widget_->winId());
  const xcb_atom_t wmState = WmStateAtom(connection);
  if (wmState == XCB_ATOM_NONE) return;
  const auto attributesAsked = xcb_get_window_attributes(connection, window);
  const auto treeAsked = xcb_query_tree(connection, window);
  const auto stateAsked = xcb_get_property(connection, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributesAsked, nullptr));
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, treeAsked, nullptr));
  Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(connection, stateAsked, nullptr));
  const bool lost = attributes && tree && state && attributes->map_state == XCB_MAP_STATE_UNMAPPED &&
                    tree->parent == tree->root && state->type == XCB_ATOM_NONE;
  if (!lost) return;
  xcb_map_window(connection, window);
  xcb_flush(connection);
  if (mapWait_ < MapWaitLimit) {
    mapWait_ *= 2;
    mapCheck_->SetInterval(mapWait_);
    mapCheck_->Start();
    return;
  }
  LogSink::Warn("window 0x" + QString::number(window, 16).toStdString() +
                ": the window manager left it unmapped through waits up to " +
                std::to_string(MapWaitLimit.count() / 1000) + " s; asked a last time, asking no more");
}

void AppWindow::Hide() {
  widget_->hide();
}

// A window manager pulls a window placed off every screen back into sight, so a window drawn unseen is
// mapped past the manager (override-redirect), and every other window under it. Only an unmapped window's
// attribute may change: it takes effect at the next map.
void AppWindow::KeepOffscreenUnmanaged() {
  xcb_connection_t* connection = X11Display::Connection();
  if (!connection || widget_->isVisible()) return;
  const QRect bounds(widget_->pos(), widget_->size());
  bool onScreen = false;
  for (const QScreen* screen : QGuiApplication::screens())
    onScreen = onScreen || screen->geometry().intersects(bounds);
  if (onScreen == !unmanaged_) return;
  unmanaged_ = !onScreen;
  const std::uint32_t value = unmanaged_ ? 1 : 0;
  xcb_change_window_attributes(connection, static_cast<xcb_window_t>(widget_->winId()),
                               XCB_CW_OVERRIDE_REDIRECT, &value);
}

// A minimised window comes back first, as activation brings one back on Windows: on X an iconified window is
// unmapped, and the activation asked for waits until something maps it again.
void AppWindow::Activate() {
  if (widget_->isMinimized()) widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
  widget_->raise();
  widget_->activateWindow();
}

bool AppWindow::IsVisible() const {
  return widget_->isVisible();
}

QImage AppWindow::Grab() const {
  return widget_->grab().toImage();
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

QSize AppWindow::ClientSize() const {
  return DisplayAreas::ToPhysical(*widget_, QRect(QPoint(), widget_->size())).size();
}

void AppWindow::ResizeClient(QSize size) {
  Resize(size);
}

void AppWindow::Close() {
  closingByProgram_ = true;
  widget_->close();
  closingByProgram_ = false;
}

void AppWindow::ClickForTests(QPointF point) {
  QWidget* target = widget_->childAt(point.toPoint());
  if (!target) target = widget_.get();
  const QPointF local = target->mapFrom(widget_.get(), point);
  const QPointF global = widget_->mapToGlobal(point);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

void AppWindow::AwaitFirstFrame(bool await) {
  awaitingFrame_ = await && isSignalConnected(QMetaMethod::fromSignal(&AppWindow::FirstFramePainted));
  FilterProgram();
}

void AppWindow::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&AppWindow::PointerPressed)) WatchPresses();
}

void AppWindow::disconnectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&AppWindow::PointerPressed)) WatchPresses();
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::Leave && type != QEvent::MouseButtonPress &&
      type != QEvent::Paint)
    return QObject::eventFilter(watched, event);
  // Cast on the live object: one in its base's destructor is no widget any more, and is left alone.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !widget_ || widget->window() != widget_.get()) return QObject::eventFilter(watched, event);
  if (watchingPresses_ && type == QEvent::Leave && widget == widget_.get()) {
    ShowEdgeCursor({});
  } else if (watchingPresses_ && type == QEvent::MouseMove) {
    ShowEdgeCursor(EdgesAt(widget->mapTo(widget_.get(), static_cast<QMouseEvent*>(event)->position())));
  } else if (type == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    // A press the widget under it leaves goes on to the widget beneath, its parent: the same press again.
    if (!widget->childAt(press->position().toPoint()))
      Q_EMIT PointerPressed(widget->mapTo(widget_.get(), press->position()));
    if (press->button() == Qt::LeftButton && TakePress(*widget, press->position())) return true;
  } else if (type == QEvent::Paint && awaitingFrame_) {
    AwaitFirstFrame(false);
    Q_EMIT FirstFramePainted();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Mossquill
