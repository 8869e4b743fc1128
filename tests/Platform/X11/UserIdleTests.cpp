// The user's idle time on the suite's own X display, from its screen-saver extension.
#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Input/SyntheticInput.h"
#include "Platform/Input/UserIdle.h"
#include "Platform/X11/X11Display.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

TEST(UserIdleTest, GrowsWhileNobodyTypesAndStartsAgainWithAKey) {
  ASSERT_TRUE(X11Display::Active());
  ASSERT_TRUE(PumpUntil([] { return UserIdle::SinceInput() >= 300ms; }, 20s));
  const auto before = UserIdle::SinceInput();

  const KeyInput press[] = {{InputType::Keyboard, 0x10, 0, 0},
                            {InputType::Keyboard, 0x10, 0, KeyEventFlag::KeyUp}};
  ASSERT_EQ(SyntheticInput::Send(2, press, sizeof(KeyInput)), 2u);
  EXPECT_TRUE(PumpUntil([&] { return UserIdle::SinceInput() < before; }, 20s))
      << "the key did not count as input";
}

}  // namespace
}  // namespace Mossquill::Tests
