#pragma once

#include <chrono>
#include <functional>

namespace Mossquill {

// How long the user has left keyboard and mouse alone, from the X display's screen-saver extension. Zero
// without a display or when the display cannot tell, so nothing counts as idle that is not known to be.
// UI thread (it asks Qt's own connection).
class UserIdle {
 public:
  using Source = std::function<std::chrono::milliseconds()>;

  static std::chrono::milliseconds SinceInput();

  // Test seam: the idle time comes from here instead (null: from the display again).
  static void UseForTests(Source source);
};

}  // namespace Mossquill
