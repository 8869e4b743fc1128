#pragma once

#include <exception>
#include <utility>

#include "Platform/Runtime/Faults.h"

namespace Mossquill {

// The one guard at the markup boundary: a view's slot runs its work through it, so no error goes back into
// the markup engine. An error is recorded as an unexpected error of the UI, and a slot that answers gives
// its fallback. UI thread.
class SlotGuard {
 public:
  template <typename Work>
  static void Run(Work&& work) noexcept {
    try {
      std::forward<Work>(work)();
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
    }
  }

  template <typename Result, typename Work>
  static Result Answer(Work&& work, Result fallback) noexcept {
    try {
      return std::forward<Work>(work)();
    } catch (...) {
      Faults::UnhandledUiError(std::current_exception());
      return fallback;
    }
  }
};

}  // namespace Mossquill
