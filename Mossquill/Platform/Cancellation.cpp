#include "Platform/Cancellation.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Mossquill {

struct CancellationToken::State {
  std::atomic<bool> Requested{false};
  std::mutex Lock;
  Event<> Actions;
};

bool CancellationToken::IsCancellationRequested() const {
  return state_ && state_->Requested.load();
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledError();
}

EventToken CancellationToken::Register(std::function<void()> action) const {
  if (!state_) return 0;
  {
    std::lock_guard lock(state_->Lock);
    if (!state_->Requested.load()) return state_->Actions.Add(std::move(action));
  }
  action();
  return 0;
}

void CancellationToken::Unregister(EventToken token) const {
  if (state_ && token != 0) state_->Actions.Remove(token);
}

CancellationSource::CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}

CancellationToken CancellationSource::Token() const {
  return CancellationToken(state_);
}

void CancellationSource::Cancel() {
  {
    std::lock_guard lock(state_->Lock);
    if (state_->Requested.exchange(true)) return;
  }
  state_->Actions.Raise();
}

bool CancellationSource::IsCancellationRequested() const {
  return state_->Requested.load();
}

}  // namespace Mossquill
