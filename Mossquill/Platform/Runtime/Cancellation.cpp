#include "Platform/Runtime/Cancellation.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace Mossquill {

struct CancellationToken::State {
  std::atomic<bool> Requested{false};
  std::mutex Lock;
  EventToken Last = 0;
  std::map<EventToken, std::function<void()>> Actions;  // in the order registered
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
    if (!state_->Requested.load()) {
      state_->Actions.emplace(++state_->Last, std::move(action));
      return state_->Last;
    }
  }
  action();
  return 0;
}

void CancellationToken::Unregister(EventToken token) const {
  if (!state_ || token == 0) return;
  std::lock_guard lock(state_->Lock);
  state_->Actions.erase(token);
}

CancellationSource::CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}

CancellationToken CancellationSource::Token() const {
  return CancellationToken(state_);
}

void CancellationSource::Cancel() {
  std::map<EventToken, std::function<void()>> actions;
  {
    std::lock_guard lock(state_->Lock);
    if (state_->Requested.exchange(true)) return;
    actions.swap(state_->Actions);
  }
  for (const auto& entry : actions) entry.second();
}

bool CancellationSource::IsCancellationRequested() const {
  return state_->Requested.load();
}

}  // namespace Mossquill
