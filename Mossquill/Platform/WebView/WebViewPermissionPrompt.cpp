#include "Platform/WebView/WebViewPermissionPrompt.h"

#include <QPushButton>

namespace Mossquill {

QString WebViewPermissionPrompt::FeatureText(WebViewPermissionKind kind) {
  switch (kind) {
    case WebViewPermissionKind::Microphone:
      return QStringLiteral("microphone");
    case WebViewPermissionKind::Camera:
      return QStringLiteral("camera");
    case WebViewPermissionKind::MicrophoneAndCamera:
      return QStringLiteral("camera and microphone");
    case WebViewPermissionKind::Geolocation:
      return QStringLiteral("location");
    case WebViewPermissionKind::Notifications:
      return QStringLiteral("notifications");
    case WebViewPermissionKind::PointerLock:
      return QStringLiteral("mouse pointer");
    case WebViewPermissionKind::ScreenCapture:
      return QStringLiteral("screen");
    case WebViewPermissionKind::ScreenAndAudioCapture:
      return QStringLiteral("screen and its sound");
    case WebViewPermissionKind::Unknown:
      break;
  }
  return QStringLiteral("device");
}

WebViewPermissionPrompt::WebViewPermissionPrompt(QWidget* parent, const QUrl& origin,
                                                 WebViewPermissionKind kind,
                                                 std::function<void(bool allowed)> answered)
    : QMessageBox(parent), origin_(origin), kind_(kind) {
  setObjectName(QStringLiteral("WebViewPermissionPrompt"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::NonModal);
  setIcon(QMessageBox::Question);
  setWindowTitle(QStringLiteral("Mossquill"));
  setTextFormat(Qt::PlainText);
  const QString where = origin.host().isEmpty() ? origin.toString() : origin.host();
  setText(QStringLiteral("%1 wants to use your %2.").arg(where, FeatureText(kind)));
  allow_ = addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
  block_ = addButton(QStringLiteral("Block"), QMessageBox::RejectRole);
  setDefaultButton(static_cast<QPushButton*>(block_));
  setEscapeButton(block_);
  answered_ = std::move(answered);
  connect(this, &QMessageBox::buttonClicked, this,
          [this](QAbstractButton* button) { Answer(button == allow_); });
  connect(this, &QDialog::finished, this, [this] { Answer(false); });
}

void WebViewPermissionPrompt::Answer(bool allowed) {
  if (!answered_) return;
  auto answered = std::move(answered_);
  answered_ = nullptr;
  answered(allowed);
}

void WebViewPermissionPrompt::Withdraw() {
  answered_ = nullptr;
  close();
}

}  // namespace Mossquill
