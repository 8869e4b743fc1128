#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "Platform/Views/SystemTheme.h"

namespace Mossquill {

class MarkupView;

// The program's shared resources, "ms-appx:///UI/Theme.xaml": named objects whose values follow the light
// or dark theme, among them "MqTextBrush" (the text colour, as its color) and "MqKeycapStyle" (a keycap's
// background, border colour and width, corner radius and padding). UI thread only; a markup fault raises.
class Theme : public QObject {
  Q_OBJECT

 public:
  static constexpr char TextBrush[] = "MqTextBrush";
  static constexpr char KeycapStyle[] = "MqKeycapStyle";

  // Loads the markup.
  Theme();
  ~Theme() override;

  // The resource of that key; FormatError for a key the markup does not have.
  QObject* Resource(const QString& key) const;
  // The theme the resources follow: the desktop's unless asked otherwise.
  ThemeScope& Scope() const;

 private:
  void InitializeComponent();

  std::unique_ptr<MarkupView> markup_;
};

}  // namespace Mossquill
