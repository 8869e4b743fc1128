/*
 * Loads the shared theme markup once, at construction, and answers resource lookups and the theme
 * scope by handing them to that markup view.
 */
#include "UI/Theme.h"

#include "Platform/Views/MarkupView.h"

namespace Mossquill {

Theme::Theme() {
  InitializeComponent();
}

Theme::~Theme() = default;

void Theme::InitializeComponent() {
  if (markup_) return;
  markup_ = std::make_unique<MarkupView>("ms-appx:///UI/Theme.xaml", this);
}

QObject* Theme::Resource(const QString& key) const {
  return markup_->Find(key);
}

ThemeScope& Theme::Scope() const {
  return markup_->Theme();
}

}  // namespace Mossquill
