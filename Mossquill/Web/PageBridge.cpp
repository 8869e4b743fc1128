#include "Web/PageBridge.h"

#include <exception>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/WebView/WebViewCore.h"
#include "Uri.h"
#include "Web/Guarded.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

std::string HostOf(const std::string& address) {
  const auto uri = Core::Uri::TryParse(address);
  return uri ? uri->Host : std::string();
}

}  // namespace

PageBridge::PageBridge(WebController& controller) : controller_(controller) {}

void PageBridge::Attach(WebViewCore& core) {
  QObject::connect(
      &core, &WebViewCore::WebMessageReceived, &controller_,
      [this](const WebViewWebMessageReceivedArgs& args) { Guarded([&] { OnWebMessage(args); }); });
}

Core::NotificationsState PageBridge::DefaultState() {
  return {"notAsked", "signedOut", std::nullopt, Config::Version()};
}

void PageBridge::OnWebMessage(const WebViewWebMessageReceivedArgs& args) {
  std::string json;
  try {
    json = args.WebMessageAsJson();
  } catch (...) {
    Reporter::Shared().Warn("page bridge refused", std::current_exception(), {{"why", "unreadable"}});
    return;
  }
  if (!Core::Bridge::MayAsk(args.Source(), Config::Base())) {
    Reporter::Shared().Warn("page bridge refused", nullptr,
                            {{"why", "origin"}, {"origin", HostOf(args.Source())}});
    return;
  }
  const auto request = Core::Bridge::Parse(json);
  if (!request) {
    Reporter::Shared().Warn("page bridge refused", nullptr, {{"why", "unknown request"}});
    return;
  }
  if (request->Action == Core::BridgeAction::Escape) {
    controller_.Escape.Raise();
    return;
  }
  Tasks::Forget(AnswerAsync(*request));
}

QCoro::Task<void> PageBridge::AnswerAsync(Core::BridgeRequest request) {
  // The controller lives as long as the program; a test may end it while an answer is awaited.
  const auto alive = controller_.Watch();
  std::exception_ptr failure;
  try {
    Core::NotificationsState state = DefaultState();
    if (controller_.Answer) state = co_await controller_.Answer(request);
    if (!alive) co_return;
    if (!Post(Core::Bridge::Answer(request.Id, state, std::nullopt)))
      Log::Warn("page bridge answer not sent: the page is no longer the application's");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !alive) co_return;

  Reporter::Shared().Error("page bridge failed", failure, {{"do", Core::ToString(request.Action)}});
  try {
    const std::string message = Core::Describe(failure).Message;
    if (!Post(Core::Bridge::Answer(request.Id, DefaultState(), message)))
      Log::Warn("page bridge answer not sent: the page is no longer the application's");
  } catch (const std::exception& e) {
    Log::Warn(std::string("page bridge answer not sent: ") + e.what());
  } catch (...) {
    Log::Warn("page bridge answer not sent: unknown error");
  }
}

void PageBridge::Tell(const Core::NotificationsState& state) {
  if (!controller_.Core()) return;
  try {
    if (!Post(Core::Bridge::Answer(std::nullopt, state, std::nullopt)))
      Log::Info("page bridge not told: the page is not the application's");
  } catch (...) {
    Reporter::Shared().Warn("page bridge not told", std::current_exception());
  }
}

bool PageBridge::Post(const std::string& json) {
  auto* core = controller_.Core();
  if (!core) return false;
  // The page may have changed since the request came: check the address showing now.
  if (!Core::Bridge::MayAsk(core->Source(), Config::Base())) return false;
  core->PostWebMessageAsJson(json);
  return true;
}

}  // namespace Mossquill
