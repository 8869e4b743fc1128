#include "Web/NavigationHandler.h"

#include "Base/Config.h"
#include "Base/OutsideLinks.h"
#include "Platform/WebView/WebViewCore.h"
#include "Web/Guarded.h"
#include "Web/WebController.h"

namespace Mossquill {

NavigationHandler::NavigationHandler(WebController& controller) : controller_(controller) {}

void NavigationHandler::Attach(WebViewCore& core) {
  QObject::connect(
      &core, &WebViewCore::NavigationStarting, &controller_,
      [this](WebViewNavigationStartingArgs& args) { Guarded([&] { OnNavigationStarting(args); }); });
  QObject::connect(
      &core, &WebViewCore::FrameNavigationStarting, &controller_,
      [this](WebViewNavigationStartingArgs& args) { Guarded([&] { OnFrameNavigationStarting(args); }); });
  QObject::connect(
      &core, &WebViewCore::NewWindowRequested, &controller_,
      [this](WebViewNewWindowRequestedArgs& args) { Guarded([&] { OnNewWindowRequested(args); }); });
}

void NavigationHandler::OnNavigationStarting(WebViewNavigationStartingArgs& args) {
  // Cancelled unless the decision comes through: a failing handler keeps nothing in the panel.
  args.Cancel = true;
  args.Cancel = Decide(args.Uri, true, false, args.IsUserInitiated);
}

void NavigationHandler::OnFrameNavigationStarting(WebViewNavigationStartingArgs& args) {
  args.Cancel = true;
  args.Cancel = Decide(args.Uri, false, false, args.IsUserInitiated);
}

void NavigationHandler::OnNewWindowRequested(WebViewNewWindowRequestedArgs& args) {
  args.Handled = true;
  Decide(args.Uri, true, true, args.IsUserInitiated);
}

bool NavigationHandler::Decide(const std::string& address, bool mainFrame, bool newWindow,
                               bool userInitiated) {
  using Core::LinkDecision;
  const std::optional<Core::Uri> uri = Core::Uri::TryParse(address);
  const LinkDecision decision =
      Core::LinkPolicy::Decide(uri, Config::Base(), mainFrame, newWindow, userInitiated);
  switch (decision) {
    case LinkDecision::Stay:
      if (newWindow && uri) {
        if (auto* core = controller_.Core()) core->Navigate(uri->ToString());
      }
      return false;
    case LinkDecision::SignInWithGoogle: {
      auto* core = controller_.Core();
      controller_.GoogleSignIn.Raise(core ? Core::Uri::TryParse(core->Source()) : std::nullopt);
      return true;
    }
    case LinkDecision::Ignore:
      return true;
    case LinkDecision::OpenOutside:
    case LinkDecision::Download:
      if (uri) OpenOutside(*uri, decision);
      return true;
  }
  return true;
}

void NavigationHandler::OpenOutside(const Core::Uri& uri, Core::LinkDecision why) {
  OutsideLinks::Open(uri.ToString(), Core::ToString(why));
}

}  // namespace Mossquill
