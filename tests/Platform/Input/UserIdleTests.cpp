#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Input/UserIdle.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// The suite runs off screen: without a display nobody counts as idle, so nothing waits for the user.
TEST(UserIdleTest, WithoutADisplayNobodyIsIdleAndTheSeamReplacesTheDisplay) {
  EXPECT_EQ(UserIdle::SinceInput(), 0ms);
  UserIdle::UseForTests([] { return 11min; });
  EXPECT_EQ(UserIdle::SinceInput(), 11min);
  UserIdle::UseForTests(nullptr);
  EXPECT_EQ(UserIdle::SinceInput(), 0ms);
}

}  // namespace
}  // namespace Mossquill::Tests
