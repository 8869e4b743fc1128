#pragma once

#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>

#include "Platform/Runtime/Event.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/Handles.h"

namespace Mossquill {

class AppModel;
class PageOverlay;
class PanelBand;
class WebViewControl;

// The panel: the program's main window, holding the web view with the service's page under the band. It sizes
// and places itself when made, returns to where the user left it, keeps that place when hidden, and can be
// shown off screen so the page loads unseen. Kept out of the window switchers. UI thread only.
class PanelWindow {
 public:
  static constexpr const char* PlaceKey = "window";
  static constexpr int OffscreenPosition = -32000;

  // Builds, sizes and places the window; does not show it. The layers show model, which outlives the window.
  explicit PanelWindow(AppModel& model);
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // The system's window: showing, activation and closing.
  AppWindow& Window() const { return *window_; }
  WebViewControl& WebView() const { return *webView_; }
  // Loads the markup of the layers (overlay and band) beside the UI thread and lays them on the window once
  // it has loaded, shown or not. Until then the window shows its content alone; asking for a layer makes
  // both at once.
  void LoadLayers();
  // The layer over the page while it loads or cannot be shown.
  PageOverlay& Overlay();
  // The band across the top: drag area, pin and menu.
  PanelBand& Band();
  WindowHandle Handle() const { return window_->Handle(); }
  // Gives the page the keyboard, so that typing and Escape reach it; at each showing, and when the band's
  // menu closes. The band's buttons never keep it.
  void FocusPage();
  // Closes the band's menu, if the band was made; at each showing, so a showing of a panel still shown never
  // greets the user with the menu left open over the page, holding the keyboard it no longer has.
  void CloseMenu();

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
  QRect ScreenBounds() const { return window_->Bounds(); }

 private:
  void PlaceInWorkArea();
  void MakeLayers();

  AppModel& model_;
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<WebViewControl> webView_;  // ends before the window that shows it
  std::unique_ptr<PageOverlay> overlay_;     // likewise
  std::unique_ptr<PanelBand> band_;          // likewise
  Subscription menuClosed_;
  std::optional<QPoint> offscreenPlace_;
  bool layersAsked_ = false;
};

}  // namespace Mossquill
