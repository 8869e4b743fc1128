#pragma once

#include <exception>
#include <utility>

#include "Platform/Runtime/Faults.h"

namespace Mossquill {

// Runs an event handler of the web view so that no error escapes into the engine's code, which raised the
// event: it is recorded as an unexpected error of the UI.
template <typename F>
void Guarded(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    Faults::UnhandledUiError(std::current_exception());
  }
}

}  // namespace Mossquill
