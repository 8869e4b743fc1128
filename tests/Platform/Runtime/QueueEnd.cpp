// The suite run as a program whose application object goes while the UI queue still holds work, and that
// work answers a promise watched on the UI thread as it goes: the dispatcher queue tests wait for its end.
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>
#include <memory>

#include "Platform/Runtime/DispatcherQueue.h"

namespace Mossquill::Tests {

namespace {

// Ends its promise as it is destroyed, as a reply of the network or the web engine does when nobody read it.
struct Answers {
  QPromise<int> Promise;
  Answers() { Promise.start(); }
  ~Answers() { Promise.finish(); }
};

}  // namespace

int EndWithQueuedWork(int argc, char** argv) {
  auto* app = new QCoreApplication(argc, argv);
  auto answers = std::make_shared<Answers>();
  // Outlives the application, as a watcher held by a long-lived component does.
  auto* watcher = new QFutureWatcher<int>();
  watcher->setFuture(answers->Promise.future());
  DispatcherQueue::Ui()->TryEnqueue([answers] { (void)answers; });
  answers.reset();
  // Never run: the application goes with the work still queued.
  delete app;
  return 0;
}

}  // namespace Mossquill::Tests
