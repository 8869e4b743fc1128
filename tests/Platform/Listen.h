#pragma once

#include <utility>

#include "Platform/Runtime/Event.h"

namespace Mossquill::Tests {

// A listener for the length of a scope, so one that captures a test's locals never outlives them.
template <typename E, typename F>
Subscription Listen(E& event, F&& listener) {
  return event.Add(std::forward<F>(listener));
}

}  // namespace Mossquill::Tests
