// AppHost: the Google sign-in hand-off and start at sign-in.
#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Platform/Activation/AppActivation.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Update/StartAtSignIn.h"
#include "Web/GoogleSignIn.h"
#include "Web/WebController.h"

namespace Mossquill {

void AppHost::WireSignIn() {
  subscriptions_.push_back(web_->GoogleSignIn.Add([this](const std::optional<Core::Uri>& page) {
    if (signInStart_) {
      signInStart_(page);
    } else {
      signIn_->Start(page);
    }
  }));
  // The browser's failure arrives on a worker, possibly after the host is gone: it reads nothing of the
  // host there (the UI queue outlives every host), and the panel is touched on the UI thread only while the
  // host lives.
  signIn_->Navigate = [this, queue = &dispatcher_, alive = lifetime_.Watch()](const Core::Uri& uri) {
    queue->TryEnqueue([this, alive, uri] {
      if (!alive) return;
      web_->Open(uri);
      Show("google sign-in");
    });
  };
  AppActions& actions = model_.Actions();
  actions.SetStartAtSignIn = [this](bool on) { StartAtSignIn::Set(model_, on, "settings"); };
  actions.OpenStartupSettings = [] { StartAtSignIn::OpenWindowsSettings(); };
}

void AppHost::ReplaceGoogleSignInStart(std::function<void(const std::optional<Core::Uri>&)> handler) {
  signInStart_ = std::move(handler);
}

std::optional<std::string> AppHost::SignInLink(const AppActivation& activation) {
  switch (activation.Kind) {
    case ActivationKind::Launch:
      return Mossquill::GoogleSignIn::FindLink(activation.ArgumentText());
    case ActivationKind::Protocol:
      if (const auto uri = Core::Uri::TryParse(activation.Uri)) return uri->ToString();
      return activation.Uri;
    default:
      return std::nullopt;
  }
}

}  // namespace Mossquill
