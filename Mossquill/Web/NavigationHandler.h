#pragma once

#include <string>

#include "LinkPolicy.h"
#include "Uri.h"

namespace Mossquill {

class WebController;
class WebViewCore;
struct WebViewNavigationStartingArgs;
struct WebViewNewWindowRequestedArgs;

// Keeps the panel on the web application's pages: every navigation the page starts, of the top-level
// document, of a frame inside it or into a new window, goes where the link policy says.
class NavigationHandler {
 public:
  explicit NavigationHandler(WebController& controller);

  // Subscribes, in this order, to navigation starting, frame navigation starting and new window requested.
  void Attach(WebViewCore& core);

  void OnNavigationStarting(WebViewNavigationStartingArgs& args);
  void OnFrameNavigationStarting(WebViewNavigationStartingArgs& args);
  void OnNewWindowRequested(WebViewNewWindowRequestedArgs& args);

  // Acts on the policy's decision for one navigation; gives whether the navigation is to be cancelled.
  bool Decide(const std::string& address, bool mainFrame, bool newWindow, bool userInitiated);

  // Hands the address to the system on a worker thread; a refusal or failure is reported from there.
  static void OpenOutside(const Core::Uri& uri, Core::LinkDecision why);

 private:
  WebController& controller_;
};

}  // namespace Mossquill
