#pragma once

#include "Router.h"

namespace Mossquill {

// The web application's pages and their static files, served from the program's resources (www/).
class Pages {
 public:
  static void Register(Router& router);

 private:
  static void Serve(Exchange& exchange, const char* resource);
};

}  // namespace Mossquill
