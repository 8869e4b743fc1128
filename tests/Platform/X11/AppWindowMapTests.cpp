// A shown window and a window manager that leaves its map request unanswered, on the suite's own X display.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/X11/X11Display.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// A window manager on a connection of its own that redirects the root's children and maps a window at its
// `answerAt`-th map request, the ones before going unanswered, as openbox now and then lets one go on a busy
// machine. It grants every configure request as asked. It handles what reached it when the test pumps it.
class ForgetfulManager {
 public:
  explicit ForgetfulManager(int answerAt) : connection_(xcb_connect(nullptr, nullptr)), answerAt_(answerAt) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root_,
                                                                            XCB_CW_EVENT_MASK, &mask));
    redirecting_ = error == nullptr;
    std::free(error);
  }
  ~ForgetfulManager() { xcb_disconnect(connection_); }
  ForgetfulManager(const ForgetfulManager&) = delete;
  ForgetfulManager& operator=(const ForgetfulManager&) = delete;

  bool Redirecting() const { return redirecting_; }

  void Pump() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const auto type = event->response_type & ~0x80;
      if (type == XCB_MAP_REQUEST) {
        const auto window = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
        if (++requests_[window] == answerAt_) xcb_map_window(connection_, window);
      } else if (type == XCB_CONFIGURE_REQUEST) {
        Grant(*reinterpret_cast<xcb_configure_request_event_t*>(event));
      }
      std::free(event);
    }
    xcb_flush(connection_);
  }

  int Requests(xcb_window_t window) const {
    const auto found = requests_.find(window);
    return found == requests_.end() ? 0 : found->second;
  }

  bool Viewable(xcb_window_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }

 private:
  void Grant(const xcb_configure_request_event_t& request) {
    // The values follow the mask's bits in order.
    std::vector<std::uint32_t> values;
    const std::uint16_t mask = request.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT);
    if (mask & XCB_CONFIG_WINDOW_X) values.push_back(static_cast<std::uint32_t>(request.x));
    if (mask & XCB_CONFIG_WINDOW_Y) values.push_back(static_cast<std::uint32_t>(request.y));
    if (mask & XCB_CONFIG_WINDOW_WIDTH) values.push_back(request.width);
    if (mask & XCB_CONFIG_WINDOW_HEIGHT) values.push_back(request.height);
    xcb_configure_window(connection_, request.window, mask, values.data());
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  int answerAt_;
  bool redirecting_ = false;
  std::map<xcb_window_t, int> requests_;
};

xcb_window_t NativeOf(const AppWindow& window) {
  return static_cast<xcb_window_t>(WindowTable::WidgetOf(window.Handle())->window()->winId());
}

// The window is asked for once more when the manager let its request go, and only once when it answered.
TEST(AppWindowMapTest, AShownWindowTheManagerLeftUnmappedIsAskedForAgainAndOnlyThen) {
  ASSERT_NE(X11Display::Connection(), nullptr);
  for (const int answerAt : {2, 1}) {
    SCOPED_TRACE(answerAt);
    ForgetfulManager manager(answerAt);
    ASSERT_TRUE(manager.Redirecting()) << "another manager holds the display";
    AppWindow window;
    window.Resize(QSize(320, 200));
    window.Move(QPoint(40, 40));
    window.Show();
    const xcb_window_t native = NativeOf(window);
    ASSERT_TRUE(PumpUntil(
        [&] {
          manager.Pump();
          return manager.Viewable(native);
        },
        30s))
        << "requests: " << manager.Requests(native);
    // Long past the window's own wait for the manager: a window it mapped is not asked for again.
    PumpUntil(
        [&] {
          manager.Pump();
          return false;
        },
        std::chrono::milliseconds(3 * AppWindow::MapWait));
    EXPECT_EQ(manager.Requests(native), answerAt);
  }
}

}  // namespace
}  // namespace Mossquill::Tests
