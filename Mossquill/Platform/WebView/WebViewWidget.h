#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <chrono>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;

namespace Mossquill {

// The engine's view inside the control: the context menu without the developer entries, zoom keys and
// wheel, the hovered-link strip, the time of the user's last press (Qt does not tell whether a frame
// navigation came from the user), and a first look at the keys pressed in it.
class WebViewWidget : public QWebEngineView {
  Q_OBJECT
 public:
  explicit WebViewWidget(QWidget* parent);

  void SetDevToolsEnabled(bool enabled) { devTools_ = enabled; }
  void SetStatusBarEnabled(bool enabled);
  void SetZoomControlEnabled(bool enabled) { zoomControl_ = enabled; }

  // Shows the hovered link's address in the strip (when it is on); an empty text hides it.
  void ShowLink(const QString& url);

  // Sees each key pressed in the view before the page or the zoom keys do; a key it answers true for goes no
  // further.
  void SetKeyTaker(std::function<bool(const QKeyEvent& event)> taker) { keyTaker_ = std::move(taker); }

  // Whether a mouse button, key or touch went down in the view within the last second.
  bool HadRecentUserInput() const;

  // The next and previous zoom levels, as Chromium steps them.
  static double ZoomIn(double factor);
  static double ZoomOut(double factor);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Watch(QObject* child);
  bool devTools_ = true;
  bool statusBar_ = true;
  bool zoomControl_ = true;
  std::optional<std::chrono::steady_clock::time_point> lastInput_;
  std::function<bool(const QKeyEvent& event)> keyTaker_;
  QLabel* status_;
};

}  // namespace Mossquill
