/*
 * Exercises the Win32 windowing layer: class registration, window creation, posted, sent and
 * broadcast messages, registered message numbers and module handles. Each fixture test registers a
 * class named after the running test and makes a popup tool window whose procedure records every
 * call in `received_` before acting on the message. Checks of the last error first clear it with
 * `Native::SetLastError(0)`, so only a code set by the call under test can match. Posted messages
 * show up only once the Qt event loop is driven, by `Tests::PumpUntil` or `processEvents`.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Support.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {
namespace {

// The test class's own messages: one its procedure fails on, one it answers with wParam + 1, and one it
// leaves to the default procedure.
constexpr std::uint32_t Fails = WindowMessage::User, Answers = WindowMessage::User + 1,
                        Unhandled = WindowMessage::User + 2;

// One entry per call of the fixture's procedure, in call order, so tests can check both the
// arguments and the order of delivery.
struct Received {
  WindowHandle Window;
  std::uint32_t Message;
  WParam W;
  LParam L;
};

// A message window of its own class, recording what its procedure receives.
class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the class after the test keeps each test's class distinct, e.g.
    // `UnknownClassMakesNoWindow` gives `Mossquill.Tests.UnknownClassMakesNoWindow`.
    auto name = QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    className_ = u"Mossquill.Tests." + name.toStdU16String();
    WindowClass windowClass;
    windowClass.ClassName = className_.c_str();
    windowClass.Instance = Win32::GetModuleHandleW(nullptr);
    // The procedure captures `this`, so `received_` must outlive the window; `TearDown` destroys
    // the window before unregistering the class.
    windowClass.Procedure = [this](WindowHandle window, std::uint32_t message, WParam w,
                                   LParam l) -> LResult {
      // The call is recorded before any throw, so a failing message still counts toward the two
      // entries the failing-procedure test waits for.
      received_.push_back({window, message, w, l});
      if (message == Fails) throw std::runtime_error("listener failed");
      // For `Answers` with wParam 41 the result is 42; `Unhandled` gets whatever `DefWindowProcW`
      // returns.
      return message == Answers ? static_cast<LResult>(w + 1) : Win32::DefWindowProcW(window, message, w, l);
    };
    ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
    window_ = Win32::CreateWindowExW(WindowExStyle::ToolWindow, className_.c_str(), u"Mossquill",
                                     WindowStyleFlag::Popup, 0, 0, 0, 0, WindowHandle{}, MenuHandle{},
                                     windowClass.Instance, nullptr);
    ASSERT_NE(window_, WindowHandle{});
  }
  void TearDown() override {
    // The gone-window test sets `window_` to a null handle after destroying it, so the handle is
    // not destroyed a second time here.
    Win32::DestroyWindow(window_);
    WindowTable::UnregisterClass(className_);
  }

  std::u16string className_;
  WindowHandle window_{};
  std::vector<Received> received_;
};

TEST_F(MessageWindowTest, SecondRegistrationOfAClassFailsWith1410) {
  WindowClass again;
  again.ClassName = className_.c_str();
  again.Procedure = [](WindowHandle, std::uint32_t, WParam, LParam) -> LResult { return 0; };
  Native::SetLastError(0);
  EXPECT_EQ(Win32::RegisterClassExW(again), 0);
  EXPECT_EQ(Native::GetLastError(), 1410u);

  // Class names ignore case, as the system's do.
  auto upper = className_;
  // ASCII-only uppercasing: 'a' (0x61) minus 32 gives 'A' (0x41); the dots and any other
  // characters stay as they are.
  for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  again.ClassName = upper.c_str();
  Native::SetLastError(0);
  EXPECT_EQ(Win32::RegisterClassExW(again), 0);
  EXPECT_EQ(Native::GetLastError(), 1410u);

  // A window of an existing class is still made.
  auto second = Win32::CreateWindowExW(0, upper.c_str(), u"Mossquill", 0, 0, 0, 0, 0, WindowHandle{},
                                       MenuHandle{}, ModuleHandle{}, nullptr);
  // The duplicate registrations failed, but the fixture's class still exists, so a second,
  // distinct window of it can be made, even with a null module handle.
  EXPECT_NE(second, WindowHandle{});
  EXPECT_NE(second, window_);
  Win32::DestroyWindow(second);
}

TEST_F(MessageWindowTest, UnknownClassMakesNoWindow) {
  Native::SetLastError(0);
  auto window = Win32::CreateWindowExW(0, u"Mossquill.NoSuchClass", u"x", 0, 0, 0, 0, 0, WindowHandle{},
                                       MenuHandle{}, ModuleHandle{}, nullptr);
  EXPECT_EQ(window, WindowHandle{});
  EXPECT_EQ(Native::GetLastError(), 1407u);
}

TEST_F(MessageWindowTest, PostedMessagesArriveLaterInOrderOnTheEventLoop) {
  EXPECT_TRUE(Win32::PostMessageW(window_, WindowMessage::HotKey, 1, 0));
  EXPECT_TRUE(Win32::PostMessageW(window_, WindowMessage::TrayCallback, 0x04B0FFFB, 0x0400));
  // Nothing has been pumped yet, so an empty record shows that posting only queues the message.
  EXPECT_TRUE(received_.empty());  // posting never runs the procedure at once
  // `PumpUntil` drives the event loop until both posts are recorded; a false result means they
  // never arrived.
  ASSERT_TRUE(Tests::PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[0].Message, WindowMessage::HotKey);
  EXPECT_EQ(received_[0].W, 1u);
  EXPECT_EQ(received_[1].Message, WindowMessage::TrayCallback);
  EXPECT_EQ(received_[1].W, 0x04B0FFFBu);
  EXPECT_EQ(received_[1].L, 0x0400);
  EXPECT_EQ(received_[1].Window, window_);
}

TEST_F(MessageWindowTest, SendGivesTheProceduresResult) {
  // `Send` returns the procedure's result directly: 41 comes back as 42, the default procedure
  // gives 0, and an unknown handle gives `std::nullopt`.
  EXPECT_EQ(WindowTable::Send(window_, Answers, 41, 0), std::optional<LResult>(42));
  EXPECT_EQ(WindowTable::Send(window_, Unhandled, 41, 0), std::optional<LResult>(0));  // DefWindowProcW
  EXPECT_EQ(WindowTable::Send(WindowHandle{0x5555}, Answers, 1, 0), std::nullopt);
}

TEST_F(MessageWindowTest, MessagesForAGoneWindowAreRefusedOrDropped) {
  // The post before destruction is already queued; it must be dropped rather than delivered to the
  // destroyed window.
  EXPECT_TRUE(Win32::PostMessageW(window_, WindowMessage::HotKey, 7, 0));
  ASSERT_TRUE(Win32::DestroyWindow(window_));
  auto gone = window_;
  window_ = WindowHandle{};
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::PostMessageW(gone, WindowMessage::HotKey, 8, 0));
  EXPECT_EQ(Native::GetLastError(), 1400u);
  // Processing events, flushing deferred deletes and processing again gives any queued or deferred
  // delivery its chance before the record is checked.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_TRUE(received_.empty());
}

TEST_F(MessageWindowTest, BroadcastReachesEveryMessageWindowOnce) {
  auto taskbar = Win32::RegisterWindowMessageW(WindowMessage::TaskbarCreatedName);
  // Other message windows may exist, so only at least one recipient is required, yet this window
  // must be reached exactly once and without any pumping.
  EXPECT_GE(WindowTable::Broadcast(taskbar, 0, 0), 1);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].Message, taskbar);
}

TEST_F(MessageWindowTest, FailingProcedureIsRecordedAndTheWindowGoesOn) {
  Tests::FaultLog faults;
  // The throwing message must be recorded as a single fault with its text intact, and the
  // `Answers` message posted after it must still reach the procedure.
  EXPECT_TRUE(Win32::PostMessageW(window_, Fails, 0, 0));
  EXPECT_TRUE(Win32::PostMessageW(window_, Answers, 1, 0));
  ASSERT_TRUE(Tests::PumpUntil([&] { return received_.size() == 2; }));
  auto recorded = faults.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Name, "unexpected error");
  EXPECT_EQ(recorded[0].Where, std::optional<std::string>("ui"));
  EXPECT_NE(Faults::FullText(recorded[0].Error).find("listener failed"), std::string::npos);
}

// Registered numbers fall in 0xC000–0xFFFF, are stable for a name regardless of case, differ
// between names, and are 0 for a null or empty name.
TEST(RegisteredMessages, SameNameSameNumberFrom0xC000) {
  auto first = Win32::RegisterWindowMessageW(u"Mossquill.Tests.First");
  auto second = Win32::RegisterWindowMessageW(u"Mossquill.Tests.Second");
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(first, 0xFFFFu);
  EXPECT_NE(first, second);
  EXPECT_EQ(Win32::RegisterWindowMessageW(u"Mossquill.Tests.First"), first);
  EXPECT_EQ(Win32::RegisterWindowMessageW(u"MOSSQUILL.TESTS.FIRST"), first);
  Native::SetLastError(0);
  EXPECT_EQ(Win32::RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(Win32::RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(Native::GetLastError(), 87u);
}

// Only the running program is found, by a null name or by its own file name; any other module
// gives a null handle and sets the last error.
TEST(ModuleHandles, OwnProgramOnly) {
  auto own = Win32::GetModuleHandleW(nullptr);
  EXPECT_NE(own, ModuleHandle{});
  auto name = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdU16String();
  EXPECT_EQ(Win32::GetModuleHandleW(name.c_str()), own);
  Native::SetLastError(0);
  EXPECT_EQ(Win32::GetModuleHandleW(u"user32.dll"), ModuleHandle{});
  EXPECT_EQ(Native::GetLastError(), 126u);
}

}  // namespace
}  // namespace Mossquill
