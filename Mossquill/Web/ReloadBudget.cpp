#include "Web/ReloadBudget.h"

namespace Mossquill {

ReloadBudget::ReloadBudget(std::size_t limit, std::chrono::milliseconds window, Clock clock)
    : limit_(limit), window_(window), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point ReloadBudget::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool ReloadBudget::TryTake() {
  const auto now = Now();
  while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
  if (taken_.size() >= limit_) return false;
  taken_.push_back(now);
  return true;
}

}  // namespace Mossquill
