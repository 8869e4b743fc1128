#include "Web/ReadySignal.h"

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"

namespace Mossquill {

struct ReadySignal::Waiter {
  std::coroutine_handle<> Handle;
  std::unique_ptr<DispatcherQueueTimer> Timer;
  bool Resumed = false;
  bool Ready = false;

  // Resumes the coroutine once, with the outcome.
  void Resume(bool ready) {
    if (Resumed || !Handle) return;
    Resumed = true;
    Ready = ready;
    if (Timer) Timer->Stop();
    Handle.resume();
  }
};

// Holds no share of the waiter: g++ 12 destroys an aggregate temporary of a co_await twice, which would
// give up one share too many. The waiting coroutine keeps the waiter alive.
struct ReadySignal::Awaiter {
  Waiter* State;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    State->Handle = handle;
    State->Timer->Start();
  }
  bool await_resume() const noexcept { return State->Ready; }
};

ReadySignal::ReadySignal(DispatcherQueue& queue) : queue_(queue) {}

ReadySignal::~ReadySignal() {
  // Waiters of a signal that is gone are never resumed, those it already ended included: what they would
  // resume into is gone too.
  for (auto& waiter : waiters_) {
    waiter->Handle = nullptr;
    waiter->Timer->Stop();
  }
}

void ReadySignal::Complete() {
  if (complete_) return;
  complete_ = true;
  // Listed until the signal ends, so that its end still reaches a resumption already queued.
  for (auto& waiter : waiters_) {
    if (waiter->Resumed) continue;
    waiter->Timer->Stop();
    queue_.TryEnqueue([waiter] { waiter->Resume(true); });
  }
}

QCoro::Task<bool> ReadySignal::WaitAsync(std::chrono::milliseconds limit) {
  if (complete_) co_return true;
  std::erase_if(waiters_, [](const auto& waiter) { return waiter->Resumed; });
  auto waiter = std::make_shared<Waiter>();
  waiter->Timer = queue_.CreateTimer();
  waiter->Timer->SetRepeating(false);
  waiter->Timer->SetInterval(limit);
  // Resumed through the queue, so that the timer is never destroyed inside its own tick.
  std::weak_ptr<Waiter> weak = waiter;
  DispatcherQueue* queue = &queue_;
  waiter->Timer->OnTick([weak, queue] {
    if (auto state = weak.lock()) queue->TryEnqueue([state] { state->Resume(false); });
  });
  waiters_.push_back(waiter);
  // The wait resumes only while the signal lives, but nothing of the signal is touched after it.
  co_return co_await Awaiter{waiter.get()};
}

}  // namespace Mossquill
