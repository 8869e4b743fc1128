#pragma once

#include "LiveService.h"
#include "Router.h"

namespace Mossquill {

// New mail on command, for running the program against the service by hand:
//   POST /_test/mail[?subject=TEXT]  a mail notice with a fresh id to every device subscribed now
//                                    → {"delivered":n}
// The notice's link is the service's own inbox at the address the request came to, so the program opens it
// in its panel.
class MailDrop {
 public:
  static void Register(Router& router, LiveService& live);
};

}  // namespace Mossquill
