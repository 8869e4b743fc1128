#include "Web/ProcessFailures.h"

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/WebView/WebViewCore.h"
#include "Web/Guarded.h"
#include "Web/LoadResults.h"
#include "Web/WebController.h"

namespace Mossquill {

ProcessFailures::ProcessFailures(WebController& controller) : controller_(controller) {}

void ProcessFailures::Attach(WebViewCore& core) {
  QObject::connect(&core, &WebViewCore::ProcessFailed, &controller_,
                   [this](const WebViewProcessFailedArgs& args) { Guarded([&] { OnProcessFailed(args); }); });
}

void ProcessFailures::OnProcessFailed(const WebViewProcessFailedArgs& args) {
  Reporter::Shared().Error(
      "webview process failed", nullptr,
      {{"kind", ToString(args.Kind)}, {"reason", ToString(args.Reason)}, {"exitCode", args.ExitCode}});
  if (args.Kind != WebViewProcessFailedKind::RenderProcessExited &&
      args.Kind != WebViewProcessFailedKind::RenderProcessUnresponsive)
    return;

  if (budget_.TryTake()) {
    controller_.Dispatcher().TryEnqueue([&controller = controller_, alive = controller_.Watch()] {
      if (alive) controller.Reload();
    });
    return;
  }
  // No reload is under way any more, so page recovery may plan its own.
  AppModel& model = controller_.Model();
  model.SetReloading(false);
  model.SetPage(PageState::Failed);
  model.SetFailureMessage(LoadResults::PageMessage);
  model.SetLoadError(ToString(args.Kind) + " (" + std::to_string(args.ExitCode) + ")");
}

}  // namespace Mossquill
