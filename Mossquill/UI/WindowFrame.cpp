/*
 * Builds a secondary window's frame. The constructor looks up the small icon, and
 * InitializeComponent loads the frame markup once and presents the view's markup and model in its
 * content slot.
 */
#include "UI/WindowFrame.h"

#include "Platform/Views/AppIcon.h"
#include "Platform/Views/MarkupView.h"

namespace Mossquill {

namespace {

constexpr char FrameMarkup[] = "ms-appx:///UI/WindowFrame.xaml";

}  // namespace

std::string WindowView::ToString() const {
  return "WindowView { Markup = " + Markup.toString().toStdString() +
         ", Model = " + (Model ? "set" : "none") + " }";
}

WindowFrame::WindowFrame() : icon_(AppIcon::Load(QStringLiteral("AppIcon-small.png")).value_or(QUrl())) {}

WindowFrame::~WindowFrame() = default;

void WindowFrame::InitializeComponent() {
  if (markup_) return;
  markup_ = std::make_unique<MarkupView>(FrameMarkup, this);
  // An empty view markup leaves viewPart_ null and presents nothing.
  if (!view_.Markup.isEmpty()) viewPart_ = &markup_->Present(ContentName, view_.Markup, view_.Model);
}

QObject* WindowFrame::DragArea() const {
  return markup_->Find(DragAreaName);
}

}  // namespace Mossquill
