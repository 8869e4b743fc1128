#pragma once

#include "LiveService.h"
#include "Mailboxes.h"
#include "Router.h"

namespace Mossquill {

// New mail on command, for running the program against the service by hand:
//   POST /_test/mail[?subject=TEXT]  a mail with a fresh thread to every device subscribed now, kept in the
//                                    inbox of each of their accounts → {"delivered":n}
// The notice's link is the mail's page at the address the request came to, so the program opens it in its
// panel.
class MailDrop {
 public:
  static void Register(Router& router, LiveService& live, Mailboxes& mailboxes);
};

}  // namespace Mossquill
