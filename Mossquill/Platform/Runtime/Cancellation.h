#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Errors.h"
#include "Platform/Runtime/Event.h"

namespace Mossquill {

// Work that stopped because its owner asked it to, or because a time limit ran out.
class OperationCanceledError : public Core::Error {
 public:
  explicit OperationCanceledError(const std::string& message = "The operation was canceled.")
      : Error(message) {}
};

// The reading side of a request to stop work under way. A default token is never cancelled. Copies share
// one request; its identity tells whether two tokens come from the same source. Any thread.
class CancellationToken {
 public:
  CancellationToken() = default;

  bool IsCancellationRequested() const;
  // Raises OperationCanceledError when cancellation was requested.
  void ThrowIfCancellationRequested() const;
  // Runs `action` once, on the thread that cancels, when cancellation is requested; at once on this thread
  // when it already was. Hand the result to Unregister to take the action back.
  EventToken Register(std::function<void()> action) const;
  void Unregister(EventToken token) const;

  bool SameSource(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  friend class CancellationSource;
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The owner's side: makes tokens and requests cancellation once; later requests do nothing.
class CancellationSource {
 public:
  CancellationSource();

  CancellationToken Token() const;
  void Cancel();
  bool IsCancellationRequested() const;

 private:
  std::shared_ptr<CancellationToken::State> state_;
};

}  // namespace Mossquill
