#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"
#include "Shell/ShortcutController.h"
#include "Support.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

using Core::Modifiers;
using Core::Shortcut;

constexpr std::uint32_t Win = HotKeyModifier::Win, Ctrl = HotKeyModifier::Control;
const Shortcut WinCtrlI = Shortcut::Standard;
const Shortcut WinCtrlK{75, Modifiers::Win | Modifiers::Ctrl};
const Shortcut WinCtrlJ{74, Modifiers::Win | Modifiers::Ctrl};

// A controller over its own message window and model, with settings and log in a fresh folder.
class ShortcutControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "data");
    Settings::UseFolder(folder_ / "data");
    Log::UseFolder(folder_ / "logs");
    ASSERT_TRUE(KeyboardLayouts::Select("us"));
    window_ = std::make_unique<MessageWindow>();
    controller_ = std::make_unique<ShortcutController>(*window_, model_);
    pressing_ = controller_->Pressed.Add([this] { ++pressed_; });
  }
  void TearDown() override {
    controller_.reset();
    window_.reset();
    HotKeyTable::ClearElsewhere();
    HotKeyTable::RefuseWith(std::nullopt);
    KeyboardLayouts::SelectDefault();
    Settings::UseFolder({});
    Log::UseFolder({});
  }

  // The registration of the controller's hotkey, when there is one.
  std::optional<HotKeyTable::Registration> Registered() const {
    for (const auto& r : HotKeyTable::Registered()) {
      if (r.Window == window_->Handle() && r.Id == 1) return r;
    }
    return std::nullopt;
  }
  std::vector<std::string> Logged() const { return Tests::LogLines(folder_ / "logs"); }

  Tests::TempFolder folder_;
  AppModel model_;
  std::unique_ptr<MessageWindow> window_;
  std::unique_ptr<ShortcutController> controller_;
  Subscription pressing_;
  int pressed_ = 0;
};

TEST_F(ShortcutControllerTest, StartRegistersTheStoredShortcutOrTheStandardOne) {
  struct Case {
    std::optional<std::string> Stored;
    Shortcut Expected;
  };
  const Case cases[] = {
      {std::nullopt, WinCtrlI},
      {"10:75", WinCtrlK},
      {"junk", WinCtrlI},
      {"16:73", WinCtrlI},  // modifier bits out of range
      {"0:124", Shortcut{124, Modifiers::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored.value_or("(none)"));
    Tests::Reports reports;
    Settings::Set("shortcut", c.Stored);
    controller_->Start();
    EXPECT_TRUE(controller_->Working());
    EXPECT_EQ(controller_->Current(), c.Expected);
    EXPECT_EQ(model_.Shortcut(), c.Expected);
    EXPECT_EQ(model_.ShortcutTaken(), std::nullopt);
    auto registered = Registered();
    ASSERT_TRUE(registered);
    EXPECT_EQ(*registered, (HotKeyTable::Registration{window_->Handle(), 1,
                                                      static_cast<std::uint32_t>(c.Expected.Modifiers),
                                                      static_cast<std::uint32_t>(c.Expected.Key), true}));
    EXPECT_TRUE(reports.Events().empty());
    controller_->Unregister();
  }
}

TEST_F(ShortcutControllerTest, AShortcutHeldElsewhereAtStartIsReportedOnceAndKeptAsChosen) {
  struct Case {
    std::optional<std::string> Stored;
    std::optional<std::uint32_t> Refusal;  // nothing: held by another program
    std::string Taken;
    std::string Shown;
    std::string Standard;
    std::string Logged;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Another app is using Win+Ctrl+I.", "Win+Ctrl+I", "True",
       "warn shortcut Win+Ctrl+I not registered: 1409"},
      {"3:186", 5, "Windows didn't take Ctrl+Alt+; (error 5).", "Ctrl+Alt+Key 186", "False",
       "warn shortcut Ctrl+Alt+; not registered: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Taken);
    Tests::Reports reports;
    Settings::Set("shortcut", c.Stored);
    auto shortcut = Shortcut::FromStorage(c.Stored).value_or(WinCtrlI);
    if (c.Refusal) {
      HotKeyTable::RefuseWith(c.Refusal);
    } else {
      HotKeyTable::HoldElsewhere(static_cast<std::uint32_t>(shortcut.Modifiers), shortcut.Key);
    }
    controller_->Start();
    EXPECT_FALSE(controller_->Working());
    EXPECT_EQ(controller_->Current(), Shortcut{});
    EXPECT_EQ(model_.Shortcut(), shortcut);
    EXPECT_EQ(model_.ShortcutTaken(), c.Taken);
    EXPECT_FALSE(Registered());

    auto events = reports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Name, "shortcut taken");
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Warn);
    EXPECT_FALSE(events[0].Error);
    EXPECT_EQ(Tests::Prop(events[0], "shortcut"), c.Shown);
    EXPECT_EQ(Tests::Prop(events[0], "standard"), c.Standard);
    auto logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), c.Logged), logged.end())
        << ::testing::PrintToString(logged);
    HotKeyTable::ClearElsewhere();
    HotKeyTable::RefuseWith(std::nullopt);
  }
}

TEST_F(ShortcutControllerTest, OnlyItsOwnHotKeyRaisesPressed) {
  controller_->Start();
  EXPECT_TRUE(HotKeyTable::Press(Win | Ctrl, 'I'));
  ASSERT_TRUE(Tests::PumpUntil([&] { return pressed_ == 1; }));
  WindowTable::Send(window_->Handle(), WindowMessage::HotKey, 99, 0);
  WindowTable::Send(window_->Handle(), WindowMessage::HotKey, 1, 0);
  EXPECT_EQ(pressed_, 2);
  // A key held down repeats, and the hotkey takes no repeats.
  EXPECT_FALSE(HotKeyTable::Press(Win | Ctrl, 'I', true));
}

TEST_F(ShortcutControllerTest, ChangeAnswersEveryOutcomeWithItsTextReportAndLog) {
  struct Case {
    const char* Name;
    const char* Layout;
    Shortcut New;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> HeldElsewhere;
    bool OldTakenMeanwhile;
    std::optional<std::string> Answer;
    std::string Why;  // the "shortcut refused" reason; empty when it changed
    bool Works;
    Shortcut Registered;
    std::optional<std::string> Taken;
    std::string Logged;  // empty: no line expected
    std::string Shown;   // the report's "shortcut"
  };
  const Case cases[] = {
      {"no Win or Ctrl", "us", Shortcut{75, Modifiers::Alt}, std::nullopt, false,
       "Use Win or Ctrl with the key, so it doesn't take away a key you type. Win+Ctrl+I still works.",
       "Use Win or Ctrl with the key, so it doesn't take away a key you type.", true, WinCtrlI, std::nullopt,
       "", "Alt+K"},
      {"known clash", "us", Shortcut{27, Modifiers::Ctrl | Modifiers::Shift}, std::nullopt, false,
       "Task Manager uses Ctrl+Shift+Esc. Win+Ctrl+I still works.", "Task Manager uses Ctrl+Shift+Esc.", true,
       WinCtrlI, std::nullopt, "", "Ctrl+Shift+Esc"},
      {"AltGr character", "de", Shortcut{81, Modifiers::Ctrl | Modifiers::Alt}, std::nullopt, false,
       "On your keyboard Ctrl+Alt+Q types @. Add Win or Shift, or choose another key. Win+Ctrl+I still "
       "works.",
       "On your keyboard Ctrl+Alt+Q types @. Add Win or Shift, or choose another key.", true, WinCtrlI,
       std::nullopt, "", "Ctrl+Alt+Q"},
      {"held elsewhere", "us", WinCtrlJ, std::make_pair(Win | Ctrl, 74u), false,
       "Another app is using Win+Ctrl+J. Win+Ctrl+I still works.", "Another app is using Win+Ctrl+J.", true,
       WinCtrlI, std::nullopt, "warn shortcut Win+Ctrl+J not registered: 1409", "Win+Ctrl+J"},
      {"old one lost meanwhile", "us", Shortcut{75, Modifiers::Alt}, std::nullopt, true,
       "Use Win or Ctrl with the key, so it doesn't take away a key you type. Another app is using "
       "Win+Ctrl+I.",
       "Use Win or Ctrl with the key, so it doesn't take away a key you type.", false, Shortcut{},
       "Another app is using Win+Ctrl+I.", "warn shortcut Win+Ctrl+I not registered: 1409", "Alt+K"},
      {"free", "us", WinCtrlK, std::nullopt, false, std::nullopt, "", true, WinCtrlK, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(KeyboardLayouts::Select(c.Layout));
    Settings::Set("shortcut", std::nullopt);
    controller_->Start();
    ASSERT_TRUE(controller_->Working());
    if (c.HeldElsewhere) HotKeyTable::HoldElsewhere(c.HeldElsewhere->first, c.HeldElsewhere->second);
    if (c.OldTakenMeanwhile) HotKeyTable::HoldElsewhere(Win | Ctrl, 'I');
    Tests::Reports reports;
    auto logsBefore = Logged().size();

    EXPECT_EQ(controller_->Change(c.New), c.Answer);
    EXPECT_EQ(controller_->Working(), c.Works);
    EXPECT_EQ(controller_->Current(), c.Registered);
    EXPECT_EQ(model_.ShortcutTaken(), c.Taken);
    auto events = reports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Step);
    if (c.Answer) {
      EXPECT_EQ(events[0].Name, "shortcut refused");
      EXPECT_EQ(Tests::Prop(events[0], "shortcut"), c.Shown);
      EXPECT_EQ(Tests::Prop(events[0], "why"), c.Why);
      EXPECT_EQ(model_.Shortcut(), WinCtrlI);
      EXPECT_EQ(Settings::Get("shortcut"), std::nullopt);
    } else {
      EXPECT_EQ(events[0].Name, "shortcut changed");
      EXPECT_EQ(Tests::Prop(events[0], "from"), "Win+Ctrl+I");
      EXPECT_EQ(Tests::Prop(events[0], "to"), "Win+Ctrl+K");
      EXPECT_EQ(Tests::Prop(events[0], "standard"), "False");
      EXPECT_EQ(model_.Shortcut(), WinCtrlK);
      EXPECT_EQ(Settings::Get("shortcut"), std::optional<std::string>("10:75"));
    }
    auto logged = Logged();
    std::vector<std::string> added(
        logged.begin() + static_cast<std::ptrdiff_t>(std::min(logsBefore, logged.size())), logged.end());
    if (c.Logged.empty()) {
      EXPECT_TRUE(std::none_of(added.begin(), added.end(), [](const auto& l) {
        return l.starts_with("warn");
      })) << ::testing::PrintToString(added);
    } else {
      EXPECT_NE(std::find(added.begin(), added.end(), c.Logged), added.end())
          << ::testing::PrintToString(added);
    }
    controller_->Unregister();
    HotKeyTable::ClearElsewhere();
    model_.SetShortcut(WinCtrlI);
  }
}

TEST_F(ShortcutControllerTest, RefusedShortcutIsNamedAsTypedAndBackToStandardReportsIt) {
  ASSERT_TRUE(KeyboardLayouts::Select("de"));
  controller_->Start();
  Tests::Reports reports;
  // Win+Ö: the key is named by the layout in the answer, in English in the report.
  auto answer = controller_->Change(Shortcut{192, Modifiers::Win});
  EXPECT_EQ(answer,
            "Windows uses most Win+key shortcuts itself, Win+this key among them. Win+Ctrl+I still works.");
  auto refused = reports.Named("shortcut refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(Tests::Prop(refused[0], "shortcut"), "Win+Ö");

  ASSERT_EQ(controller_->Change(WinCtrlK), std::nullopt);
  ASSERT_EQ(controller_->Change(WinCtrlI), std::nullopt);
  auto changed = reports.Named("shortcut changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(Tests::Prop(changed[1], "from"), "Win+Ctrl+K");
  EXPECT_EQ(Tests::Prop(changed[1], "standard"), "True");
  EXPECT_EQ(Settings::Get("shortcut"), std::optional<std::string>("10:73"));
}

TEST_F(ShortcutControllerTest, PauseAndResumeStepAsideOnce) {
  controller_->Start();
  controller_->Pause();
  EXPECT_FALSE(controller_->Working());
  EXPECT_FALSE(Registered());
  // A second pause calls nothing: the last error stays as it was.
  Native::SetLastError(0);
  controller_->Pause();
  EXPECT_EQ(Native::GetLastError(), 0u);

  controller_->Resume();
  EXPECT_TRUE(controller_->Working());
  EXPECT_EQ(controller_->Current(), WinCtrlI);
  // Resuming while registered leaves the registration alone (registering again would now fail).
  HotKeyTable::HoldElsewhere(Win | Ctrl, 'I');
  controller_->Resume();
  EXPECT_TRUE(controller_->Working());
  EXPECT_TRUE(Registered());
}

TEST_F(ShortcutControllerTest, KeysAreNamedAndTypedAsTheLayoutDoes) {
  struct Case {
    const char* Layout;
    std::int32_t Key;
    std::optional<std::string> Name;
    std::optional<std::string> AltGr;
  };
  const Case cases[] = {
      {"us", 73, "I", std::nullopt},
      {"us", 192, "`", std::nullopt},
      {"us", 186, ";", std::nullopt},
      {"us", 222, "'", std::nullopt},
      {"us", 112, "F1", std::nullopt},
      {"us", 255, std::nullopt, std::nullopt},
      {"de", 192, "Ö", std::nullopt},
      {"de", 186, "Ü", std::nullopt},
      {"de", 222, "Ä", std::nullopt},
      {"de", 219, "ß", "\\"},
      {"de", 220, "^", "′"},
      {"de", 81, "Q", "@"},
      {"de", 69, "E", "€"},
      {"de", 55, "7", "{"},
      {"de", 8, "Backspace", std::nullopt},
      {"de", 226, "<", "|"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(KeyboardLayouts::Select(c.Layout));
    EXPECT_EQ(ShortcutController::KeyName(c.Key), c.Name) << c.Layout << " " << c.Key;
    EXPECT_EQ(ShortcutController::AltGrCharacter(c.Key), c.AltGr) << c.Layout << " " << c.Key;
  }
  // The model names keys the same way.
  ASSERT_TRUE(KeyboardLayouts::Select("de"));
  model_.SetShortcut(Shortcut{192, Modifiers::Win | Modifiers::Ctrl});
  EXPECT_EQ(model_.ShortcutText(), "Win+Ctrl+Ö");
}

}  // namespace
}  // namespace Mossquill
