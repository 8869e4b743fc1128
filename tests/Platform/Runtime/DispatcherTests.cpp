/*
 * Tests the dispatcher queue, its timers and the Tasks helpers built on them. Work posted from any
 * thread runs later on the UI thread in order, a shut-down queue refuses work and timers, and
 * failing work or ticks go to the fault recorder while the queue goes on. Timers on a manual clock
 * tick only inside AdvanceTime, and coroutines hop between a worker and the UI thread and pass
 * errors back. Tests that pump the event loop share the one UI queue.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/Support.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

TEST(DispatcherQueue, UiQueueBelongsToTheUiThreadOnly) {
  auto* ui = DispatcherQueue::Ui();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(DispatcherQueue::GetForCurrentThread(), ui);
  EXPECT_TRUE(ui->HasThreadAccess());
  DispatcherQueue* seenThere = ui;
  bool accessThere = true;
  std::thread other([&] {
    seenThere = DispatcherQueue::GetForCurrentThread();
    accessThere = DispatcherQueue::Ui()->HasThreadAccess();
  });
  other.join();
  // A thread other than the UI thread gets no queue of its own and no access to the UI one.
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_FALSE(accessThere);
}

TEST(DispatcherQueue, WorkFromAnyThreadRunsLaterOnTheUiThreadInOrder) {
  auto* ui = DispatcherQueue::Ui();
  std::vector<int> order;
  std::vector<bool> onUi;
  EXPECT_TRUE(ui->TryEnqueue([&] {
    order.push_back(1);
    onUi.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  }));
  std::thread worker([&] {
    ui->TryEnqueue([&] {
      order.push_back(2);
      onUi.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    });
  });
  worker.join();
  // Nothing runs inside TryEnqueue itself, even on the UI thread; the posted work waits for the
  // event loop.
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(Tests::PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(onUi, (std::vector<bool>{true, true}));
}

TEST(DispatcherQueue, ShuttingDownRefusesNewWork) {
  DispatcherQueue queue(QThread::currentThread());
  int ran = 0;
  EXPECT_TRUE(queue.TryEnqueue([&] { ++ran; }));
  queue.ShutDown();
  EXPECT_TRUE(queue.IsShuttingDown());
  EXPECT_FALSE(queue.TryEnqueue([&] { ran += 10; }));
  bool refusedThere = false;
  std::thread worker([&] { refusedThere = !queue.TryEnqueue([&] { ran += 100; }); });
  worker.join();
  EXPECT_TRUE(refusedThere);
  ASSERT_TRUE(Tests::PumpUntil([&] { return ran > 0; }));
  // One more pass gives any refused work its chance to run, so a count of 1 shows it never did.
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);  // accepted work still runs; refused work never does
  // Timers of a queue that shut down do not start.
  auto timer = queue.CreateTimer();
  timer->Start();
  EXPECT_FALSE(timer->IsRunning());
}

// Work still queued when the application goes is let go of while the application can still take what its
// end posts: left to the application's own clean-up, it goes under the lock of the list it posts to, and the
// process never ends.
TEST(DispatcherQueue, WorkQueuedAsTheApplicationEndsLetsTheProcessEnd) {
  QProcess child;
  // The child is this same test program, started with the argument named by
  // EndWithQueuedWorkArgument.
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(Tests::EndWithQueuedWorkArgument)});
  ASSERT_TRUE(child.waitForStarted());
  // The limit only bounds a process that hung.
  const bool ended = child.waitForFinished(60'000);
  if (!ended) child.kill();
  EXPECT_TRUE(ended) << "the process hung as its application object went";
  // A crash or a non-zero exit fails the test as well as a hang does.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(DispatcherQueue, FailingWorkIsRecordedAsAUiErrorAndTheQueueGoesOn) {
  Tests::FaultLog faults;
  auto* ui = DispatcherQueue::Ui();
  bool after = false;
  ui->TryEnqueue([] { throw std::runtime_error("posted work failed"); });
  ui->TryEnqueue([&] { after = true; });
  ASSERT_TRUE(Tests::PumpUntil([&] { return after; }));
  auto recorded = faults.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Name, "unexpected error");
  EXPECT_EQ(recorded[0].Where, std::optional<std::string>("ui"));
  // A failure of UI work leads to exactly one save besides its record.
  EXPECT_EQ(faults.Saves(), 1);
}

// Timers on the manual clock: ticks happen inside AdvanceTime, in the order they fall due.
class ManualTimers : public ::testing::Test {
 protected:
  void SetUp() override { queue_.UseManualTime(true); }
  DispatcherQueue queue_{QThread::currentThread()};
};

TEST_F(ManualTimers, RepeatingAndOneShotTimersFallDueInOrder) {
  std::vector<std::string> ticks;
  auto every30 = queue_.CreateTimer();
  every30->SetInterval(30s);
  every30->OnTick([&] { ticks.push_back("30s"); });
  auto once5 = queue_.CreateTimer();
  once5->SetInterval(5s);
  once5->SetRepeating(false);
  once5->OnTick([&] { ticks.push_back("5s"); });
  every30->Start();
  once5->Start();

  // At 29 s only the one-shot has come due, at 5 s, and it has stopped itself.
  queue_.AdvanceTime(29s);
  EXPECT_EQ(ticks, std::vector<std::string>{"5s"});
  EXPECT_FALSE(once5->IsRunning());
  queue_.AdvanceTime(1s);
  queue_.AdvanceTime(60s);
  // The repeating timer falls due at 30, 60 and 90 s, all within the 61 s advanced after the first
  // 29.
  EXPECT_EQ(ticks, (std::vector<std::string>{"5s", "30s", "30s", "30s"}));
  every30->Stop();
  // Once stopped, the timer ticks no more however far the clock moves.
  queue_.AdvanceTime(120s);
  EXPECT_EQ(ticks.size(), 4u);
}

TEST_F(ManualTimers, RestartingStartsTheIntervalAfreshAndATickMayStopItself) {
  int ticks = 0;
  auto timer = queue_.CreateTimer();
  timer->SetInterval(10s);
  timer->OnTick([&] {
    if (++ticks == 2) timer->Stop();
  });
  timer->Start();
  queue_.AdvanceTime(8s);
  // Starting a running timer again counts its interval from 8 s, so the first tick comes at 18 s
  // rather than 10 s.
  timer->Start();
  queue_.AdvanceTime(8s);
  EXPECT_EQ(ticks, 0);
  // 8 + 8 + 2 = 18 s, exactly one interval after the restart.
  queue_.AdvanceTime(2s);
  EXPECT_EQ(ticks, 1);
  // The second tick, at 28 s, stops the timer from inside its own handler, so 100 more seconds add
  // just that one tick.
  queue_.AdvanceTime(100s);
  EXPECT_EQ(ticks, 2);
}

TEST_F(ManualTimers, FailingTickIsRecordedAndTheTimerGoesOn) {
  Tests::FaultLog faults;
  int ticks = 0;
  auto timer = queue_.CreateTimer();
  timer->SetInterval(1s);
  timer->OnTick([&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  timer->Start();
  queue_.AdvanceTime(3s);
  // Each of the three seconds ticks even though every tick throws, and each throw is recorded.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(faults.Recorded().size(), 3u);
}

TEST(DispatcherQueueTimer, RealTimerTicksOnTheEventLoop) {
  auto timer = DispatcherQueue::Ui()->CreateTimer();
  int ticks = 0;
  // A zero interval with repeating off gives a single tick once the event loop runs, after which
  // the timer reports it is not running.
  timer->SetInterval(0ms);
  timer->SetRepeating(false);
  timer->OnTick([&] { ++ticks; });
  timer->Start();
  EXPECT_TRUE(timer->IsRunning());
  ASSERT_TRUE(Tests::PumpUntil([&] { return ticks == 1; }));
  EXPECT_FALSE(timer->IsRunning());
}

bool OnUiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs its lambda on a worker; the work throws if it ever finds itself on the UI thread.
QCoro::Task<int> Answer() {
  co_return co_await Tasks::RunOnWorker([] {
    if (OnUiThread()) throw std::logic_error("on the UI thread");
    return 42;
  });
}

// Coroutines take their state as parameters: a capturing lambda's captures end with the lambda, before the
// coroutine resumes.
QCoro::Task<void> AskAndNote(std::optional<int>* result, bool* resumedOnUi) {
  *result = co_await Answer();
  *resumedOnUi = OnUiThread();
}

QCoro::Task<void> CatchWorkerError(std::string* caught) {
  try {
    co_await Tasks::RunOnWorker([]() -> void { throw std::runtime_error("worker failed"); });
  } catch (const std::runtime_error& e) {
    *caught = e.what();
  }
}

// Fails after its awaited work, so the error comes out only as the forgotten task ends, with
// nobody to catch it.
QCoro::Task<int> FailUnobserved() {
  co_await Tasks::RunOnWorker([] { return 1; });
  throw std::runtime_error("nobody awaited this");
}

QCoro::Task<void> HopToUi(bool* onUi, std::atomic<bool>* done) {
  // Started on a worker thread, the coroutine continues on the UI thread after this await.
  co_await Tasks::ResumeOnUi();
  *onUi = OnUiThread();
  *done = true;
}

TEST(Tasks, WorkerResultComesBackOnTheUiThread) {
  std::optional<int> result;
  bool resumedOnUi = false;
  Tasks::Forget(AskAndNote(&result, &resumedOnUi));
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 42);
  // The awaiting coroutine resumes on the UI thread after its worker returns.
  EXPECT_TRUE(resumedOnUi);
}

TEST(Tasks, WorkerErrorReachesTheAwaitingCoroutine) {
  std::string caught;
  Tasks::Forget(CatchWorkerError(&caught));
  ASSERT_TRUE(Tests::PumpUntil([&] { return !caught.empty(); }));
  EXPECT_EQ(caught, "worker failed");
}

TEST(Tasks, ForgottenFailureIsRecordedAsAnUnexpectedErrorOfATask) {
  Tests::FaultLog faults;
  Tasks::Forget(FailUnobserved());
  ASSERT_TRUE(Tests::PumpUntil([&] { return !faults.Recorded().empty(); }));
  auto fault = faults.Recorded()[0];
  EXPECT_EQ(fault.Name, "unexpected error");
  EXPECT_EQ(fault.Where, std::optional<std::string>("task"));
  EXPECT_NE(Faults::FullText(fault.Error).find("nobody awaited this"), std::string::npos);
  // Unlike a failure of UI work, the failure of a forgotten task is recorded without a save.
  EXPECT_EQ(faults.Saves(), 0);
}

TEST(Tasks, ResumeOnUiFromAWorker) {
  bool onUi = false;
  std::atomic<bool> done = false;
  // Forget is called on the worker thread, and the worker is joined before the UI half of the
  // coroutine runs.
  std::thread worker([&] { Tasks::Forget(HopToUi(&onUi, &done)); });
  worker.join();
  ASSERT_TRUE(Tests::PumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(onUi);
}

}  // namespace
}  // namespace Mossquill
