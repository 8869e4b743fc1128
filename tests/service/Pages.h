#pragma once

#include "Mailboxes.h"
#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

// The web application's pages and their static files, served from the program's resources (www/). A
// page's "<!--account-->" mark becomes its account corner for whoever asks: the sign-in form (with the
// Google sign-in's error when the address carries one) or the signed-in user with a sign-out button. The
// inbox lists the account's mail newest first above its fixed threads, each linking to the mail's page at
// "/inbox/<thread>"; that page shows the mail to its account, asks a signed-out visitor to sign in, and is
// 404 for a thread the account does not have. Every text of a mail or a request is HTML-escaped.
class Pages {
 public:
  static void Register(Router& router, const Sessions& sessions, const Mailboxes& mailboxes);
};

}  // namespace Mossquill
