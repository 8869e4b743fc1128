#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Support.h"
#include "Web/ReadySignal.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> Wait(ReadySignal& signal, std::chrono::milliseconds limit, std::optional<bool>& out) {
  out = co_await signal.WaitAsync(limit);
}

class ReadySignalTest : public ::testing::Test {
 protected:
  void SetUp() override { queue.UseManualTime(true); }
  void TearDown() override { queue.UseManualTime(false); }
  DispatcherQueue& queue = *DispatcherQueue::Ui();
};

TEST_F(ReadySignalTest, CompletingResumesEveryWaiterLaterNotInside) {
  ReadySignal signal(queue);
  std::optional<bool> first, second;
  auto a = Wait(signal, 30s, first);
  auto b = Wait(signal, 30s, second);
  signal.Complete();
  EXPECT_FALSE(first.has_value()) << "resumed through the queue, not inside Complete";
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ(first, true);
  EXPECT_EQ(second, true);

  std::optional<bool> late;
  auto c = Wait(signal, 30s, late);
  EXPECT_EQ(late, true) << "a complete signal does not wait";
  signal.Complete();
}

TEST_F(ReadySignalTest, TheLimitEndsTheWaitWithFalse) {
  ReadySignal signal(queue);
  std::optional<bool> result;
  auto task = Wait(signal, 30s, result);
  queue.AdvanceTime(29s);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  queue.AdvanceTime(1s);
  ASSERT_TRUE(Tests::WaitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  // Completing later resumes nothing twice.
  signal.Complete();
  QCoreApplication::processEvents();
  EXPECT_EQ(result, false);
}

TEST_F(ReadySignalTest, AWaitOnASignalThatIsGoneNeverEnds) {
  std::optional<bool> result;
  QCoro::Task<void> task;
  {
    ReadySignal signal(queue);
    task = Wait(signal, 30s, result);
  }
  queue.AdvanceTime(1min);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
}

// A wait the signal ended resumes later through the queue; when the signal goes first, so did what the wait
// would resume into, and the wait never ends.
TEST_F(ReadySignalTest, AWaitEndedJustBeforeTheSignalGoesNeverEnds) {
  for (const bool byLimit : {false, true}) {
    SCOPED_TRACE(byLimit ? "limit passed" : "completed");
    auto signal = std::make_unique<ReadySignal>(queue);
    std::optional<bool> first, second, control;
    auto a = Wait(*signal, 30s, first);
    auto b = Wait(*signal, 30s, second);
    if (byLimit) {
      queue.AdvanceTime(30s);
    } else {
      signal->Complete();
    }
    signal.reset();
    // A signal that stays, ended the same way after them: once its wait is over, theirs would be too.
    ReadySignal stays(queue);
    auto c = Wait(stays, 30s, control);
    if (byLimit) {
      queue.AdvanceTime(30s);
    } else {
      stays.Complete();
    }
    ASSERT_TRUE(Tests::WaitUntil([&] { return control.has_value(); }));
    EXPECT_EQ(control, !byLimit);
    EXPECT_FALSE(first.has_value());
    EXPECT_FALSE(second.has_value());
  }
}

}  // namespace
}  // namespace Mossquill
