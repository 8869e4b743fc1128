#include "Retry.h"

#include <algorithm>
#include <cmath>

namespace Mossquill::Core {

Ticks Retry::Delay(std::int32_t attempt) {
  constexpr double CapSeconds = 300.0;
  // pow of a large exponent is infinity, which the cap absorbs before any conversion.
  const double seconds = std::min(std::pow(2.0, std::max(attempt, 1)), CapSeconds);
  return Ticks(static_cast<std::int64_t>(seconds * static_cast<double>(Ticks::period::den)));
}

Ticks Retry::OfflineDelay(std::int32_t tries) {
  using std::chrono::seconds;
  if (tries <= 0) return seconds(5);
  if (tries == 1) return seconds(10);
  if (tries == 2) return seconds(20);
  return seconds(60);
}

}  // namespace Mossquill::Core
