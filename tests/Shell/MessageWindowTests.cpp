#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowTable.h"
#include "Shell/MessageWindow.h"
#include "Support.h"

namespace Mossquill {
namespace {

// A message window whose events write what they were given into one list.
class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowTable::ClearDefaultHandled();
    window_ = std::make_unique<MessageWindow>();
    listening_.push_back(
        window_->HotKey.Add([this](std::int32_t id) { seen_.push_back("hotkey " + std::to_string(id)); }));
    listening_.push_back(window_->Tray.Add([this](std::int32_t code, std::int32_t x, std::int32_t y) {
      seen_.push_back("tray " + std::to_string(code) + " " + std::to_string(x) + " " + std::to_string(y));
    }));
    listening_.push_back(window_->TaskbarRestarted.Add([this] { seen_.push_back("taskbar"); }));
    listening_.push_back(window_->SettingsChanged.Add([this] { seen_.push_back("settings"); }));
  }

  bool WentToDefault(WindowHandle window, std::uint32_t message) const {
    auto handled = WindowTable::DefaultHandled();
    return std::find(handled.begin(), handled.end(), WindowTable::Handled{window, message}) != handled.end();
  }

  std::unique_ptr<MessageWindow> window_;
  std::vector<std::string> seen_;
  std::vector<Subscription> listening_;
};

TEST_F(MessageWindowTest, IsAHiddenToolWindowOfItsOwnClass) {
  ASSERT_NE(window_->Handle(), WindowHandle{});
  auto facts = WindowTable::Find(window_->Handle());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->ClassName, u"Mossquill.Messages");
  EXPECT_EQ(facts->Title, u"Mossquill");
  EXPECT_EQ(facts->ExStyle, 0x80u);
  EXPECT_EQ(facts->Style, 0x80000000u);
  EXPECT_NE(MessageWindow::TaskbarCreatedMessage(), 0u);
  EXPECT_EQ(MessageWindow::TaskbarCreatedMessage(), Win32::RegisterWindowMessageW(u"TaskbarCreated"));
}

TEST_F(MessageWindowTest, RoutesEachMessageToItsEventOrTheDefaultProcedure) {
  struct Case {
    const char* Name;
    std::uint32_t Message;
    WParam W;
    LParam L;
    std::string Event;  // empty: none
    bool Default;
  };
  const Case cases[] = {
      // Only the low 32 bits of wParam are the hotkey's id.
      {"hotkey", 0x0312, static_cast<WParam>(0xFFFFFFFF00000007ull), 0x00490008, "hotkey 7", false},
      {"tray point", 0x8001, 0x04B0FFFB, 0x00010400, "tray 1024 -5 1200", false},
      {"tray menu", 0x8001, 0x80007FFF, 0x0001007B, "tray 123 32767 -32768", false},
      {"taskbar", MessageWindow::TaskbarCreatedMessage(), 0, 0, "taskbar", false},
      {"setting change", 0x001A, 0, 0, "settings", true},
      {"mouse move", 0x0200, 0, 0, "", true},
      {"null", 0x0000, 0, 0, "", true},
      {"command", 0x0111, 6, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    seen_.clear();
    WindowTable::ClearDefaultHandled();
    EXPECT_EQ(WindowTable::Send(window_->Handle(), c.Message, c.W, c.L), std::optional<LResult>(0));
    EXPECT_EQ(seen_, c.Event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Event});
    EXPECT_EQ(WentToDefault(window_->Handle(), c.Message), c.Default);
  }
}

TEST_F(MessageWindowTest, PostedMessagesArriveThroughTheEventLoop) {
  EXPECT_TRUE(Win32::PostMessageW(window_->Handle(), 0x8001, 0x04B0FFFB, 0x00010400));
  EXPECT_TRUE(Win32::PostMessageW(window_->Handle(), 0x0312, 1, 0));
  EXPECT_TRUE(seen_.empty());
  ASSERT_TRUE(Tests::PumpUntil([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_, (std::vector<std::string>{"tray 1024 -5 1200", "hotkey 1"}));
}

TEST_F(MessageWindowTest, BroadcastTaskbarCreatedRaisesTaskbarRestartedOncePerBroadcast) {
  WindowTable::Broadcast(MessageWindow::TaskbarCreatedMessage(), 0, 0);
  WindowTable::Broadcast(MessageWindow::TaskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "taskbar"), 2);
}

TEST_F(MessageWindowTest, ASecondWindowTakesOverAndTheFirstGetsOnlyTheDefault) {
  // The class exists already: the second window is made all the same.
  MessageWindow second;
  std::vector<std::int32_t> secondIds;
  const auto secondListening = second.HotKey.Add([&](std::int32_t id) { secondIds.push_back(id); });
  ASSERT_NE(second.Handle(), window_->Handle());

  WindowTable::ClearDefaultHandled();
  WindowTable::Send(window_->Handle(), 0x0312, 3, 0);
  WindowTable::Send(second.Handle(), 0x0312, 4, 0);
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(WentToDefault(window_->Handle(), 0x0312));
  EXPECT_EQ(secondIds, std::vector<std::int32_t>{4});
}

TEST_F(MessageWindowTest, AFailingListenerIsReportedAndTheWindowGoesOn) {
  Tests::Reports reports;
  auto failing = window_->HotKey.Add([](std::int32_t id) {
    if (id == 5) throw std::runtime_error("listener broke");
  });
  WindowTable::ClearDefaultHandled();
  EXPECT_EQ(WindowTable::Send(window_->Handle(), 0x0312, 5, 0), std::optional<LResult>(0));
  EXPECT_TRUE(WentToDefault(window_->Handle(), 0x0312));

  auto failed = reports.Named("message failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, Core::ReportLevel::Error);
  EXPECT_EQ(Tests::Prop(failed[0], "message"), "786");
  ASSERT_TRUE(failed[0].Error);
  EXPECT_EQ(failed[0].Error->Message, "listener broke");

  // A failing setting-change listener: reported with its own number, still handled by default.
  const auto failingSettings = window_->SettingsChanged.Add([] { throw std::logic_error("settings broke"); });
  WindowTable::ClearDefaultHandled();
  WindowTable::Send(window_->Handle(), 0x001A, 0, 0);
  EXPECT_TRUE(WentToDefault(window_->Handle(), 0x001A));
  failed = reports.Named("message failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(Tests::Prop(failed[1], "message"), "26");

  // Later messages are routed as before.
  failing.Reset();
  seen_.clear();
  WindowTable::Send(window_->Handle(), 0x0312, 6, 0);
  EXPECT_EQ(seen_, std::vector<std::string>{"hotkey 6"});
}

TEST(MessageWindowErrors, ClassAndWindowFailuresRaiseWin32Errors) {
  struct Case {
    bool Class;
    std::uint32_t Code;
    const char* Message;
  };
  const Case cases[] = {
      {true, 8, "The message window's class wasn't registered."},
      {false, 1406, "The message window wasn't made."},
  };
  for (const auto& c : cases) {
    if (c.Class)
      WindowTable::RefuseClasses(c.Code);
    else
      WindowTable::RefuseWindows(c.Code);
    try {
      MessageWindow window;
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const Win32Error& error) {
      EXPECT_EQ(error.Code(), static_cast<std::int32_t>(c.Code));
      EXPECT_STREQ(error.what(), c.Message);
    }
    WindowTable::RefuseClasses(std::nullopt);
    WindowTable::RefuseWindows(std::nullopt);
  }
  // An existing class (1410) is no failure.
  MessageWindow first;
  MessageWindow second;
  EXPECT_NE(second.Handle(), WindowHandle{});
}

}  // namespace
}  // namespace Mossquill
