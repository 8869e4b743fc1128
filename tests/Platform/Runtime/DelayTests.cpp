/*
 * Tests Delay and TimedCancellation against the UI dispatcher queue's manual clock: each test
 * starts a wait, moves the clock with Advance, and lets posted resumptions run with Settle before
 * checking. SetUp switches the shared UI queue to manual time and TearDown switches it back, so
 * later tests on the same queue see real time again.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Support/Running.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// Waits on the UI queue's manual clock, so nothing here takes real time.
class DelayTest : public ::testing::Test {
 protected:
  void SetUp() override { queue_->UseManualTime(true); }
  void TearDown() override { queue_->UseManualTime(false); }

  // Lets posted resumptions run.
  static void Settle() {
    // A condition that never holds makes the pump run for the full 20 ms.
    PumpUntil([] { return false; }, 20ms);
  }
  void Advance(std::chrono::milliseconds by) {
    queue_->AdvanceTime(by);
    Settle();
  }

  DispatcherQueue* queue_ = DispatcherQueue::Ui();
};

TEST_F(DelayTest, EndsWhenItsTimeHasPassedAndNotBefore) {
  struct Case {
    const char* Name;
    std::chrono::milliseconds Wait;
  };
  // Each wait is checked one millisecond short of its end and then at its end; for 310s that is
  // 309999 ms and then 310000 ms.
  for (const Case& c : {Case{"two seconds", 2s}, Case{"five minutes ten", 310s}, Case{"three days", 72h}}) {
    SCOPED_TRACE(c.Name);
    auto waiting = Start(Delay(c.Wait));
    Advance(c.Wait - 1ms);
    EXPECT_FALSE(waiting.Done());
    Advance(1ms);
    ASSERT_TRUE(waiting.Done());
    EXPECT_EQ(waiting.ErrorOf<OperationCanceledError>(), "no error");
  }
}

TEST_F(DelayTest, ACancellationEndsTheWaitWithAnError) {
  CancellationSource before;
  before.Cancel();
  // A token that is already cancelled makes the wait fail without any time passing.
  EXPECT_EQ(Start(Delay(2s, before.Token())).ErrorOf<OperationCanceledError>(),
            "The operation was canceled.");

  CancellationSource during;
  auto waiting = Start(Delay(2s, during.Token()));
  Advance(1s);
  during.Cancel();
  EXPECT_EQ(waiting.ErrorOf<OperationCanceledError>(), "The operation was canceled.");
}

TEST_F(DelayTest, ATimedCancellationComesWithItsLimitOrItsParent) {
  CancellationSource parent;
  {
    TimedCancellation limit(parent.Token(), 15s);
    Advance(14s);
    EXPECT_FALSE(limit.Token().IsCancellationRequested());
    Advance(1s);
    EXPECT_TRUE(limit.Token().IsCancellationRequested());
    EXPECT_TRUE(limit.TimedOut());
    EXPECT_FALSE(parent.IsCancellationRequested());
  }
  {
    TimedCancellation limit(parent.Token(), 15s);
    parent.Cancel();
    EXPECT_TRUE(limit.Token().IsCancellationRequested());
    Advance(15s);
    // Once the parent has cancelled, the limit coming due later does not count as a timeout.
    EXPECT_FALSE(limit.TimedOut());
  }
  // An ended one leaves its parent alone and never fires.
  CancellationSource other;
  auto ended = std::make_unique<TimedCancellation>(other.Token(), 1s);
  const auto token = ended->Token();
  ended.reset();
  Advance(2s);
  EXPECT_FALSE(token.IsCancellationRequested());
}

}  // namespace
}  // namespace Mossquill::Tests
