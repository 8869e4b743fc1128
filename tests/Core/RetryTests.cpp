#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "Retry.h"

namespace Mossquill::Core {
namespace {

using std::chrono::seconds;

TEST(Retry, DoublesUpToFiveMinutes) {
  struct Case {
    std::int32_t Attempt;
    seconds Delay;
  };
  for (const Case& c :
       {Case{std::numeric_limits<std::int32_t>::min(), seconds(2)}, Case{-5, seconds(2)}, Case{0, seconds(2)},
        Case{1, seconds(2)}, Case{2, seconds(4)}, Case{3, seconds(8)}, Case{4, seconds(16)},
        Case{5, seconds(32)}, Case{6, seconds(64)}, Case{7, seconds(128)}, Case{8, seconds(256)},
        Case{9, seconds(300)}, Case{10, seconds(300)}, Case{1024, seconds(300)}, Case{1025, seconds(300)},
        Case{std::numeric_limits<std::int32_t>::max(), seconds(300)}}) {
    EXPECT_EQ(Retry::Delay(c.Attempt), Ticks(c.Delay)) << c.Attempt;
  }
}

TEST(Retry, ClimbsTheOfflineLadder) {
  struct Case {
    std::int32_t Tries;
    seconds Delay;
  };
  for (const Case& c :
       {Case{std::numeric_limits<std::int32_t>::min(), seconds(5)}, Case{-1, seconds(5)}, Case{0, seconds(5)},
        Case{1, seconds(10)}, Case{2, seconds(20)}, Case{3, seconds(60)}, Case{100, seconds(60)},
        Case{std::numeric_limits<std::int32_t>::max(), seconds(60)}}) {
    EXPECT_EQ(Retry::OfflineDelay(c.Tries), Ticks(c.Delay)) << c.Tries;
  }
}

}  // namespace
}  // namespace Mossquill::Core
