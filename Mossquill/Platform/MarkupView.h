#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>
#include <string_view>

namespace Mossquill {

class AppWindow;

// A markup view: a QML file of the program's resources drawn in a widget, its root given the view model as
// the context property "model" (data reaches the view through the model's properties, never as QML source).
// Loading fails with FormatError naming the markup and its errors, and so does asking for a named element
// that is not there: a missing name is a fault of the program. UI thread only.
class MarkupView : public QObject {
  Q_OBJECT

 public:
  // address is the view's "ms-appx:///" address (Markup::Resolve); model stays the caller's and must outlive
  // the view.
  MarkupView(std::string_view address, QObject* model);
  ~MarkupView() override;
  MarkupView(const MarkupView&) = delete;
  MarkupView& operator=(const MarkupView&) = delete;

  QObject* Root() const;
  // The element whose objectName is name (the root included).
  QObject* Find(const QString& name) const;

  // Lays the view over everything a window shows, filling it, drawn on a transparent background.
  void PlaceOver(AppWindow& window);
  // While passing through, pointer input goes to what lies beneath the view.
  void SetPassThrough(bool passThrough);
  void SetVisible(bool visible);
  bool IsVisible() const;
  void Resize(QSize size);
  QSize Size() const;
  // What the view draws now, at its device pixel ratio.
  QImage Grab();

  // The widget that draws the view, for a window of the layer to place (a QQuickWidget).
  QObject* Widget() const;

 private:
  class Host;
  std::unique_ptr<Host> host_;
};

}  // namespace Mossquill
