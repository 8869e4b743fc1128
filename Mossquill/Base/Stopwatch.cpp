/*
 * Measures monotonic time since the last Restart, reading the injected clock when one is given.
 */
#include "Base/Stopwatch.h"

namespace Mossquill {

Stopwatch::Stopwatch(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point Stopwatch::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void Stopwatch::Restart() {
  started_ = Now();
}

std::chrono::milliseconds Stopwatch::Elapsed() const {
  if (!started_) return std::chrono::milliseconds::zero();
  // Truncates toward zero: 1999 µs gives 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - *started_);
}

}  // namespace Mossquill
