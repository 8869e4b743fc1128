#pragma once

#include <string>

class QWebEngineProfile;

namespace Mossquill {

class WebViewWidget;

// The core's browser settings. Each setter takes effect at once.
class WebViewSettings {
 public:
  WebViewSettings(QWebEngineProfile* profile, WebViewWidget* view);

  std::string UserAgent() const;
  void SetUserAgent(const std::string& userAgent);

  // Off: no inspector, and "Inspect" and "View source" are gone from the context menu.
  bool AreDevToolsEnabled() const { return devTools_; }
  void SetAreDevToolsEnabled(bool enabled);

  // On: the address of a hovered link shows in a strip at the bottom left.
  bool IsStatusBarEnabled() const { return statusBar_; }
  void SetIsStatusBarEnabled(bool enabled);

  bool AreDefaultContextMenusEnabled() const { return contextMenus_; }
  void SetAreDefaultContextMenusEnabled(bool enabled);

  // QtWebEngine has no password store, so passwords are never saved whatever this says.
  bool IsPasswordAutosaveEnabled() const { return passwordAutosave_; }
  void SetIsPasswordAutosaveEnabled(bool enabled) { passwordAutosave_ = enabled; }

  // On: Ctrl+wheel, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page.
  bool IsZoomControlEnabled() const { return zoomControl_; }
  void SetIsZoomControlEnabled(bool enabled);

 private:
  QWebEngineProfile* profile_;
  WebViewWidget* view_;
  bool devTools_ = true;
  bool statusBar_ = true;
  bool contextMenus_ = true;
  bool passwordAutosave_ = false;
  bool zoomControl_ = true;
};

}  // namespace Mossquill
