#include "Platform/MarkupView.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <string>

#include "Errors.h"
#include "Platform/AppWindow.h"
#include "Platform/Markup.h"

namespace Mossquill {

class MarkupView::Host {
 public:
  QQuickWidget widget;
};

namespace {

std::string ErrorsOf(const QQuickWidget& widget) {
  std::string text;
  for (const auto& error : widget.errors()) {
    if (!text.empty()) text += "; ";
    text += error.toString().toStdString();
  }
  return text.empty() ? "no root element" : text;
}

}  // namespace

MarkupView::MarkupView(std::string_view address, QObject* model) : host_(std::make_unique<Host>()) {
  const QUrl url = Markup::Resolve(address);
  auto& widget = host_->widget;
  widget.setResizeMode(QQuickWidget::SizeRootObjectToView);
  widget.setClearColor(Qt::transparent);
  widget.rootContext()->setContextProperty(QStringLiteral("model"), model);
  widget.setSource(url);
  if (widget.status() != QQuickWidget::Ready || widget.rootObject() == nullptr) {
    throw Core::FormatError("The markup \"" + std::string(address) + "\" did not load: " + ErrorsOf(widget));
  }
}

MarkupView::~MarkupView() = default;

QObject* MarkupView::Root() const {
  return host_->widget.rootObject();
}

QObject* MarkupView::Find(const QString& name) const {
  QObject* root = Root();
  if (root->objectName() == name) return root;
  if (auto* found = root->findChild<QObject*>(name)) return found;
  throw Core::FormatError("The markup has no element named \"" + name.toStdString() + "\".");
}

void MarkupView::PlaceOver(AppWindow& window) {
  auto& widget = host_->widget;
  widget.setAttribute(Qt::WA_AlwaysStackOnTop);
  widget.setAttribute(Qt::WA_TranslucentBackground);
  window.AddLayer(widget);
}

void MarkupView::SetPassThrough(bool passThrough) {
  host_->widget.setAttribute(Qt::WA_TransparentForMouseEvents, passThrough);
}

void MarkupView::SetVisible(bool visible) {
  host_->widget.setVisible(visible);
}

bool MarkupView::IsVisible() const {
  return host_->widget.isVisible();
}

void MarkupView::Resize(QSize size) {
  host_->widget.resize(size);
}

QSize MarkupView::Size() const {
  return host_->widget.size();
}

QImage MarkupView::Grab() {
  return host_->widget.grabFramebuffer();
}

QObject* MarkupView::Widget() const {
  return &host_->widget;
}

}  // namespace Mossquill
