#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <QCoroTask>
#include "Platform/Views/SystemTheme.h"

namespace Mossquill {

class AppWindow;

// A markup view shown inside another one (a window frame's content): its root element, drawn in the host's
// named element with its own view model. Ends with the host view. UI thread only.
class MarkupPart : public QObject {
  Q_OBJECT

 public:
  QObject* Root() const;
  // The height the part's markup asks for (its root's implicit height); 0 while it is gone.
  double DesiredHeight() const;

 Q_SIGNALS:
  void DesiredHeightChanged();

 private:
  friend class MarkupView;
  explicit MarkupPart(QObject* root);
  QPointer<QObject> root_;
};

// A markup view: a QML file of the program's resources drawn in a widget, its root given the view model as
// the context property "model" and its theme as "theme" (theme.dark). Data reaches the view through the
// model's properties, never as QML source. Loading fails with FormatError naming the markup and its errors,
// and so does asking for a named element that is not there: a missing name is a fault of the program. The
// view ends with the window it is laid on, or when it ends. UI thread only.
class MarkupView : public QObject {
  Q_OBJECT

 public:
  // address is the view's "ms-appx:///" address (Markup::Resolve); model stays the caller's and must outlive
  // the view.
  MarkupView(std::string_view address, QObject* model);
  ~MarkupView() override;

  // Loads the markups on the engine's loading thread (their imports, types and code), or joins their loads,
  // and calls loaded on the UI thread once all of them have loaded or failed (never before this returns), so
  // that views made then wait for nothing. Not called when context ends first.
  static void WhenLoaded(std::initializer_list<std::string_view> addresses, QObject& context,
                         std::function<void()> loaded);
  MarkupView(const MarkupView&) = delete;
  MarkupView& operator=(const MarkupView&) = delete;

  QObject* Root() const;
  // The element whose objectName is name (the root included).
  QObject* Find(const QString& name) const;

  // Lays the view over everything a window shows, filling it, drawn on a transparent background.
  void PlaceOver(AppWindow& window);
  // Lays the view on a window as all it shows, filling it, beneath the window's own caption buttons.
  void PlaceAsContent(AppWindow& window);
  // Lays the view across the top of a window, over everything, as high as its root's implicit height.
  void PlaceAtTop(AppWindow& window);
  // Laid on a window (the view has a root in a live tree).
  bool IsPlaced() const { return placed_; }
  // While passing through, pointer input goes to what lies beneath the view.
  void SetPassThrough(bool passThrough);
  void SetVisible(bool visible);
  bool IsVisible() const;
  void Resize(QSize size);
  QSize Size() const;
  // What the view draws now, at its device pixel ratio.
  QImage Grab();
  // The root element drawn afresh at scale times its size, text and outlines sharp (the grab waits for the
  // view's next frame). Raises FormatError when the view cannot be drawn or no frame comes within 10 s.
  QCoro::Task<QImage> Render(double scale);

  // The named element's bounds in the coordinates of the window's content (device-independent pixels).
  QRectF BoundsOf(const QString& name) const;
  // Draws the markup at markup (a "ms-appx:///" address resolved, or a file) with its own model inside the
  // named element, filling its width; model must outlive the view.
  MarkupPart& Present(const QString& name, const QUrl& markup, QObject* model);
  // Gives the root keyboard focus, so that no control of the view starts out focused.
  void FocusRoot();
  // Whether the view holds its window's keyboard focus, the window active or not.
  bool HasKeyboard() const;

  ThemeScope& Theme() const { return *theme_; }

  // The widget that draws the view, for a window of the layer to place (a QQuickWidget); null once it is
  // gone or being destroyed.
  QObject* Widget() const;

 Q_SIGNALS:
  // The first showing of the view on a window.
  void Loaded();
  // The view's size changed.
  void SizeChanged();
  // The view stopped being shown: it was hidden, or the window it lies on was.
  void Hidden();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Host;
  // Gives the widget the resize Qt dropped, when its root is not the widget's size.
  void FollowWidgetSize();

  std::unique_ptr<Host> host_;
  ThemeScope* theme_;
  bool placed_ = false;
  bool loaded_ = false;
};

}  // namespace Mossquill
