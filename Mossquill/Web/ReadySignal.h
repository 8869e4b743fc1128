#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include <qcorotask.h>

namespace Mossquill {

class DispatcherQueue;

// A one-shot completion that coroutines of the queue's thread wait on. Completing it resumes the waiters
// later, through the queue, never inside Complete.
class ReadySignal {
 public:
  explicit ReadySignal(DispatcherQueue& queue);
  ~ReadySignal();
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;

  // The first call completes it; later calls do nothing.
  void Complete();
  bool IsComplete() const { return complete_; }

  // True once it is complete, false when the limit passed first (timed on the queue's timers). On the
  // queue's thread. A wait not yet resumed when the signal is destroyed never ends, even one it already
  // ended.
  QCoro::Task<bool> WaitAsync(std::chrono::milliseconds limit);

 private:
  struct Waiter;
  struct Awaiter;

  DispatcherQueue& queue_;
  bool complete_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace Mossquill
