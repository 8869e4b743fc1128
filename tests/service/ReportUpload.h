#pragma once

#include "Router.h"

namespace Mossquill {

// The report upload: takes a batch that is a JSON object with an "events" array, refuses anything else
// with 400 and bodies over MaxBytes with 413, as the real service does.
class ReportUpload {
 public:
  static constexpr std::size_t MaxBytes = 4 * 1024 * 1024;  // above any batch of 50 events
  static void Register(Router& router);

 private:
  static void Take(Exchange exchange);
};

}  // namespace Mossquill
