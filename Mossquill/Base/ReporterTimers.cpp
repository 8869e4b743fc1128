#include "Base/ReporterTimers.h"

#include <QTimer>
#include <atomic>
#include <map>

#include "Base/ReporterWorker.h"

namespace Mossquill {

namespace {

// Single-shot QTimers owned by the worker's context. Starting and cancelling both go through the worker's
// queue, so a cancel always finds the timer its start made (or the timer already gone).
class WorkerTimers : public ReporterTimers, public std::enable_shared_from_this<WorkerTimers> {
 public:
  explicit WorkerTimers(std::shared_ptr<ReporterWorker> worker) : worker_(std::move(worker)) {}

  Id Start(Kind, std::chrono::milliseconds delay, std::function<void()> due) override {
    const Id id = next_++;
    worker_->Post([self = weak_from_this(), id, delay, due = std::move(due)]() mutable {
      auto timers = self.lock();
      if (!timers) return;
      auto* timer = new QTimer(timers->worker_->Context());
      timer->setSingleShot(true);
      timer->setTimerType(Qt::CoarseTimer);
      QObject::connect(timer, &QTimer::timeout, timer, [self, id, due = std::move(due)] {
        if (auto owner = self.lock()) owner->Forget(id);
        due();
      });
      timers->live_[id] = timer;
      timer->start(delay);
    });
    return id;
  }

  void Cancel(Id id) override {
    worker_->Post([self = weak_from_this(), id] {
      if (auto timers = self.lock()) timers->Forget(id);
    });
  }

 private:
  // On the worker thread.
  void Forget(Id id) {
    auto found = live_.find(id);
    if (found == live_.end()) return;
    QTimer* timer = found->second;
    live_.erase(found);
    timer->stop();
    timer->deleteLater();
  }

  std::shared_ptr<ReporterWorker> worker_;
  std::atomic<Id> next_{1};
  std::map<Id, QTimer*> live_;  // worker thread only
};

}  // namespace

std::shared_ptr<ReporterTimers> ReporterTimers::OnWorker(std::shared_ptr<ReporterWorker> worker) {
  return std::make_shared<WorkerTimers>(std::move(worker));
}

}  // namespace Mossquill
