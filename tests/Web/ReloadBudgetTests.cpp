#include <gtest/gtest.h>

#include "Web/ReloadBudget.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudgetTest, ThreeReloadsWithinFiveMinutes) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  ReloadBudget budget;
  budget.SetClock([&] { return now; });
  EXPECT_TRUE(budget.TryTake());
  now += 1min;
  EXPECT_TRUE(budget.TryTake());
  now += 1min;
  EXPECT_TRUE(budget.TryTake());
  now += 2min + 59s;
  EXPECT_FALSE(budget.TryTake()) << "three within the last five minutes";
  EXPECT_FALSE(budget.TryTake()) << "a refusal is not counted, and does not help either";
  now += 1s;
  EXPECT_TRUE(budget.TryTake()) << "the first has left the window";
  EXPECT_FALSE(budget.TryTake());
  now += 10min;
  EXPECT_TRUE(budget.TryTake());
  EXPECT_TRUE(budget.TryTake());
  EXPECT_TRUE(budget.TryTake());
  EXPECT_FALSE(budget.TryTake());
}

}  // namespace
}  // namespace Mossquill
