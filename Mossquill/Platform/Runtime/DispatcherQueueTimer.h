#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace Mossquill {

class DispatcherQueue;

// A timer whose ticks run on its queue's thread. Made by DispatcherQueue::CreateTimer, used on that thread.
class DispatcherQueueTimer {
 public:
  ~DispatcherQueueTimer();
  DispatcherQueueTimer(const DispatcherQueueTimer&) = delete;
  DispatcherQueueTimer& operator=(const DispatcherQueueTimer&) = delete;

  std::chrono::milliseconds Interval() const { return interval_; }
  void SetInterval(std::chrono::milliseconds interval);  // applies from the next Start
  void SetRepeating(bool repeating);
  bool IsRunning() const { return running_; }

  // Starting a running timer starts its interval afresh.
  void Start();
  void Stop();

  // The tick handler; an error escaping it is recorded and the timer goes on.
  void OnTick(std::function<void()> handler);

 private:
  friend class DispatcherQueue;
  explicit DispatcherQueueTimer(DispatcherQueue& queue);
  void Fire();

  DispatcherQueue& queue_;
  std::unique_ptr<QTimer> timer_;
  std::function<void()> handler_;
  std::chrono::milliseconds interval_{0};
  bool repeating_ = true;
  bool running_ = false;
  bool manual_ = false;
  std::chrono::milliseconds due_{0};  // on the manual clock
  std::uint64_t order_ = 0;
};

}  // namespace Mossquill
