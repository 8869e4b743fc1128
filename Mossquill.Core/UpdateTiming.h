#pragma once

#include "DateTime.h"

namespace Mossquill::Core {

namespace UpdateTiming {
// How long the user must have left keyboard and mouse alone before a restart into a new build.
inline constexpr Ticks QuietIdle = std::chrono::seconds(600);

// True when a restart would disturb nobody: the panel hidden, nothing busy, the user idle long enough.
bool QuietMoment(bool panelVisible, Ticks idle, bool busy) noexcept;
}  // namespace UpdateTiming

}  // namespace Mossquill::Core
