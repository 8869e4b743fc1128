#pragma once

namespace Mossquill {

class WebController;
class WebViewCore;
struct WebViewPermissionRequestedArgs;

// The page may not show web notifications: the program shows its own. Other permissions keep the web
// view's own handling (it asks the user).
class PermissionHandler {
 public:
  explicit PermissionHandler(WebController& controller);

  void Attach(WebViewCore& core);
  void OnPermissionRequested(WebViewPermissionRequestedArgs& args);

 private:
  WebController& controller_;
};

}  // namespace Mossquill
