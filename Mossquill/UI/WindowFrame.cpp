#include "UI/WindowFrame.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "Platform/MarkupView.h"

namespace Mossquill {

namespace {

constexpr char FrameMarkup[] = "ms-appx:///UI/WindowFrame.xaml";

QUrl SmallIcon() {
  const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/Assets/AppIcon-small.png");
  return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

}  // namespace

std::string WindowView::ToString() const {
  return "WindowView { Markup = " + Markup.toString().toStdString() +
         ", Model = " + (Model ? "set" : "none") + " }";
}

WindowFrame::WindowFrame() : icon_(SmallIcon()) {}

WindowFrame::~WindowFrame() = default;

void WindowFrame::InitializeComponent() {
  if (markup_) return;
  markup_ = std::make_unique<MarkupView>(FrameMarkup, this);
  if (!view_.Markup.isEmpty()) viewPart_ = &markup_->Present(ContentName, view_.Markup, view_.Model);
}

QObject* WindowFrame::DragArea() const {
  return markup_->Find(DragAreaName);
}

}  // namespace Mossquill
