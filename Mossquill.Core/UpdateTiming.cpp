#include "UpdateTiming.h"

namespace Mossquill::Core::UpdateTiming {

bool QuietMoment(bool panelVisible, Ticks idle, bool busy) noexcept {
  return !panelVisible && !busy && idle >= QuietIdle;
}

}  // namespace Mossquill::Core::UpdateTiming
