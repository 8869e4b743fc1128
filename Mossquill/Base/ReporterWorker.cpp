#include "Base/ReporterWorker.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "Platform/Runtime/DispatcherQueue.h"

namespace Mossquill {

ReporterWorker::ReporterWorker() : thread_(new QThread), context_(new QObject) {
  thread_->setObjectName(QStringLiteral("Mossquill reports"));
  context_->moveToThread(thread_);
}

std::shared_ptr<ReporterWorker> ReporterWorker::Make() {
  return std::shared_ptr<ReporterWorker>(new ReporterWorker());
}

ReporterWorker::~ReporterWorker() {
  Stop();
  QObject::disconnect(quit_);
  // The thread has ended (or never ran), so its objects may go from here.
  delete context_;
  delete thread_;
}

bool ReporterWorker::CanRun() const {
  std::lock_guard lock(lock_);
  return !stopped_ && (started_ || QCoreApplication::instance() != nullptr);
}

bool ReporterWorker::Post(std::function<void()> work) {
  std::lock_guard lock(lock_);
  if (stopped_) return false;
  if (!started_) {
    // A thread's event loop needs the application object.
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    thread_->start();
    started_ = true;
    // Queued to no thread of ours: the signal comes on the application's thread, which may wait for this one.
    quit_ = QObject::connect(app, &QCoreApplication::aboutToQuit, [weak = weak_from_this()] {
      if (auto worker = weak.lock()) worker->Stop();
    });
  }
  QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
  return true;
}

bool ReporterWorker::PostToUi(std::function<void()> work) {
  auto* queue = DispatcherQueue::Ui();
  return queue && queue->TryEnqueue(std::move(work));
}

bool ReporterWorker::IsCurrent() const {
  return QThread::currentThread() == thread_;
}

void ReporterWorker::OnStop(std::function<void()> last) {
  std::lock_guard lock(lock_);
  last_ = std::move(last);
}

void ReporterWorker::Stop() {
  std::function<void()> last;
  bool started = false;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    started = started_;
    last = std::move(last_);
  }
  if (!started) {
    if (last) last();
    return;
  }
  // Work posted before the stop runs first, then the last work, then the thread ends. Its objects go on
  // their own thread, while timers can still be stopped there.
  QMetaObject::invokeMethod(
      context_,
      [this, last = std::move(last)] {
        if (last) last();
        qDeleteAll(context_->children());
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

void ReporterWorker::WaitIdle() {
  {
    std::lock_guard lock(lock_);
    if (!started_ || stopped_) return;
  }
  if (IsCurrent()) return;
  QMetaObject::invokeMethod(
      context_, [] {}, Qt::BlockingQueuedConnection);
}

}  // namespace Mossquill
