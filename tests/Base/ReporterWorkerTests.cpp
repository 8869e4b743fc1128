/*
 * Checks the reporter's worker thread from three sides. Timers started on it fire on that thread,
 * and a cancelled timer never fires. After Stop, the OnStop work has run on the worker and later
 * posts are refused. CallOnUi runs a coroutine on the application's main thread and resumes the
 * calling coroutine back on the worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "Base/ReporterTimers.h"
#include "Base/ReporterWorker.h"
#include "Support.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;
using Kind = ReporterTimers::Kind;

TEST(ReporterWorker, TimersFireOnTheWorkerAndCancelledOnesNever) {
  auto worker = ReporterWorker::Make();
  auto timers = ReporterTimers::OnWorker(worker);
  std::atomic<int> fired{0};
  std::atomic<bool> onWorker{false};
  // Started and cancelled in one turn of the worker, before the zero delay can end.
  ASSERT_TRUE(worker->Post([&] {
    // Had this cancelled timer fired as well, fired would end at 101 rather than 1.
    const auto cancelled = timers->Start(Kind::Send, 0ms, [&] { fired += 100; });
    timers->Cancel(cancelled);
    timers->Start(Kind::RequestLimit, 0ms, [&] {
      onWorker = worker->IsCurrent();
      ++fired;
    });
  }));
  // Waits only for the first firing; WaitIdle then lets any queued work finish, so a stray
  // cancelled timer would still be counted.
  ASSERT_TRUE(PumpUntil([&] { return fired.load() != 0; }));
  worker->WaitIdle();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(onWorker.load());
}

TEST(ReporterWorker, StoppedWorkerRefusesWork) {
  auto worker = ReporterWorker::Make();
  bool last = false;
  // Records from inside the stop work whether it ran on the worker thread.
  worker->OnStop([&] { last = worker->IsCurrent(); });
  ASSERT_TRUE(worker->Post([] {}));
  worker->Stop();
  EXPECT_TRUE(last) << "the last work runs on the worker";
  EXPECT_FALSE(worker->CanRun());
  EXPECT_FALSE(worker->Post([] {}));
}

QCoro::Task<std::optional<std::string>> WhereAmI() {
  // The answer is "ui" only when the coroutine body runs on the thread that owns the
  // QCoreApplication.
  co_return QThread::currentThread() == QCoreApplication::instance()->thread() ? "ui" : "elsewhere";
}

struct Asked {
  std::optional<std::string> Answer;
  bool ResumedOnWorker = false;
  // Atomic because the worker sets it while the test thread polls it.
  std::atomic<bool> Done{false};
};

QCoro::Task<void> Ask(std::shared_ptr<ReporterWorker> worker, Asked* asked) {
  asked->Answer =
      co_await worker->CallOnUi(std::function<QCoro::Task<std::optional<std::string>>()>(&WhereAmI));
  asked->ResumedOnWorker = worker->IsCurrent();
  asked->Done = true;
}

TEST(ReporterWorker, CallOnUiAsksOnTheUiThreadAndGoesOnOnTheWorker) {
  auto worker = ReporterWorker::Make();
  Asked asked;
  ASSERT_TRUE(worker->Post([&] {
    // The task is not awaited; the test learns that it has ended only through asked.Done.
    auto task = Ask(worker, &asked);
    (void)task;
  }));
  ASSERT_TRUE(PumpUntil([&] { return asked.Done.load(); }));
  EXPECT_EQ(asked.Answer, "ui");
  EXPECT_TRUE(asked.ResumedOnWorker);
}

}  // namespace
}  // namespace Mossquill::Tests
