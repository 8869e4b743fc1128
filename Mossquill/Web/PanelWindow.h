#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Handles.h"

class QStackedLayout;

namespace Mossquill {

class WebViewControl;

// Whether a window became active, and how; Deactivated when it lost activation.
enum class WindowActivationState : std::int32_t { CodeActivated = 0, Deactivated = 1, PointerActivated = 2 };

// The closing of a window asked for by the user; a handler sets Cancel to keep it open.
struct WindowClosingArgs {
  bool Cancel = false;

  bool operator==(const WindowClosingArgs&) const = default;
  std::string ToString() const;
};

// The panel: the program's main window, holding the web view with the service's page. It sizes and places
// itself when made, returns to where the user left it, keeps that place when hidden, and can be shown off
// screen so the page loads unseen. Kept out of the window switchers. UI thread only.
class PanelWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* PlaceKey = "window";
  static constexpr int OffscreenPosition = -32000;

  // Builds, sizes and places the window; does not show it.
  PanelWindow();
  ~PanelWindow() override;

  WebViewControl& WebView() const { return *webView_; }
  WindowHandle Handle() const { return handle_; }

  // Stores the current place in the setting "window", unless the window is off screen or has no size.
  void SavePlace();
  // Moves to the stored place when it is usable and on a display.
  void RestorePlace();
  // Shows the window without activating it far off screen, remembering where it was; EndOffscreen hides it
  // and puts it back there.
  void StartOffscreen();
  void EndOffscreen();
  bool IsOffscreen() const { return offscreenPlace_.has_value(); }

  // Place (of the window with its frame) and size in physical screen pixels.
  QRect ScreenBounds() const;

 Q_SIGNALS:
  void Activated(Mossquill::WindowActivationState state);
  void Closing(Mossquill::WindowClosingArgs& args);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceInWorkArea();
  void MoveTo(const QRect& physical);

  WebViewControl* webView_;
  QStackedLayout* stack_;
  WindowHandle handle_{};
  std::optional<QPoint> offscreenPlace_;
};

}  // namespace Mossquill
