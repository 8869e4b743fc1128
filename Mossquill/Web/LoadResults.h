#pragma once

#include <string>

#include "Platform/WebView/WebErrorStatus.h"

namespace Mossquill {

class WebController;
class WebViewCore;
struct WebViewNavigationCompletedArgs;

// Turns each finished top-level navigation into the page state that the overlay and page recovery show
// and act on.
class LoadResults {
 public:
  static constexpr const char* NetworkMessage = "Mossquill didn't answer.";
  static constexpr const char* PageMessage = "The page couldn't be shown.";

  explicit LoadResults(WebController& controller);

  void Attach(WebViewCore& core);
  void OnNavigationCompleted(const WebViewNavigationCompletedArgs& args);

  // The statuses that mean the service could not be reached.
  static bool IsNetworkError(WebErrorStatus status);

 private:
  // A failed sign-in finish sends the panel to the sign-in's return page instead of the failure card.
  bool RefusedSignIn(const std::string& source, const WebViewNavigationCompletedArgs& args);

  WebController& controller_;
};

}  // namespace Mossquill
