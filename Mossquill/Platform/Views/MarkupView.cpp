#include "Platform/Views/MarkupView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWidget>
#include <QResizeEvent>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <qcorosignal.h>

#include "Errors.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/Markup.h"

namespace Mossquill {

namespace {

// Every view draws through one engine, so the panel's layers and the windows load the markup's imports and
// types once and share one script heap. It lives as long as some view does.
std::shared_ptr<QQmlEngine> SharedEngine() {
  static std::weak_ptr<QQmlEngine> shared;
  std::shared_ptr<QQmlEngine> engine = shared.lock();
  if (!engine) {
    engine = std::make_shared<QQmlEngine>();
    shared = engine;
  }
  return engine;
}

}  // namespace

// The widget belongs to the window it is laid on once placed, and ends with it; the view ends it otherwise.
// The widget goes before the engine it draws with.
class MarkupView::Host {
 public:
  Host() : engine(SharedEngine()), object(new QQuickWidget(engine.get(), nullptr)) {}
  ~Host() { delete object.data(); }
  // Null once the widget is gone or being destroyed: an object in its base's destructor is no longer one.
  QQuickWidget* Widget() const { return qobject_cast<QQuickWidget*>(object.data()); }
  std::shared_ptr<QQmlEngine> engine;
  QPointer<QObject> object;
};

namespace {

template <typename Errors>
std::string Joined(const Errors& errors, const char* none) {
  std::string text;
  for (const auto& error : errors) {
    if (!text.empty()) text += "; ";
    text += error.toString().toStdString();
  }
  return text.empty() ? none : text;
}

}  // namespace

MarkupPart::MarkupPart(QObject* root) : root_(root) {
  if (auto* item = qobject_cast<QQuickItem*>(root))
    connect(item, &QQuickItem::implicitHeightChanged, this, &MarkupPart::DesiredHeightChanged);
}

QObject* MarkupPart::Root() const {
  return root_.data();
}

double MarkupPart::DesiredHeight() const {
  auto* item = qobject_cast<QQuickItem*>(root_.data());
  return item ? item->implicitHeight() : 0;
}

MarkupView::MarkupView(std::string_view address, QObject* model)
    : host_(std::make_unique<Host>()), theme_(new ThemeScope(this)) {
  const QUrl url = Markup::Resolve(address);
  auto& widget = *host_->Widget();
  widget.setResizeMode(QQuickWidget::SizeRootObjectToView);
  widget.setClearColor(Qt::transparent);
  // The engine is shared: the view's names live in a context of its own, which ends with the widget.
  auto* context = new QQmlContext(host_->engine->rootContext(), &widget);
  context->setContextProperty(QStringLiteral("model"), model);
  context->setContextProperty(QStringLiteral("theme"), theme_);
  auto* component = new QQmlComponent(host_->engine.get(), url, QQmlComponent::PreferSynchronous, &widget);
  QObject* root = component->isReady() ? component->create(context) : nullptr;
  if (root && !qobject_cast<QQuickItem*>(root)) {
    delete root;
    root = nullptr;
  }
  if (!root) {
    throw Core::FormatError("The markup \"" + std::string(address) +
                            "\" did not load: " + Joined(component->errors(), "no root element"));
  }
  widget.setContent(url, component, root);
  widget.installEventFilter(this);
}

MarkupView::~MarkupView() {
  // The widget's last events come while it is destroyed below, after this object stopped being a view.
  if (QObject* widget = host_->object.data()) widget->removeEventFilter(this);
}

namespace {

// Loads of markups on the engine's loading thread; they end before the engine they load into.
struct MarkupLoads {
  std::shared_ptr<QQmlEngine> Engine = SharedEngine();
  std::vector<std::unique_ptr<QQmlComponent>> Components;

  explicit MarkupLoads(std::initializer_list<std::string_view> addresses) {
    for (const auto address : addresses) {
      Components.push_back(std::make_unique<QQmlComponent>(Engine.get(), Markup::Resolve(address),
                                                           QQmlComponent::Asynchronous));
    }
  }

  bool Loading() const {
    for (const auto& component : Components)
      if (component->isLoading()) return true;
    return false;
  }
};

}  // namespace

void MarkupView::WhenLoaded(std::initializer_list<std::string_view> addresses, QObject& context,
                            std::function<void()> loaded) {
  // Ends with the context, and with it the loads and the call.
  auto* waiter = new QObject(&context);
  auto loads = std::make_shared<MarkupLoads>(addresses);
  auto called = std::make_shared<bool>(false);
  auto finish = [waiter, loads, called, loaded = std::move(loaded)] {
    if (*called || loads->Loading()) return;
    *called = true;
    waiter->deleteLater();
    loaded();
  };
  for (const auto& component : loads->Components)
    connect(component.get(), &QQmlComponent::statusChanged, waiter, finish, Qt::QueuedConnection);
  QMetaObject::invokeMethod(waiter, finish, Qt::QueuedConnection);
}

QObject* MarkupView::Root() const {
  return host_->Widget()->rootObject();
}

QObject* MarkupView::Find(const QString& name) const {
  QObject* root = Root();
  if (root->objectName() == name) return root;
  if (auto* found = root->findChild<QObject*>(name)) return found;
  throw Core::FormatError("The markup has no element named \"" + name.toStdString() + "\".");
}

void MarkupView::PlaceOver(AppWindow& window) {
  auto& widget = *host_->Widget();
  widget.setAttribute(Qt::WA_AlwaysStackOnTop);
  widget.setAttribute(Qt::WA_TranslucentBackground);
  // Placed before it lies on the window: on a window already shown, it shows (and loads) at once.
  placed_ = true;
  window.AddLayer(widget);
}

// Not stacked on top: a scene drawn through OpenGL that stacks on top is laid over every widget of the
// window, the caption buttons among them.
void MarkupView::PlaceAsContent(AppWindow& window) {
  auto& widget = *host_->Widget();
  widget.setAttribute(Qt::WA_TranslucentBackground);
  placed_ = true;
  window.AddLayer(widget);
}

void MarkupView::PlaceAtTop(AppWindow& window) {
  auto& widget = *host_->Widget();
  widget.setAttribute(Qt::WA_AlwaysStackOnTop);
  widget.setAttribute(Qt::WA_TranslucentBackground);
  auto* root = qobject_cast<QQuickItem*>(Root());
  const auto follow = [&widget, root] {
    widget.resize(widget.width(), static_cast<int>(std::ceil(root->implicitHeight())));
  };
  follow();
  connect(root, &QQuickItem::implicitHeightChanged, this, follow);
  placed_ = true;
  window.AddTopLayer(widget);
}

void MarkupView::SetPassThrough(bool passThrough) {
  host_->Widget()->setAttribute(Qt::WA_TransparentForMouseEvents, passThrough);
}

void MarkupView::SetVisible(bool visible) {
  host_->Widget()->setVisible(visible);
}

bool MarkupView::IsVisible() const {
  return host_->Widget()->isVisible();
}

void MarkupView::Resize(QSize size) {
  host_->Widget()->resize(size);
}

QSize MarkupView::Size() const {
  return host_->Widget()->size();
}

QImage MarkupView::Grab() {
  return host_->Widget()->grabFramebuffer();
}

QCoro::Task<QImage> MarkupView::Render(double scale) {
  auto* root = qobject_cast<QQuickItem*>(Root());
  if (!root || !(scale > 0)) throw Core::FormatError("The markup cannot be drawn at that scale.");
  // The root fills the view; a resize of a window laid out in one go can leave it at its former size.
  const QSize viewSize = host_->Widget()->size();
  if (root->size() != QSizeF(viewSize)) root->setSize(QSizeF(viewSize));
  const QSize size(static_cast<int>(std::lround(root->width() * scale)),
                   static_cast<int>(std::lround(root->height() * scale)));
  if (size.isEmpty()) throw Core::FormatError("The markup has no size to draw.");
  const QSharedPointer<QQuickItemGrabResult> result = root->grabToImage(size);
  if (!result) throw Core::FormatError("The markup could not be drawn: it is not shown.");
  const auto ready = co_await qCoro(result.data(), &QQuickItemGrabResult::ready, std::chrono::seconds(10));
  if (!ready) throw Core::FormatError("The markup was not drawn within 10 s.");
  co_return result->image();
}

QRectF MarkupView::BoundsOf(const QString& name) const {
  auto* item = qobject_cast<QQuickItem*>(Find(name));
  if (!item) throw Core::FormatError("The markup's \"" + name.toStdString() + "\" is not drawn.");
  const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  auto& widget = *host_->Widget();
  return scene.translated(widget.mapTo(widget.window(), QPoint(0, 0)));
}

MarkupPart& MarkupView::Present(const QString& name, const QUrl& markup, QObject* model) {
  auto* slot = qobject_cast<QQuickItem*>(Find(name));
  if (!slot) throw Core::FormatError("The markup's \"" + name.toStdString() + "\" cannot hold a view.");
  auto* engine = host_->Widget()->engine();
  QQmlComponent component(engine, markup);
  auto* context = new QQmlContext(engine->rootContext(), slot);
  context->setContextProperty(QStringLiteral("model"), model);
  context->setContextProperty(QStringLiteral("theme"), theme_);
  QObject* created = component.create(context);
  auto* item = qobject_cast<QQuickItem*>(created);
  if (!item) {
    delete created;
    throw Core::FormatError("The markup \"" + markup.toString().toStdString() +
                            "\" did not load: " + Joined(component.errors(), "no root element"));
  }
  item->setParent(slot);
  item->setParentItem(slot);
  // As wide as the place it is given, as high as it asks to be.
  item->setWidth(slot->width());
  connect(slot, &QQuickItem::widthChanged, item, [slot, item] { item->setWidth(slot->width()); });
  item->setHeight(item->implicitHeight());
  connect(item, &QQuickItem::implicitHeightChanged, item,
          [item] { item->setHeight(item->implicitHeight()); });
  auto* part = new MarkupPart(item);
  part->setParent(this);
  return *part;
}

void MarkupView::FocusRoot() {
  host_->Widget()->setFocus(Qt::OtherFocusReason);
  if (auto* root = qobject_cast<QQuickItem*>(Root())) root->forceActiveFocus(Qt::OtherFocusReason);
}

bool MarkupView::HasKeyboard() const {
  QQuickWidget* widget = host_->Widget();
  return widget && widget->window()->focusWidget() == widget;
}

QObject* MarkupView::Widget() const {
  return host_->Widget();
}

// Qt holds a hidden widget's resize until it shows, and clears the hold once the held resize is handled: a
// resize made while it is handled (the window fitted to a view whose height follows its new width) is lost,
// and the root would keep its former size.
void MarkupView::FollowWidgetSize() {
  auto& widget = *host_->Widget();
  auto* root = qobject_cast<QQuickItem*>(widget.rootObject());
  if (!root || root->size() == QSizeF(widget.size())) return;
  QResizeEvent resize(widget.size(), root->size().toSize());
  QCoreApplication::sendEvent(&widget, &resize);
}

bool MarkupView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_->object.data() && host_->Widget()) {
    if (event->type() == QEvent::Show) FollowWidgetSize();
    if (event->type() == QEvent::Show && placed_ && !loaded_) {
      loaded_ = true;
      Q_EMIT Loaded();
    } else if (event->type() == QEvent::Resize) {
      Q_EMIT SizeChanged();
    } else if (event->type() == QEvent::Hide) {
      Q_EMIT Hidden();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Mossquill
