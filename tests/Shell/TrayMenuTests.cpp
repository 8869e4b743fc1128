/*
 * Tests TrayMenu::Open over a MessageWindow and an AppModel whose action slots record their names
 * in ran_. PopupMenus::SetChooser stands in for the user: the chooser keeps the menu as shown and
 * returns a command id, with 0 meaning dismissal. Tests check the items built from notification
 * permission, network state and the shortcut's key name; that the chosen command is reported
 * before its slot runs; and that the count of open menus returns to its earlier value, even when a
 * slot throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Platform/Windowing/PopupMenus.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"
#include "Shell/TrayMenu.h"
#include "Support.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

using Item = PopupMenus::Item;

// Short names let the expected Item lists read as tables.
constexpr std::uint32_t Plain = MenuFlag::Plain, Grayed = MenuFlag::Grayed, Separator = MenuFlag::Separator,
                        Default = MenuFlag::Default;

// The menu over its own window and model, whose action slots count their calls.
class TrayMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& actions = model_.Actions();
    actions.ShowPanel = [this] { ran_.push_back("ShowPanel"); };
    actions.NewMessage = [this] { ran_.push_back("NewMessage"); };
    actions.TurnOnNotifications = [this] { ran_.push_back("TurnOnNotifications"); };
    actions.ShowSettings = [this] { ran_.push_back("ShowSettings"); };
    actions.ShowAbout = [this] { ran_.push_back("ShowAbout"); };
    actions.Quit = [this] { ran_.push_back("Quit"); };
    actions.TogglePanel = [this] { ran_.push_back("TogglePanel"); };
  }
  // The chooser captures locals of OpenAndChoose by reference, so it is cleared before any later
  // menu could call it after that frame has gone.
  void TearDown() override { PopupMenus::SetChooser(nullptr); }

  // Opens the menu; the user takes `choice` (0: dismisses it). Gives the menu as it was shown.
  std::optional<PopupMenus::Shown> OpenAndChoose(std::uintptr_t choice) {
    // Open runs the chooser within this call; shown stays nullopt if no menu appeared, which the
    // tests assert against.
    std::optional<PopupMenus::Shown> shown;
    PopupMenus::SetChooser([&](const PopupMenus::Shown& menu) {
      shown = menu;
      return choice;
    });
    TrayMenu::Open(window_, 120, 700, model_);
    return shown;
  }

  MessageWindow window_;
  AppModel model_;
  std::vector<std::string> ran_;
};

TEST_F(TrayMenuTest, ItemsFollowNotificationsAndTheNetwork) {
  const Item open{Default, 1, u"Open Mossquill\tWin+Ctrl+I"};
  const Item newMessage{Plain, 2, u"New message"};
  const Item separator{Separator, 0, u""};
  const Item turnOn{Plain, 3, u"Turn on notifications\u2026"};
  const Item offline{Grayed, 0, u"You're offline"};
  const Item settings{Plain, 4, u"Settings"};
  const Item about{Plain, 5, u"About Mossquill"};
  const Item quit{Plain, 6, u"Quit Mossquill"};
  struct Case {
    const char* Name;
    NotificationPermission Permission;
    bool Online;
    std::vector<Item> Items;
  };
  // The turn-on item appears unless permission is Allowed, and the grayed offline line, with id 0,
  // only when offline; each added item sits in the middle group between the separators.
  const Case cases[] = {
      {"allowed, online",
       NotificationPermission::Allowed,
       true,
       {open, newMessage, separator, settings, about, separator, quit}},
      {"not asked, offline",
       NotificationPermission::NotAsked,
       false,
       {open, newMessage, separator, turnOn, offline, separator, settings, about, separator, quit}},
      {"allowed, offline",
       NotificationPermission::Allowed,
       false,
       {open, newMessage, separator, offline, separator, settings, about, separator, quit}},
      {"denied, online",
       NotificationPermission::Denied,
       true,
       {open, newMessage, separator, turnOn, separator, settings, about, separator, quit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    model_.SetNotificationPermission(c.Permission);
    model_.SetOnline(c.Online);
    auto shown = OpenAndChoose(0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Items, c.Items);
    EXPECT_EQ(shown->Flags, 0x122u);
    EXPECT_EQ(shown->X, 120);
    EXPECT_EQ(shown->Y, 700);
    EXPECT_EQ(shown->Owner, window_.Handle());
  }
}

TEST_F(TrayMenuTest, OpenShowsTheShortcutAsTheLayoutNamesIt) {
  model_.SetKeyName([](std::int32_t key) -> std::optional<std::string> {
    // Only key 192 has a name here; the UTF-8 "Ö" must reach the item text as the single UTF-16
    // character.
    return key == 192 ? std::optional<std::string>("Ö") : std::nullopt;
  });
  model_.SetShortcut(Core::Shortcut{192, Core::Modifiers::Win | Core::Modifiers::Alt});
  auto shown = OpenAndChoose(0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Items[0].Text, u"Open Mossquill\tWin+Alt+\u00D6");
}

TEST_F(TrayMenuTest, TheChosenCommandIsReportedThenRun) {
  struct Case {
    std::uintptr_t Id;
    std::string Item;
    std::string Slot;
  };
  const Case cases[] = {
      {1, "Open", "ShowPanel"},
      {2, "NewMessage", "NewMessage"},
      {3, "TurnOnNotifications", "TurnOnNotifications"},
      {4, "Settings", "ShowSettings"},
      {5, "About", "ShowAbout"},
      {6, "Quit", "Quit"},
  };
  // NotAsked keeps the turn-on item, id 3, in the menu so every id in the table can be chosen.
  model_.SetNotificationPermission(NotificationPermission::NotAsked);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Item);
    Tests::Reports reports;
    ran_.clear();
    // The slot runs after the report is written.
    std::size_t reportedBeforeSlot = 0;
    // The fixture's Quit slot is kept and put back after each case, because the wrapper captures
    // this iteration's reports and counter.
    auto slot = model_.Actions().Quit;
    model_.Actions().Quit = [&] {
      reportedBeforeSlot = reports.Named("tray menu").size();
      ran_.push_back("Quit");
    };
    auto menusBefore = PopupMenus::Open();
    // Cleared so the wait below finds only the message 0 sent after this menu.
    WindowTable::ClearDefaultHandled();
    OpenAndChoose(c.Id);
    EXPECT_EQ(ran_, std::vector<std::string>{c.Slot});
    auto events = reports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Name, "tray menu");
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Step);
    EXPECT_EQ(Tests::Prop(events[0], "item"), c.Item);
    if (c.Slot == "Quit") {
      // The Quit wrapper saw one "tray menu" event already written, so the report comes before the
      // slot.
      EXPECT_EQ(reportedBeforeSlot, 1u);
    }
    EXPECT_EQ(PopupMenus::Open(), menusBefore);
    // The empty message follows the menu, so the next click opens it again.
    ASSERT_TRUE(Tests::PumpUntil([&] {
      auto handled = WindowTable::DefaultHandled();
      return std::find(handled.begin(), handled.end(), WindowTable::Handled{window_.Handle(), 0}) !=
             handled.end();
    }));
    model_.Actions().Quit = slot;
  }
}

TEST_F(TrayMenuTest, DismissingRecordsAndRunsNothing) {
  Tests::Reports reports;
  auto menusBefore = PopupMenus::Open();
  ASSERT_TRUE(OpenAndChoose(0));
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(reports.Events().empty());
  EXPECT_EQ(PopupMenus::Open(), menusBefore);

  // The offline line cannot be chosen.
  model_.SetOnline(false);
  // The offline line's id is 0, the same value as a dismissal, so choosing it must run nothing.
  ASSERT_TRUE(OpenAndChoose(0));
  EXPECT_TRUE(ran_.empty());
  model_.SetOnline(true);
}

TEST_F(TrayMenuTest, AFailingCommandStillDestroysTheMenu) {
  model_.Actions().ShowAbout = [] { throw std::runtime_error("about broke"); };
  auto menusBefore = PopupMenus::Open();
  // The slot's exception passes out of Open, yet the open-menu count is back to its earlier value,
  // so the menu is destroyed during unwinding too.
  EXPECT_THROW(OpenAndChoose(5), std::runtime_error);
  EXPECT_EQ(PopupMenus::Open(), menusBefore);
}

}  // namespace
}  // namespace Mossquill
