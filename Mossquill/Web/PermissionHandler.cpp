#include "Web/PermissionHandler.h"

#include "Platform/WebView/WebViewCore.h"
#include "Web/Guarded.h"
#include "Web/WebController.h"

namespace Mossquill {

PermissionHandler::PermissionHandler(WebController& controller) : controller_(controller) {}

void PermissionHandler::Attach(WebViewCore& core) {
  QObject::connect(
      &core, &WebViewCore::PermissionRequested, &controller_,
      [this](WebViewPermissionRequestedArgs& args) { Guarded([&] { OnPermissionRequested(args); }); });
}

void PermissionHandler::OnPermissionRequested(WebViewPermissionRequestedArgs& args) {
  if (args.PermissionKind == WebViewPermissionKind::Notifications) args.State = WebViewPermissionState::Deny;
}

}  // namespace Mossquill
