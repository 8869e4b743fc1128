#pragma once

#include <string>

#include <qcorotask.h>

#include "Bridge.h"

namespace Mossquill {

class WebController;
class WebViewCore;
class WebViewWebMessageReceivedArgs;

// The page bridge's endpoint: takes the requests the page posts, checks that the page is the web
// application's own, has them answered and posts the answers back. Whatever goes to the page, answers and
// states told of the program's own accord alike, goes only while the page showing is still the
// application's: the device id and the notification state never reach another site.
class PageBridge {
 public:
  explicit PageBridge(WebController& controller);

  void Attach(WebViewCore& core);
  void OnWebMessage(const WebViewWebMessageReceivedArgs& args);
  // Posts the state without an id; nothing without a core.
  void Tell(const Core::NotificationsState& state);

  // What the page is told when nobody answers or answering failed.
  static Core::NotificationsState DefaultState();

 private:
  QCoro::Task<void> AnswerAsync(Core::BridgeRequest request);
  // Posts the JSON text to the page when it is the application's; false when the page showing now is not.
  // Raises what posting raises.
  bool Post(const std::string& json);

  WebController& controller_;
};

}  // namespace Mossquill
