#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace Mossquill {

// How many automatic reloads may happen within a sliding window of time, so that a page whose renderer
// keeps failing is not reloaded for ever.
class ReloadBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t DefaultLimit = 3;
  static constexpr std::chrono::minutes DefaultWindow{5};

  explicit ReloadBudget(std::size_t limit = DefaultLimit, std::chrono::milliseconds window = DefaultWindow,
                        Clock clock = {});

  // Counts one reload and gives true while fewer than the limit were counted within the window before now;
  // otherwise counts nothing and gives false.
  bool TryTake();

  // Test seam: the clock (null: the steady clock).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  std::chrono::steady_clock::time_point Now() const;

  std::size_t limit_;
  std::chrono::milliseconds window_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> taken_;
};

}  // namespace Mossquill
