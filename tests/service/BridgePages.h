#pragma once

#include "Router.h"

namespace Mossquill {

// Pages for the page bridge in frames ("localhost" and "127.0.0.1" count as two sites):
//   GET /bridge/framed?frame=same|foreign  a page of the asked host that uses the bridge (static/bridge.js)
//                                          without asking anything itself, framing /bridge/frame of the same
//                                          host or of the other one
//   GET /bridge/echo                       posts a request claiming another origin, and posts back every
//                                          message it hears as {"echo": message}
//   GET /bridge/strict                     a page whose content security policy lets it connect to its own
//                                          site only; it asks the bridge once loaded
//   GET /bridge/frame                      asks the bridge for the notification state with the id "f1",
//                                          claiming in the message to be the application's inbox on
//                                          127.0.0.1, and tells its parent what it has and hears
class BridgePages {
 public:
  static void Register(Router& router);
};

}  // namespace Mossquill
