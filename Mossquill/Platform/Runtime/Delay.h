#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QCoroTask>
#include "Platform/Runtime/Cancellation.h"

namespace Mossquill {

class DispatcherQueueTimer;

// Waits on the UI queue's timers, so a test's manual time moves it. Raises OperationCanceledError when the
// cancellation comes first. Started and resumed on the UI thread; waits of any length (the queue's timers
// take at most a day at a time). A wait never ends once the UI queue has shut down.
QCoro::Task<void> Delay(std::chrono::milliseconds wait, CancellationToken cancellation = {});

// A cancellation that comes with the parent's or when the limit runs out, whichever is first, timed on the
// UI queue's timers. Made and ended on the UI thread; ending it stops the timer and leaves the parent alone.
class TimedCancellation {
 public:
  TimedCancellation(const CancellationToken& parent, std::chrono::milliseconds limit);
  ~TimedCancellation();
  TimedCancellation(const TimedCancellation&) = delete;
  TimedCancellation& operator=(const TimedCancellation&) = delete;

  CancellationToken Token() const { return source_.Token(); }
  // The limit ran out (and the parent had not cancelled before).
  bool TimedOut() const { return *timedOut_; }

 private:
  CancellationSource source_;
  CancellationToken parent_;
  EventToken parentRegistration_ = 0;
  std::shared_ptr<bool> timedOut_ = std::make_shared<bool>(false);
  std::unique_ptr<DispatcherQueueTimer> timer_;
};

}  // namespace Mossquill
