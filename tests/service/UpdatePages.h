#pragma once

#include "Router.h"

namespace Mossquill {

// The update feed and packages, which tests make at run time (a feed signed with a key of their own, a zip
// they build) and leave here:
//   PUT /updates/<name>             keeps the body under the name (204)
//   GET /updates/<name>             the kept body ("application/json" for a ".json" name, else
//                                   "application/zip"); 404 without one
//     ?stallAfter=N                 declares the whole length but sends only the first N bytes, then nothing
//     ?pieces=N&gapMs=M             sends the body in N pieces, M ms apart
//   GET /windows/latest.json        the body kept as "latest.json", the feed at its own path
class UpdatePages {
 public:
  static void Register(Router& router);
};

}  // namespace Mossquill
