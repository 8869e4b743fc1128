// A shown window and a window manager that leaves its map requests unanswered, on the suite's own X display.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/LogSink.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/X11/X11Display.h"
#include "Support/XServer.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

void Sync(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A window manager on a connection of its own that redirects the root's children and does not reparent them.
// It maps a window at its `answerAt`-th map request and at every later one, the ones before going unanswered,
// as openbox now and then lets one go on a busy machine; one made with Never answers none. A window it maps
// gets WM_STATE. One made with Iconifies then puts the window away at once, as the user's minimising does:
// WM_STATE says iconic, the window is unmapped and stays a child of the root, and a later map request brings
// it back. It grants every configure request as asked. It handles what reached it when the test pumps it.
class ForgetfulManager {
 public:
  static constexpr int Never = 0;
  enum class Then { Leaves, Iconifies };

  explicit ForgetfulManager(int answerAt, Then then = Then::Leaves)
      : connection_(view_.Connection()), answerAt_(answerAt), then_(then) {
    root_ = view_.Root();
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
    redirecting_ = error == nullptr;
    std::free(error);
    wmState_ = view_.Atom("WM_STATE");
  }

  bool Redirecting() const { return redirecting_; }

  // Handles every event of the requests the server carried out before the call, and returns once the server
  // has carried out the manager's answers too, so that whatever looks next sees them.
  void Pump() {
    Sync(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const auto type = event->response_type & ~0x80;
      if (type == XCB_MAP_REQUEST) {
        const auto window = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
        if (++requests_[window] >= answerAt_ && answerAt_ != Never) Map(window);
      } else if (type == XCB_CONFIGURE_REQUEST) {
        Grant(*reinterpret_cast<xcb_configure_request_event_t*>(event));
      }
      std::free(event);
    }
    Sync(connection_);
  }

  int Requests(xcb_window_t window) const {
    const auto found = requests_.find(window);
    return found == requests_.end() ? 0 : found->second;
  }

  // Whether the manager took the window in: mapped it, and iconified it when it does.
  bool TookIn(xcb_window_t window) const {
    return Requests(window) >= answerAt_ && answerAt_ != Never &&
           (then_ == Then::Leaves || iconified_.contains(window));
  }

  bool Viewable(xcb_window_t window) { return view_.Viewable(window); }

 private:
  void Map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    SetState(window, ServerView::NormalState);
    if (then_ != Then::Iconifies || !iconified_.insert(window).second) return;
    SetState(window, ServerView::IconicState);
    xcb_unmap_window(connection_, window);
  }

  void SetState(xcb_window_t window, std::uint32_t state) {
    const std::uint32_t values[] = {state, XCB_WINDOW_NONE};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState_, wmState_, 32, 2, values);
  }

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

  // The manager's own connection (and so not copyable).
  ServerView view_;
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t wmState_ = XCB_ATOM_NONE;
  int answerAt_;
  Then then_;
  bool redirecting_ = false;
  std::map<xcb_window_t, int> requests_;
  std::set<xcb_window_t> iconified_;
};

xcb_window_t NativeOf(const AppWindow& window) {
  return static_cast<xcb_window_t>(WindowTable::WidgetOf(window.Handle())->window()->winId());
}

// The window's waits run on the UI queue's manual clock, which the test moves on in steps shorter than any
// wait, letting the manager answer between them; the platform's warnings are kept.
class AppWindowMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(X11Display::Connection(), nullptr);
    queue_ = DispatcherQueue::Ui();
    queue_->UseManualTime(true);
    LogSink::Set([this](std::string_view level, std::string_view text) {
      if (level != "warn") return;
      std::lock_guard lock(lock_);
      warnings_.emplace_back(text);
    });
  }

  void TearDown() override {
    LogSink::Set(nullptr);
    queue_->UseManualTime(false);
  }

  static void Place(AppWindow& window) {
    window.Resize(QSize(320, 200));
    window.Move(QPoint(40, 40));
  }

  // The server has handled what the program asked for, and the manager has answered it.
  static void Settle(ForgetfulManager& manager) {
    Sync(X11Display::Connection());
    manager.Pump();
    QCoreApplication::processEvents();
  }

  // Moves the clock on by `span`, or until `until` holds; false when it never held.
  bool Elapse(
      ForgetfulManager& manager, std::chrono::milliseconds span,
      const std::function<bool()>& until = [] { return false; }) {
    Settle(manager);
    for (auto passed = 0ms; !until(); passed += Step) {
      if (passed >= span) return false;
      queue_->AdvanceTime(Step);
      Settle(manager);
    }
    return true;
  }

  // Where nobody answers, the clock moves on in one leap.
  void Leap(ForgetfulManager& manager, std::chrono::milliseconds span) {
    queue_->AdvanceTime(span);
    Settle(manager);
  }

  int WarningsNaming(xcb_window_t window) {
    const std::string name = "0x" + QString::number(window, 16).toStdString();
    std::lock_guard lock(lock_);
    int count = 0;
    for (const std::string& warning : warnings_) count += warning.find(name) != std::string::npos ? 1 : 0;
    return count;
  }

  static constexpr std::chrono::milliseconds Step = AppWindow::MapWait / 4;
  DispatcherQueue* queue_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> warnings_;
};

// The window is asked for again while the manager let its requests go, and no more once it took the window
// in: mapped it, or mapped it and the user iconified it (which a request would undo) before the window's
// first check or between its requests.
TEST_F(AppWindowMapTest, AShownWindowIsAskedForAgainUntilTheManagerTookItIn) {
  using Then = ForgetfulManager::Then;
  const struct {
    const char* name;
    int answerAt;
    Then then;
  } cases[] = {
      {"answers the first request", 1, Then::Leaves},
      {"lets the first go", 2, Then::Leaves},
      {"lets three go", 4, Then::Leaves},
      {"answers the first, iconified before the check", 1, Then::Iconifies},
      {"lets the first go, iconified between the requests", 2, Then::Iconifies},
  };
  for (const auto& manner : cases) {
    SCOPED_TRACE(manner.name);
    ForgetfulManager manager(manner.answerAt, manner.then);
    ASSERT_TRUE(manager.Redirecting()) << "another manager holds the display";
    AppWindow window;
    Place(window);
    window.Show();
    const xcb_window_t native = NativeOf(window);
    ASSERT_TRUE(Elapse(manager, 2 * AppWindow::MapWaitLimit, [&] { return manager.TookIn(native); }))
        << "requests: " << manager.Requests(native);
    // Long past the window's last wait.
    Elapse(manager, 4 * AppWindow::MapWaitLimit);
    EXPECT_EQ(manager.Requests(native), manner.answerAt);
    EXPECT_EQ(manager.Viewable(native), manner.then == Then::Leaves);
    EXPECT_EQ(WarningsNaming(native), 0);
  }
}

// A manager that never answers: the window asks until its last wait, says once that it gives up, and asks no
// more however long it stays shown.
TEST_F(AppWindowMapTest, AWindowNobodyTakesInGivesUpAfterTheLastWaitSayingSoOnce) {
  ForgetfulManager manager(ForgetfulManager::Never);
  ASSERT_TRUE(manager.Redirecting()) << "another manager holds the display";
  AppWindow window;
  Place(window);
  window.Show();
  const xcb_window_t native = NativeOf(window);
  ASSERT_TRUE(Elapse(manager, 8 * AppWindow::MapWaitLimit, [&] { return WarningsNaming(native) > 0; }))
      << "requests: " << manager.Requests(native);
  const int asked = manager.Requests(native);
  EXPECT_GT(asked, 2);
  Leap(manager, 1h);
  EXPECT_EQ(manager.Requests(native), asked);
  EXPECT_EQ(WarningsNaming(native), 1);
}

// A window the program hid is not asked for: hidden before the first check, or while the requests go on.
TEST_F(AppWindowMapTest, AHiddenWindowIsNotAskedFor) {
  const struct {
    const char* name;
    int hiddenAt;  // the manager's count of requests when the program hides the window
  } cases[] = {
      {"hidden before the check", 1},
      {"hidden while the requests go on", 3},
  };
  for (const auto& hiding : cases) {
    SCOPED_TRACE(hiding.name);
    ForgetfulManager manager(ForgetfulManager::Never);
    ASSERT_TRUE(manager.Redirecting()) << "another manager holds the display";
    AppWindow window;
    Place(window);
    window.Show();
    const xcb_window_t native = NativeOf(window);
    ASSERT_TRUE(Elapse(manager, 2 * AppWindow::MapWaitLimit,
                       [&] { return manager.Requests(native) >= hiding.hiddenAt; }));
    ASSERT_EQ(manager.Requests(native), hiding.hiddenAt);
    window.Hide();
    Leap(manager, 1h);
    EXPECT_EQ(manager.Requests(native), hiding.hiddenAt);
    EXPECT_EQ(WarningsNaming(native), 0);
  }
}

}  // namespace
}  // namespace Mossquill::Tests
