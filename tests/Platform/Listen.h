#pragma once

#include <utility>

#include "Platform/Event.h"

namespace Mossquill::Tests {

// A listener for the length of a scope, so one that captures a test's locals never outlives them.
template <typename E>
struct Listening {
  Listening(E& event, EventToken token) : Event(event), Token(token) {}
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening() { Event.Remove(Token); }

  E& Event;
  EventToken Token;
};

template <typename E, typename F>
Listening<E> Listen(E& event, F&& listener) {
  return {event, event.Add(std::forward<F>(listener))};
}

}  // namespace Mossquill::Tests
