#include "Platform/Runtime/Delay.h"

#include <algorithm>
#include <coroutine>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"

namespace Mossquill {

namespace {

// The longest single run of a queue timer; longer limits run in pieces.
constexpr std::chrono::milliseconds Piece = std::chrono::hours(24);

DispatcherQueue& UiQueue() {
  auto* queue = DispatcherQueue::Ui();
  if (!queue) throw OperationCanceledError("There is no UI queue to time the wait on.");
  return *queue;
}

// Resumes the awaiting coroutine on a later turn of the UI queue once the token is cancelled, never inside
// the call that cancels it.
struct UntilCancelled {
  struct Slot {
    std::coroutine_handle<> Handle;
  };

  CancellationToken Token;
  std::shared_ptr<Slot> Waiting = std::make_shared<Slot>();
  EventToken Registration = 0;

  bool await_ready() const { return Token.IsCancellationRequested(); }
  void await_suspend(std::coroutine_handle<> handle) {
    Waiting->Handle = handle;
    Registration = Token.Register([slot = Waiting] {
      if (auto* queue = DispatcherQueue::Ui()) {
        queue->TryEnqueue([slot] {
          if (auto handle = std::exchange(slot->Handle, {})) handle.resume();
        });
      }
    });
  }
  void await_resume() { Token.Unregister(Registration); }
};

}  // namespace

QCoro::Task<void> Delay(std::chrono::milliseconds wait, CancellationToken cancellation) {
  cancellation.ThrowIfCancellationRequested();
  const TimedCancellation limit(cancellation, wait);
  // Awaited by name: g++ 12 destroys temporaries of a co_await expression twice.
  UntilCancelled cancelled{limit.Token()};
  co_await cancelled;
  if (!limit.TimedOut()) throw OperationCanceledError();
}

TimedCancellation::TimedCancellation(const CancellationToken& parent, std::chrono::milliseconds limit)
    : parent_(parent) {
  parentRegistration_ = parent_.Register([source = source_]() mutable { source.Cancel(); });
  if (source_.IsCancellationRequested()) return;
  timer_ = UiQueue().CreateTimer();
  timer_->SetRepeating(false);
  auto remaining = std::make_shared<std::chrono::milliseconds>(std::max(limit, std::chrono::milliseconds(0)));
  const auto next = [remaining] {
    const auto piece = std::min(*remaining, Piece);
    *remaining -= piece;
    return piece;
  };
  timer_->SetInterval(next());
  DispatcherQueueTimer* timer = timer_.get();
  timer_->OnTick([timer, remaining, next, source = source_, timedOut = timedOut_]() mutable {
    if (remaining->count() > 0) {
      timer->SetInterval(next());
      timer->Start();
      return;
    }
    if (source.IsCancellationRequested()) return;
    *timedOut = true;
    source.Cancel();
  });
  timer_->Start();
}

TimedCancellation::~TimedCancellation() {
  parent_.Unregister(parentRegistration_);
  if (timer_) timer_->Stop();
}

}  // namespace Mossquill
