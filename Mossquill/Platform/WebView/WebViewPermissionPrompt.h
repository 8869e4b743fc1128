#pragma once

#include <QMessageBox>
#include <QUrl>
#include <functional>

#include "Platform/WebView/WebViewEventArgs.h"

namespace Mossquill {

// Asks the user whether a page may use a device or feature: "<origin> wants to use your camera." with Allow
// and Block. Closing it blocks; each prompt answers once.
class WebViewPermissionPrompt : public QMessageBox {
  Q_OBJECT
 public:
  WebViewPermissionPrompt(QWidget* parent, const QUrl& origin, WebViewPermissionKind kind,
                          std::function<void(bool allowed)> answered);

  const QUrl& Origin() const { return origin_; }
  WebViewPermissionKind Kind() const { return kind_; }
  QAbstractButton* BlockButton() const { return block_; }

  // The page no longer asks: close without answering.
  void Withdraw();

  static QString FeatureText(WebViewPermissionKind kind);

 private:
  void Answer(bool allowed);

  std::function<void(bool)> answered_;
  QUrl origin_;
  WebViewPermissionKind kind_;
  QAbstractButton* allow_;
  QAbstractButton* block_;
};

}  // namespace Mossquill
