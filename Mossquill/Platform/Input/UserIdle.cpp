#include "Platform/Input/UserIdle.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

std::mutex lock;
UserIdle::Source replacement;

std::chrono::milliseconds FromDisplay() {
  auto* connection = X11Display::Connection();
  const auto root = X11Display::Root();
  if (!connection || root == 0) return std::chrono::milliseconds::zero();
  const auto cookie = xcb_screensaver_query_info(connection, root);
  xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(connection, cookie, nullptr);
  if (!reply) return std::chrono::milliseconds::zero();
  const auto idle = std::chrono::milliseconds(reply->ms_since_user_input);
  std::free(reply);
  return idle;
}

}  // namespace

std::chrono::milliseconds UserIdle::SinceInput() {
  Source source;
  {
    std::lock_guard guard(lock);
    source = replacement;
  }
  return source ? source() : FromDisplay();
}

void UserIdle::UseForTests(Source source) {
  std::lock_guard guard(lock);
  replacement = std::move(source);
}

}  // namespace Mossquill
