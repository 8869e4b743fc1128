/*
 * Runs one timer either on a precise Qt timer or on the queue's manual clock, chosen at each
 * Start. On the manual path the timer only records when it falls due, and the queue's AdvanceTime
 * picks the due timers and calls Fire. Both paths end in Fire, which runs the handler and sends
 * its errors to Faults.
 */
#include "Platform/Runtime/DispatcherQueueTimer.h"

#include <QTimer>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

DispatcherQueueTimer::DispatcherQueueTimer(DispatcherQueue& queue) : queue_(queue), timer_(new QTimer()) {
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Fire(); });
}

DispatcherQueueTimer::~DispatcherQueueTimer() {
  handler_ = nullptr;
  // Stop also takes the timer off the queue's manual list, so AdvanceTime never reaches a
  // destroyed timer.
  Stop();
}

void DispatcherQueueTimer::SetInterval(std::chrono::milliseconds interval) {
  interval_ = std::max(interval, std::chrono::milliseconds(0));
}

void DispatcherQueueTimer::SetRepeating(bool repeating) {
  repeating_ = repeating;
}

void DispatcherQueueTimer::Start() {
  // Stopping first takes the timer off the manual list and halts the Qt timer, so a restart is
  // never counted twice.
  Stop();
  if (queue_.IsShuttingDown()) return;
  running_ = true;
  manual_ = queue_.UsesManualTime();
  if (manual_) {
    // For example, with the manual clock at 500 ms and a 200 ms interval, the timer falls due at
    // 700; order_ ranks timers due at the same moment by start order.
    due_ = queue_.manualNow_ + interval_;
    order_ = queue_.nextOrder_++;
    queue_.Register(this);
    return;
  }
  timer_->setSingleShot(!repeating_);
  timer_->start(interval_);
}

void DispatcherQueueTimer::Stop() {
  running_ = false;
  if (manual_) queue_.Unregister(this);
  timer_->stop();
}

void DispatcherQueueTimer::OnTick(std::function<void()> handler) {
  handler_ = std::move(handler);
}

void DispatcherQueueTimer::Fire() {
  // A one-shot Qt timer stops by itself, so its running_ is cleared here; on the manual path
  // AdvanceTime has already cleared it.
  if (!manual_ && !repeating_) running_ = false;
  if (queue_.IsShuttingDown()) {
    Stop();
    return;
  }
  // The handler may delete this timer; nothing of it is touched afterwards.
  auto handler = handler_;
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    Faults::UnhandledUiError(std::current_exception());
  }
}

}  // namespace Mossquill
