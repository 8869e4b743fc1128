#pragma once

#include <cstdint>

#include "DateTime.h"

namespace Mossquill::Core {

// Waiting times between attempts; the callers keep the counts.
class Retry {
 public:
  // The shared back-off: 2 s doubling per attempt, at most 300 s. Attempts of 1 or less give 2 s.
  static Ticks Delay(std::int32_t attempt);
  // Page recovery's ladder: 5 s, 10 s, 20 s, then 60 s.
  static Ticks OfflineDelay(std::int32_t tries);
};

}  // namespace Mossquill::Core
