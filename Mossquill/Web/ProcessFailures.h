#pragma once

#include "Web/ReloadBudget.h"

namespace Mossquill {

class WebController;
class WebViewCore;
struct WebViewProcessFailedArgs;

// Brings the page back after its renderer crashed or hung, by a reload posted to the UI queue. A renderer
// that keeps failing uses up the reload budget; the page then counts as failed and page recovery's retries
// take over.
class ProcessFailures {
 public:
  explicit ProcessFailures(WebController& controller);

  void Attach(WebViewCore& core);
  void OnProcessFailed(const WebViewProcessFailedArgs& args);

  ReloadBudget& Budget() { return budget_; }

 private:
  WebController& controller_;
  ReloadBudget budget_;
};

}  // namespace Mossquill
