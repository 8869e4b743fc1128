#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class QObject;
class QThread;

namespace Mossquill {

class DispatcherQueueTimer;

// Work posted to one thread's Qt event loop; the UI thread's queue is the one every component uses. Once
// the queue shuts down (the application is about to quit) it refuses new work: TryEnqueue gives false.
class DispatcherQueue {
 public:
  explicit DispatcherQueue(QThread* thread);
  ~DispatcherQueue();
  DispatcherQueue(const DispatcherQueue&) = delete;
  DispatcherQueue& operator=(const DispatcherQueue&) = delete;

  // The UI thread's queue when called on the UI thread, else null.
  static DispatcherQueue* GetForCurrentThread();
  // The UI thread's queue from any thread; null before the application object exists and after it ended.
  static DispatcherQueue* Ui();

  // Runs the work later on the queue's thread. An error escaping the work is recorded as an error of a UI
  // handler and goes no further.
  bool TryEnqueue(std::function<void()> work);
  bool HasThreadAccess() const;
  std::unique_ptr<DispatcherQueueTimer> CreateTimer();

  void ShutDown();
  bool IsShuttingDown() const;

  // Test seam: timers started from now on count time on a clock that only AdvanceTime moves; their ticks run
  // inside AdvanceTime, in the order they fall due.
  void UseManualTime(bool manual);
  bool UsesManualTime() const;
  void AdvanceTime(std::chrono::milliseconds by);

 private:
  friend class DispatcherQueueTimer;
  void Register(DispatcherQueueTimer* timer);
  void Unregister(DispatcherQueueTimer* timer);

  QThread* thread_;
  QObject* context_;
  std::atomic<bool> shuttingDown_{false};
  mutable std::shared_mutex postLock_;  // shutting down waits for posts under way

  std::atomic<bool> manualTime_{false};
  std::chrono::milliseconds manualNow_{0};
  std::uint64_t nextOrder_ = 0;
  std::vector<DispatcherQueueTimer*> manualTimers_;  // UI thread only
};

}  // namespace Mossquill
