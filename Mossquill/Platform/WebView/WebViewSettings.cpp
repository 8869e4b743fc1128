#include "Platform/WebView/WebViewSettings.h"

#include <QWebEngineProfile>

#include "Platform/WebView/WebViewWidget.h"

namespace Mossquill {

WebViewSettings::WebViewSettings(QWebEngineProfile* profile, WebViewWidget* view)
    : profile_(profile), view_(view) {
  SetAreDevToolsEnabled(devTools_);
  SetIsStatusBarEnabled(statusBar_);
  SetAreDefaultContextMenusEnabled(contextMenus_);
  SetIsZoomControlEnabled(zoomControl_);
}

std::string WebViewSettings::UserAgent() const {
  return profile_->httpUserAgent().toStdString();
}

void WebViewSettings::SetUserAgent(const std::string& userAgent) {
  profile_->setHttpUserAgent(QString::fromStdString(userAgent));
}

void WebViewSettings::SetAreDevToolsEnabled(bool enabled) {
  devTools_ = enabled;
  view_->SetDevToolsEnabled(enabled);
}

void WebViewSettings::SetIsStatusBarEnabled(bool enabled) {
  statusBar_ = enabled;
  view_->SetStatusBarEnabled(enabled);
}

void WebViewSettings::SetAreDefaultContextMenusEnabled(bool enabled) {
  contextMenus_ = enabled;
  view_->setContextMenuPolicy(enabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void WebViewSettings::SetIsZoomControlEnabled(bool enabled) {
  zoomControl_ = enabled;
  view_->SetZoomControlEnabled(enabled);
}

}  // namespace Mossquill
