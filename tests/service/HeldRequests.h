#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Exchange.h"

namespace Mossquill {

// Requests accepted and left unanswered on purpose, until a test releases them.
class HeldRequests {
 public:
  void Hold(Exchange exchange);
  // Hands every held request (of one path, or all) to answer and returns how many there were; requests
  // whose client has gone are dropped silently.
  int Release(std::optional<std::string_view> path, const std::function<void(Exchange)>& answer);
  int Count();

 private:
  void Prune();
  std::vector<Exchange> held_;
};

}  // namespace Mossquill
