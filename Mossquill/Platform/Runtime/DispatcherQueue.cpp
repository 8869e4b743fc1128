#include "Platform/Runtime/DispatcherQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>

#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

namespace {

std::mutex uiLock;
DispatcherQueue* uiQueue = nullptr;
const QCoreApplication* uiApplication = nullptr;

}  // namespace

DispatcherQueue::DispatcherQueue(QThread* thread) : thread_(thread), context_(new QObject()) {
  if (thread_ && context_->thread() != thread_) context_->moveToThread(thread_);
}

DispatcherQueue::~DispatcherQueue() {
  ShutDown();
  for (auto* timer : manualTimers_) timer->running_ = false;
  if (HasThreadAccess()) {
    delete context_;
  } else {
    context_->deleteLater();
  }
}

DispatcherQueue* DispatcherQueue::GetForCurrentThread() {
  auto* queue = Ui();
  return queue && queue->HasThreadAccess() ? queue : nullptr;
}

DispatcherQueue* DispatcherQueue::Ui() {
  std::lock_guard lock(uiLock);
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (uiQueue && uiApplication == app) return uiQueue;
  // A queue of an application that ended stays alive, shut down, for whoever still holds it.
  auto* queue = new DispatcherQueue(app->thread());
  QObject::connect(
      app, &QCoreApplication::aboutToQuit, queue->context_, [queue] { queue->ShutDown(); },
      Qt::DirectConnection);
  // Work still queued is let go of here, while the application's event lists can take what its captures
  // post as they go (a promise answered by its destructor posts to its watcher). Left for the application's
  // own clean-up, it would go under the lock of the very list it posts to, and the process would never end.
  QObject::connect(app, &QObject::destroyed, [queue] {
    queue->ShutDown();
    QCoreApplication::removePostedEvents(queue->context_);
  });
  uiQueue = queue;
  uiApplication = app;
  return queue;
}

bool DispatcherQueue::TryEnqueue(std::function<void()> work) {
  if (!work) return false;
  std::shared_lock lock(postLock_);
  if (shuttingDown_) return false;
  return QMetaObject::invokeMethod(
      context_,
      [work = std::move(work)] {
        try {
          work();
        } catch (...) {
          Faults::UnhandledUiError(std::current_exception());
        }
      },
      Qt::QueuedConnection);
}

bool DispatcherQueue::HasThreadAccess() const {
  return QThread::currentThread() == thread_;
}

std::unique_ptr<DispatcherQueueTimer> DispatcherQueue::CreateTimer() {
  return std::unique_ptr<DispatcherQueueTimer>(new DispatcherQueueTimer(*this));
}

void DispatcherQueue::ShutDown() {
  std::unique_lock lock(postLock_);
  shuttingDown_ = true;
}

bool DispatcherQueue::IsShuttingDown() const {
  return shuttingDown_;
}

void DispatcherQueue::UseManualTime(bool manual) {
  manualTime_ = manual;
}

bool DispatcherQueue::UsesManualTime() const {
  return manualTime_;
}

void DispatcherQueue::AdvanceTime(std::chrono::milliseconds by) {
  auto target = manualNow_ + std::max(by, std::chrono::milliseconds(0));
  for (;;) {
    // Ticks may start, stop or delete timers, so the list is searched afresh for each one.
    DispatcherQueueTimer* next = nullptr;
    for (auto* timer : manualTimers_) {
      if (!timer->running_ || timer->due_ > target) continue;
      if (!next || timer->due_ < next->due_ || (timer->due_ == next->due_ && timer->order_ < next->order_)) {
        next = timer;
      }
    }
    if (!next) break;
    manualNow_ = next->due_;
    if (next->repeating_) {
      next->due_ += std::max(next->interval_, std::chrono::milliseconds(1));
      next->order_ = nextOrder_++;
    } else {
      next->running_ = false;
      Unregister(next);
    }
    next->Fire();
  }
  manualNow_ = target;
}

void DispatcherQueue::Register(DispatcherQueueTimer* timer) {
  if (std::find(manualTimers_.begin(), manualTimers_.end(), timer) == manualTimers_.end()) {
    manualTimers_.push_back(timer);
  }
}

void DispatcherQueue::Unregister(DispatcherQueueTimer* timer) {
  manualTimers_.erase(std::remove(manualTimers_.begin(), manualTimers_.end(), timer), manualTimers_.end());
}

}  // namespace Mossquill
