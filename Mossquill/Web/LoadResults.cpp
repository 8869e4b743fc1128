#include "Web/LoadResults.h"

#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/WebView/WebViewCore.h"
#include "Uri.h"
#include "Web/GoogleSignIn.h"
#include "Web/Guarded.h"
#include "Web/WebController.h"

namespace Mossquill {

LoadResults::LoadResults(WebController& controller) : controller_(controller) {}

void LoadResults::Attach(WebViewCore& core) {
  QObject::connect(
      &core, &WebViewCore::NavigationCompleted, &controller_,
      [this](const WebViewNavigationCompletedArgs& args) { Guarded([&] { OnNavigationCompleted(args); }); });
}

bool LoadResults::IsNetworkError(WebErrorStatus status) {
  switch (status) {
    case WebErrorStatus::Timeout:
    case WebErrorStatus::ConnectionAborted:
    case WebErrorStatus::ConnectionReset:
    case WebErrorStatus::Disconnected:
    case WebErrorStatus::CannotConnect:
    case WebErrorStatus::HostNameNotResolved:
      return true;
    default:
      return false;
  }
}

bool LoadResults::RefusedSignIn(const std::string& source, const WebViewNavigationCompletedArgs& args) {
  const auto uri = Core::Uri::TryParse(source);
  if (!uri || !GoogleSignIn::IsFinish(*uri)) return false;
  // A finish that failed is never shown or retried: a refused token or proof stays refused, and the failure
  // card would keep the proof in the page's address. It ends as a link the program refused does.
  const std::string code(GoogleSignIn::NotStarted);
  Reporter::Shared().Warn(
      "google sign-in not finished", nullptr,
      {{"code", code}, {"status", ToString(args.WebErrorStatus)}, {"http", args.HttpStatusCode}});
  controller_.Open(GoogleSignIn::ReturnPage(*uri, code));
  return true;
}

void LoadResults::OnNavigationCompleted(const WebViewNavigationCompletedArgs& args) {
  AppModel& model = controller_.Model();
  model.SetReloading(false);
  auto* core = controller_.Core();
  const std::string source = core ? core->Source() : std::string();

  if (args.IsSuccess) {
    model.SetPage(PageState::Ready);
    model.SetFailureMessage(std::nullopt);
    model.SetLoadError(std::nullopt);
    if (controller_.firstLoad_) {
      controller_.firstLoad_ = false;
      Reporter::Shared().Step("page loaded", {{"ms", controller_.SinceCreated().count()},
                                              {"runtime", controller_.RuntimeVersion().value_or("")}});
    }
  } else if (args.WebErrorStatus != WebErrorStatus::OperationCanceled && RefusedSignIn(source, args)) {
    // Handled: the panel is on its way to the sign-in's return page.
  } else if (args.WebErrorStatus != WebErrorStatus::OperationCanceled) {
    const bool network = IsNetworkError(args.WebErrorStatus);
    const PageState page =
        network && !NetworkAvailability::IsAvailable() ? PageState::Offline : PageState::Failed;
    const std::string status = ToString(args.WebErrorStatus);
    model.SetPage(page);
    model.SetFailureMessage(network ? NetworkMessage : PageMessage);
    model.SetLoadError(status + " (" + std::to_string(args.HttpStatusCode) + ")");
    const auto uri = Core::Uri::TryParse(source);
    Reporter::Shared().Warn("page didn't load", nullptr,
                            {{"status", status},
                             {"http", args.HttpStatusCode},
                             {"offline", page == PageState::Offline},
                             {"path", uri ? uri->AbsolutePath : std::string()}});
  }

  controller_.Loaded.Raise(args.IsSuccess, source, args.WebErrorStatus);
}

}  // namespace Mossquill
