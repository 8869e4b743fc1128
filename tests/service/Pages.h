#pragma once

#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

// The web application's pages and their static files, served from the program's resources (www/). A
// page's "<!--account-->" mark becomes its account corner for whoever asks: the sign-in form (with the
// Google sign-in's error when the address carries one) or the signed-in user with a sign-out button.
class Pages {
 public:
  static void Register(Router& router, const Sessions& sessions);

 private:
  static void Serve(Exchange& exchange, const char* resource, const Sessions* sessions = nullptr);
};

}  // namespace Mossquill
