#include "HeldRequests.h"

#include <algorithm>

namespace Mossquill {

void HeldRequests::Hold(Exchange exchange) {
  held_.push_back(std::move(exchange));
}

int HeldRequests::Release(std::optional<std::string_view> path, const std::function<void(Exchange)>& answer) {
  Prune();
  std::vector<Exchange> released;
  for (auto it = held_.begin(); it != held_.end();) {
    if (!path || it->Request().Path == *path) {
      released.push_back(std::move(*it));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  const int count = int(released.size());
  for (auto& exchange : released) answer(std::move(exchange));
  return count;
}

int HeldRequests::Count() {
  Prune();
  return int(held_.size());
}

void HeldRequests::Prune() {
  std::erase_if(held_, [](const Exchange& e) { return !e.IsOpen(); });
}

}  // namespace Mossquill
