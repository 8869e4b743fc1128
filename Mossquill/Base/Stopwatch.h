#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace Mossquill {

// A monotonic stopwatch. The clock it reads can be replaced, so timing rules are tested without waiting.
class Stopwatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Not running; null reads the steady clock.
  explicit Stopwatch(Clock clock = nullptr);

  // Starts again from zero.
  void Restart();
  bool IsRunning() const { return started_.has_value(); }
  // Whole units, truncated; zero while not running.
  std::chrono::milliseconds Elapsed() const;

 private:
  std::chrono::steady_clock::time_point Now() const;

  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace Mossquill
