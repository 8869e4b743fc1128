#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Base/AppModel.h"
#include "Base/Settings.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Input/SyntheticInput.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Display.h"
#include "Shell/MessageWindow.h"
#include "Shell/ShortcutController.h"
#include "Shell/Support.h"
#include "Shell/TrayIcon.h"
#include "Shell/TrayMenu.h"
#include "Support/XServer.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t VkWin = VirtualKey::LeftWin, VkCtrl = VirtualKey::LeftControl;
constexpr std::uint32_t WinCtrl = HotKeyModifier::Win | HotKeyModifier::Control | HotKeyModifier::NoRepeat;

// Another client of the display: its own connection, its own key grabs and key presses (XTest).
class OtherClient : public Tests::ServerView {
 public:
  bool Grab(std::uint32_t keyCode, std::uint16_t mask) {
    auto cookie = xcb_grab_key_checked(Connection(), 1, Root(), mask, static_cast<xcb_keycode_t>(keyCode),
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto* error = xcb_request_check(Connection(), cookie);
    std::free(error);
    return error == nullptr;
  }
  void Ungrab(std::uint32_t keyCode, std::uint16_t mask) {
    xcb_ungrab_key(Connection(), static_cast<xcb_keycode_t>(keyCode), Root(), mask);
    Sync();
  }
  // A key of the display's keyboard, by its key code (the layout's, not a keysym), going down or up.
  void Key(std::uint32_t keyCode, bool down) {
    xcb_test_fake_input(Connection(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                        static_cast<std::uint8_t>(keyCode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }
  // Presses the keys in order and lets them go in reverse.
  void Chord(std::initializer_list<std::uint32_t> keyCodes) {
    for (auto key : keyCodes) Key(key, true);
    for (auto it = std::rbegin(keyCodes); it != std::rend(keyCodes); ++it) Key(*it, false);
  }
  // Owns the tray selection and tells the display, as a tray host starting does.
  void BecomeTrayHost() {
    tray_ = xcb_generate_id(Connection());
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(Connection())).data;
    xcb_create_window(Connection(), XCB_COPY_FROM_PARENT, tray_, Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto selection = Atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(Connection(), tray_, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = Root();
    manager.type = Atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = tray_;
    xcb_send_event(Connection(), 0, Root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    Sync();
  }

 private:
  xcb_window_t tray_ = 0;
};

// The global shortcut over the display's key grabs.
class X11ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(other_.Connected());
    std::filesystem::create_directories(folder_ / "data");
    Settings::UseFolder(folder_ / "data");
    window_ = std::make_unique<MessageWindow>();
    controller_ = std::make_unique<ShortcutController>(*window_, model_);
    listening_.push_back(controller_->Pressed.Add([this] { ++pressed_; }));
    listening_.push_back(window_->HotKey.Add([this](std::int32_t id) {
      if (id == 99) ++probes_;
    }));
    ASSERT_TRUE(Win32::RegisterHotKey(window_->Handle(), 99, WinCtrl, VirtualKey::F12));
  }
  void TearDown() override {
    controller_.reset();
    window_.reset();
    Settings::UseFolder({});
  }

  std::uint32_t Key(std::uint32_t vk) const { return KeyboardLayouts::DisplayKeyCode(vk); }
  // A second hotkey on the same window: once its press arrives, every key event before it has been handled.
  void Probe() {
    int before = probes_;
    other_.Chord({Key(VkWin), Key(VkCtrl), Key(VirtualKey::F12)});
    ASSERT_TRUE(Tests::PumpUntil([&] { return probes_ > before; }));
  }

  Tests::TempFolder folder_;
  OtherClient other_;
  AppModel model_;
  std::unique_ptr<MessageWindow> window_;
  std::unique_ptr<ShortcutController> controller_;
  std::vector<Subscription> listening_;
  int pressed_ = 0;
  int probes_ = 0;
};

TEST_F(X11ShortcutTest, WinCtrlIPressedOnTheKeyboardRaisesPressedOnceWhileHeld) {
  controller_->Start();
  ASSERT_TRUE(controller_->Working());
  auto i = Key('I');
  ASSERT_NE(i, 0u);

  // Win and Ctrl down, I pressed and held (a second press without a release is a repeat), then let go.
  other_.Key(Key(VkWin), true);
  other_.Key(Key(VkCtrl), true);
  other_.Key(i, true);
  other_.Key(i, true);
  other_.Key(i, false);
  other_.Key(Key(VkCtrl), false);
  other_.Key(Key(VkWin), false);
  Probe();
  EXPECT_EQ(pressed_, 1);

  // Caps Lock on does not change the combination.
  other_.Key(Key(VirtualKey::CapsLock), true);
  other_.Key(Key(VirtualKey::CapsLock), false);
  other_.Chord({Key(VkWin), Key(VkCtrl), i});
  ASSERT_TRUE(Tests::PumpUntil([&] { return pressed_ == 2; }));
  other_.Key(Key(VirtualKey::CapsLock), true);
  other_.Key(Key(VirtualKey::CapsLock), false);

  // I alone, or with Ctrl only, is not the shortcut.
  other_.Chord({i});
  other_.Chord({Key(VkCtrl), i});
  Probe();
  EXPECT_EQ(pressed_, 2);

  // Unregistered, the keys are the display's again.
  controller_->Unregister();
  other_.Chord({Key(VkWin), Key(VkCtrl), i});
  Probe();
  EXPECT_EQ(pressed_, 2);
}

TEST_F(X11ShortcutTest, ARepeatedPressWithoutReleaseIsTaken) {
  controller_->Start();
  ASSERT_TRUE(controller_->Working());
  // The display's events as Qt hands them to the application's filters: held down, a key repeats as
  // presses without releases between them.
  xcb_key_press_event_t event{};
  event.detail = static_cast<xcb_keycode_t>(Key('I'));
  event.root = xcb_setup_roots_iterator(xcb_get_setup(X11Display::Connection())).data->root;
  event.event = event.root;
  event.state = XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2;
  auto deliver = [&](std::uint8_t type) {
    event.response_type = type;
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &event, &result);
  };
  EXPECT_TRUE(deliver(XCB_KEY_PRESS));
  EXPECT_TRUE(deliver(XCB_KEY_PRESS));
  EXPECT_TRUE(deliver(XCB_KEY_PRESS));
  EXPECT_TRUE(deliver(XCB_KEY_RELEASE));
  EXPECT_TRUE(deliver(XCB_KEY_PRESS));
  EXPECT_TRUE(deliver(XCB_KEY_RELEASE));
  ASSERT_TRUE(Tests::PumpUntil([&] { return pressed_ >= 2; }));
  Probe();
  EXPECT_EQ(pressed_, 2);

  // Another key with the same modifiers is not the shortcut's, and goes on to Qt.
  event.detail = static_cast<xcb_keycode_t>(Key('J'));
  EXPECT_FALSE(deliver(XCB_KEY_PRESS));
}

TEST_F(X11ShortcutTest, AnotherClientHoldingTheCombinationRefusesItWith1409) {
  auto i = Key('I');
  struct Case {
    const char* Name;
    std::uint16_t Mask;
  };
  const Case cases[] = {
      {"same modifiers", XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL},
      {"with Num Lock", XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(other_.Grab(i, c.Mask));
    Native::SetLastError(0);
    EXPECT_FALSE(Win32::RegisterHotKey(window_->Handle(), 1, WinCtrl, 'I'));
    EXPECT_EQ(Native::GetLastError(), 1409u);

    controller_->Start();
    EXPECT_FALSE(controller_->Working());
    EXPECT_EQ(model_.ShortcutTaken(), std::optional<std::string>("Another app is using Win+Ctrl+I."));

    // Once the other client lets go, the shortcut is free; none of its four grabs was left behind.
    other_.Ungrab(i, c.Mask);
    ASSERT_EQ(controller_->Change(Core::Shortcut::Standard), std::nullopt);
    EXPECT_TRUE(controller_->Working());
    controller_->Unregister();
  }
}

TEST_F(X11ShortcutTest, SyntheticInputTypesOnTheDisplaysKeyboard) {
  controller_->Start();
  ASSERT_TRUE(controller_->Working());
  constexpr std::uint32_t Down = 0, Up = KeyEventFlag::KeyUp;
  const KeyInput keys[] = {{InputType::Keyboard, VirtualKey::LeftWin, 0, Down},
                           {InputType::Keyboard, VirtualKey::Control, 0, Down},
                           {InputType::Keyboard, 'I', 0, Down},
                           {InputType::Keyboard, 'I', 0, Up},
                           {InputType::Keyboard, VirtualKey::Control, 0, Up},
                           {InputType::Keyboard, VirtualKey::LeftWin, 0, Up}};
  EXPECT_EQ(Win32::SendInput(6, keys, sizeof(KeyInput)), 6u);
  ASSERT_TRUE(Tests::PumpUntil([&] { return pressed_ == 1; }));
}

TEST_F(X11ShortcutTest, TheDisplaysLayoutNamesKeysAndMovesTheGrabs) {
  KeyboardLayouts::SelectDefault();
  EXPECT_EQ(KeyboardLayouts::Current(), "us");
  EXPECT_EQ(ShortcutController::KeyName(192), std::optional<std::string>("`"));
  EXPECT_EQ(ShortcutController::AltGrCharacter('Q'), std::nullopt);
  auto usZ = Key('Z');

  model_.SetShortcut(Core::Shortcut{'Z', Core::Modifiers::Win | Core::Modifiers::Ctrl});
  ASSERT_TRUE(controller_->Register(model_.Shortcut()));

  ASSERT_EQ(QProcess::execute("setxkbmap", {"-display", qEnvironmentVariable("DISPLAY"), "de"}), 0);
  ASSERT_TRUE(Tests::PumpUntil([] { return KeyboardLayouts::Current() == "de"; }))
      << KeyboardLayouts::Current();
  EXPECT_EQ(ShortcutController::KeyName(192), std::optional<std::string>("Ö"));
  EXPECT_EQ(ShortcutController::AltGrCharacter('Q'), std::optional<std::string>("@"));

  // Z moved to where US has Y; the grab moved with it.
  auto deZ = Key('Z');
  EXPECT_NE(deZ, usZ);
  other_.Chord({Key(VkWin), Key(VkCtrl), deZ});
  ASSERT_TRUE(Tests::PumpUntil([&] { return pressed_ == 1; }));

  ASSERT_EQ(QProcess::execute("setxkbmap", {"-display", qEnvironmentVariable("DISPLAY"), "us"}), 0);
  ASSERT_TRUE(Tests::PumpUntil([] { return KeyboardLayouts::Current() == "us"; }));
}

TEST(X11HotKeys, APressIsTheHotKeyMessageWithItsIdModifiersAndKey) {
  struct Received {
    WParam W;
    LParam L;
  };
  std::vector<Received> received;
  WindowClass windowClass;
  windowClass.ClassName = u"Mossquill.Tests.X11HotKeys";
  windowClass.Procedure = [&](WindowHandle, std::uint32_t message, WParam w, LParam l) -> LResult {
    if (message == 0x0312) received.push_back({w, l});
    return 0;
  };
  ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
  auto window =
      Win32::CreateWindowExW(WindowExStyle::ToolWindow, windowClass.ClassName, u"", WindowStyleFlag::Popup, 0,
                             0, 0, 0, WindowHandle{}, MenuHandle{}, ModuleHandle{}, nullptr);
  // Alt+Shift+F11.
  ASSERT_TRUE(Win32::RegisterHotKey(
      window, 42, HotKeyModifier::Alt | HotKeyModifier::Shift | HotKeyModifier::NoRepeat, VirtualKey::F11));
  OtherClient keyboard;
  keyboard.Chord({KeyboardLayouts::DisplayKeyCode(VirtualKey::LeftAlt),
                  KeyboardLayouts::DisplayKeyCode(VirtualKey::LeftShift),
                  KeyboardLayouts::DisplayKeyCode(VirtualKey::F11)});
  ASSERT_TRUE(Tests::PumpUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].W, 42u);
  EXPECT_EQ(received[0].L, static_cast<LParam>((0x7A << 16) | 0x5));

  // Gone with its window: the combination is free for another client.
  Win32::DestroyWindow(window);
  EXPECT_TRUE(
      keyboard.Grab(KeyboardLayouts::DisplayKeyCode(VirtualKey::F11), XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT));
}

TEST(X11Tray, ATrayHostStartingIsBroadcastAndTakesTheIcon) {
  NotifyArea::Clear();
  MessageWindow window;
  TrayIcon tray(window);
  int restarted = 0;
  const auto listening = window.TaskbarRestarted.Add([&] { ++restarted; });

  // No tray host on a bare display.
  Tests::Reports reports;
  EXPECT_FALSE(NotifyArea::HostPresent());
  tray.Show();
  EXPECT_FALSE(tray.Shown());
  ASSERT_EQ(reports.Named("tray icon not added").size(), 1u);
  EXPECT_EQ(Tests::Prop(reports.Named("tray icon not added")[0], "error"), "1460");

  // A host starts: the icon, still wanted, is added by itself.
  OtherClient host;
  host.BecomeTrayHost();
  ASSERT_TRUE(Tests::PumpUntil([&] { return restarted == 1; }));
  EXPECT_TRUE(NotifyArea::HostPresent());
  EXPECT_TRUE(tray.Shown());
  EXPECT_TRUE(NotifyArea::Find(window.Handle(), 1));
  EXPECT_EQ(reports.Named("tray icon not added").size(), 1u);
  tray.Hide();
}

TEST(X11Tray, AfterTheNewMailDotARealTrayHostsClicksStillReachTheIcon) {
  NotifyArea::Clear();
  // An earlier test's stand-in host has gone.
  ASSERT_TRUE(Tests::PumpUntil([] { return !NotifyArea::HostPresent(); }));
  MessageWindow window;
  TrayIcon tray(window);
  AppModel model;
  model.SetNotificationPermission(NotificationPermission::Allowed);
  OtherClient user;
  ASSERT_TRUE(user.Connected());

  // The composition root's wiring: a click is counted, a menu request opens the tray menu, which is read
  // and dismissed with Escape once it is up.
  int restarted = 0;
  int clicked = 0;
  int menus = 0;
  QStringList texts;
  const auto restarts = window.TaskbarRestarted.Add([&] { ++restarted; });
  const auto clicks = tray.Clicked.Add([&] { ++clicked; });
  const auto requests = tray.MenuRequested.Add([&](std::int32_t x, std::int32_t y) {
    QTimer::singleShot(0, [&] {
      if (!Tests::PumpUntil([] { return QApplication::activePopupWidget() != nullptr; })) return;
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        ++menus;
        texts.clear();
        for (auto* action : menu->actions()) texts << action->text();
      }
      user.Chord({KeyboardLayouts::DisplayKeyCode(VirtualKey::Escape)});
    });
    TrayMenu::Open(window, x, y, model);
  });

  // trayer: a real tray host, a panel in the top right corner that embeds the icons of the tray selection.
  Tests::DesktopProgram trayer(qEnvironmentVariable("DISPLAY").toStdString(), Tests::TrayerCommand());
  ASSERT_TRUE(trayer.Started());
  // Once the host's coming is broadcast, the icon is shown.
  ASSERT_TRUE(Tests::PumpUntil([&] { return restarted == 1; }, 30s)) << "trayer took no tray";
  ASSERT_TRUE(NotifyArea::HostPresent());
  tray.Show();
  ASSERT_TRUE(tray.Shown());
  // The host embeds the icon in its panel, at the top of the screen's right end, and may move it while it
  // lays itself out: the icon's place counts once it lies on the screen and has stayed there a while.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  std::optional<QRect> place;
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(Tests::PumpUntil(
      [&] {
        const auto now = NotifyArea::ScreenRect(window.Handle(), TrayIcon::IconId);
        if (now != place) {
          place = now;
          since = std::chrono::steady_clock::now();
          return false;
        }
        return place && screen.contains(*place) && place->left() > screen.center().x() &&
               std::chrono::steady_clock::now() - since > 500ms;
      },
      30s))
      << "the icon was not embedded";
  // A click on the middle of where the icon is now.
  const auto click = [&](std::uint8_t button) {
    const auto now = NotifyArea::ScreenRect(window.Handle(), TrayIcon::IconId);
    ASSERT_TRUE(now);
    user.Click(now->center(), button);
  };

  // Before any change, a left click is a click.
  click(1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return clicked == 1; })) << "a click on the fresh icon";

  // Mail comes: the dot is drawn, and both buttons still reach the icon.
  tray.SetNewMail(true);
  auto record = NotifyArea::Find(window.Handle(), TrayIcon::IconId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Tip, u"Mossquill: new mail");
  click(3);
  ASSERT_TRUE(Tests::PumpUntil([&] { return menus == 1; }, 10s)) << "the menu after the dot";
  EXPECT_EQ(texts.value(0), "Open Mossquill\tWin+Ctrl+I");
  ASSERT_TRUE(Tests::PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  click(1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return clicked == 2; }, 10s)) << "a click after the dot";

  // The dot goes (the panel was opened); the icon still answers. (A second left click within the double-click
  // time would be a double click, which is not a select.)
  tray.SetNewMail(false);
  Tests::PumpUntil([] { return false; },
                   std::chrono::milliseconds(QApplication::doubleClickInterval() + 100));
  click(1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return clicked == 3; }, 10s)) << "a click after the dot went";
  click(3);
  ASSERT_TRUE(Tests::PumpUntil([&] { return menus == 2; }, 10s)) << "the menu after the dot went";
  ASSERT_TRUE(Tests::PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));

  tray.Hide();
}

TEST(X11Menu, TheTrayMenuIsAMenuOnTheDisplayChosenWithTheKeyboard) {
  MessageWindow window;
  AppModel model;
  model.SetNotificationPermission(NotificationPermission::Allowed);
  int settings = 0;
  model.Actions().ShowSettings = [&] { ++settings; };
  Tests::Reports reports;
  OtherClient keyboard;

  QStringList texts;
  QString bold;
  QTimer::singleShot(0, [&] {
    // Once the menu is up: read it, then go down to Settings and take it.
    ASSERT_TRUE(Tests::PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    for (auto* action : menu->actions())
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    bold = menu->defaultAction() ? menu->defaultAction()->text() : QString();
    auto down = KeyboardLayouts::DisplayKeyCode(VirtualKey::Down);
    for (int i = 0; i < 3; ++i) keyboard.Chord({down});
    keyboard.Chord({KeyboardLayouts::DisplayKeyCode(VirtualKey::Return)});
  });
  TrayMenu::Open(window, 100, 700, model);

  EXPECT_EQ(texts, (QStringList{"Open Mossquill\tWin+Ctrl+I", "New message", "-", "Settings",
                                "About Mossquill", "-", "Quit Mossquill"}));
  EXPECT_EQ(bold, "Open Mossquill\tWin+Ctrl+I");
  EXPECT_EQ(settings, 1);
  auto chosen = reports.Named("tray menu");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(Tests::Prop(chosen[0], "item"), "Settings");
}

}  // namespace
}  // namespace Mossquill
