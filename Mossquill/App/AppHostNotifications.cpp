// AppHost: the notifier, the device registration and the page's notification requests.
#include <chrono>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Reporter.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "Notifications/WindowsDevice.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Delay.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

constexpr std::chrono::milliseconds TurnBackOnWait{1500};

QCoro::Task<std::optional<std::string>> NoCookies() {
  co_return std::nullopt;
}

}  // namespace

void AppHost::MakeNotifications() {
  // A read that outlives the web controller gives no cookies rather than touching it.
  const auto cookies = [web = web_.get(), alive = web_->Watch()] {
    return alive ? web->CookieHeaderAsync() : NoCookies();
  };
  Reporter::Shared().CookieSource = cookies;
  api_ = std::make_unique<Api>(cookies);

  notifier_ = std::make_unique<Mossquill::Notifier>(model_, dispatcher_, *api_, notifications_);
  notifier_->OpenLink = [this](const Core::Uri& uri) { OpenLink(uri); };

  WindowsDeviceHooks hooks;
  hooks.CookieHeaderAsync = cookies;
  device_ = std::make_unique<WindowsDevice>(model_, *notifier_, *api_, std::move(hooks), dispatcher_);
}

QCoro::Task<Core::NotificationsState> AppHost::AnswerPage(Core::BridgeRequest request) {
  const auto alive = lifetime_.Watch();
  notifier_->RefreshPermission();
  switch (request.Action) {
    case Core::BridgeAction::Allow:
      if (model_.NotificationPermission() == NotificationPermission::Denied) {
        Mossquill::Notifier::OpenWindowsSettings();
      } else if (model_.Delivery() == Delivery::Removed) {
        device_->TurnBackOn();
      } else {
        notifier_->ShowTest(std::nullopt, "allowed");
      }
      Reporter::Shared().Step("notifications allowed", {{"from", request.Id == "menu" ? "menu" : "page"}});
      break;
    case Core::BridgeAction::OpenSettings:
      Mossquill::Notifier::OpenWindowsSettings();
      break;
    case Core::BridgeAction::TurnBackOn: {
      device_->TurnBackOn();
      // The page asks again once this answers: by then the device has had time to come back.
      auto waiting = Delay(TurnBackOnWait);
      co_await std::move(waiting);
      if (!alive) throw OperationCanceledError();
      break;
    }
    case Core::BridgeAction::Notifications:
    case Core::BridgeAction::Escape:
      break;
  }
  co_return device_->State();
}

}  // namespace Mossquill
