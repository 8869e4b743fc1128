#pragma once

#include "Router.h"

namespace Mossquill {

// Pages that the web view tests load: a page that sets cookies, a plain page, and a page framing a page of
// the other local host ("localhost" and "127.0.0.1" count as two sites). Slow and failing answers come from
// the control interface (HangNext, AnswerNext) on these paths.
class WebPages {
 public:
  static void Register(Router& router);
};

}  // namespace Mossquill
