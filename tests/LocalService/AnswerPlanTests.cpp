#include <gtest/gtest.h>

#include <string>

#include "AnswerPlan.h"

namespace Mossquill {
namespace {

TEST(AnswerPlanTest, HoldsOneCopyOfAnAnswerHoweverOftenItIsPlanned) {
  AnswerPlan plan;
  PlannedAnswer large;
  large.Body = std::string(64 * 1024, 'b');
  PlannedAnswer after;
  after.Status = 503;
  constexpr int Times = 1000;
  plan.Add("/large", large, Times);
  plan.Add("/large", after, 1);

  const auto first = plan.Take("/large");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, large);
  for (int i = 1; i < Times; ++i) {
    const auto next = plan.Take("/large");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->Body.data(), first->Body.data()) << "repeat " << i << " has a body of its own";
  }
  // Each planned use is still given once, in order, and then the path's own answers resume.
  const auto last = plan.Take("/large");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, after);
  EXPECT_FALSE(plan.Take("/large"));
}

}  // namespace
}  // namespace Mossquill
