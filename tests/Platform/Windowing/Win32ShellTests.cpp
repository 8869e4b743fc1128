/*
 * Tests the shell side of the Win32 layer: hotkeys kept in HotKeyTable and fired by presses or
 * synthetic input, keyboard layouts answering MapVirtualKeyExW and ToUnicodeEx, the notification
 * area, popup menus, icons, DPI-scaled metrics, and virtual-desktop ids. ShellTest makes one
 * hidden popup window whose procedure records hotkey and command messages. Messages the shell
 * posts are therefore checked only after pumping the event loop. TearDown resets the process-wide
 * tables, layouts and test hooks the tests change, and unregisters hotkeys before destroying the
 * window.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <array>
#include <vector>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Input/SyntheticInput.h"
#include "Platform/Support.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/IconTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/PopupMenus.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {
namespace {

// NoRepeat is a registration flag, not part of the combination: Registered stores Win | Ctrl
// without it.
constexpr std::uint32_t Win = HotKeyModifier::Win, Ctrl = HotKeyModifier::Control, Alt = HotKeyModifier::Alt,
                        NoRepeat = HotKeyModifier::NoRepeat;
// Hotkey keys are virtual-key codes, which for letters are the capital letter's ASCII code.
constexpr std::uint32_t KeyI = 'I', KeyK = 'K';

// One message window that records hotkey and command messages, with the shell's tables cleaned afterwards.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the pointer given to the window class stays valid after SetUp returns.
    static const std::u16string className = u"Mossquill.Tests.Shell";
    WindowClass windowClass;
    windowClass.ClassName = className.c_str();
    // Captures this, so messages go into this fixture's vector; any other message is answered with
    // 0 and not recorded.
    windowClass.Procedure = [this](WindowHandle, std::uint32_t message, WParam w, LParam l) -> LResult {
      if (message == WindowMessage::HotKey || message == WindowMessage::Command)
        messages_.push_back({message, w, l});
      return 0;
    };
    // Unregistering first lets each test register the class again with a procedure that captures
    // its own fixture.
    WindowTable::UnregisterClass(className);
    ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
    // Each test starts with a tray host present.
    NotifyArea::UseHost(true);
    window_ = Win32::CreateWindowExW(WindowExStyle::ToolWindow, className.c_str(), u"Mossquill",
                                     WindowStyleFlag::Popup, 0, 0, 0, 0, WindowHandle{}, MenuHandle{},
                                     ModuleHandle{}, nullptr);
    ASSERT_NE(window_, WindowHandle{});
  }
  void TearDown() override {
    // Hotkeys are unregistered while window_ still exists; the window is destroyed last.
    for (const auto& r : HotKeyTable::Registered()) Win32::UnregisterHotKey(r.Window, r.Id);
    HotKeyTable::ClearElsewhere();
    SyntheticInput::ClearSent();
    SyntheticInput::BlockAfter(std::nullopt);
    NotifyArea::Clear();
    PopupMenus::SetChooser(nullptr);
    HotKeyTable::RefuseWith(std::nullopt);
    KeyboardLayouts::SelectDefault();
    Win32::DestroyWindow(window_);
  }

  // Number, WParam and LParam of each recorded message, in arrival order.
  struct Message {
    std::uint32_t Number;
    WParam W;
    LParam L;
  };
  WindowHandle window_{};
  std::vector<Message> messages_;
};

TEST_F(ShellTest, HotKeyCombinationTakenElsewhereFailsWith1409) {
  // A combination held by another program fails with 1409 and registers nothing; another key on
  // the same modifiers succeeds.
  HotKeyTable::HoldElsewhere(Win | Ctrl, KeyI);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 1, Win | Ctrl | NoRepeat, KeyI));
  EXPECT_EQ(Native::GetLastError(), 1409u);
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 1, Win | Ctrl | NoRepeat, KeyK));

  // The same combination twice in this process, or the same id twice on a window, is refused too.
  Native::SetLastError(0);
  // Win | Ctrl K without NoRepeat still clashes with id 1. Reusing id 1 on the window with other
  // modifiers fails with 1409 as well.
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 99, Win | Ctrl, KeyK));
  EXPECT_EQ(Native::GetLastError(), 1409u);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 1, Alt, KeyK));
  EXPECT_EQ(Native::GetLastError(), 1409u);

  // Only the K registration survived, stored with NoRepeat removed from its modifiers.
  ASSERT_EQ(HotKeyTable::Registered().size(), 1u);
  EXPECT_EQ(HotKeyTable::Registered()[0], (HotKeyTable::Registration{window_, 1, Win | Ctrl, KeyK, true}));
}

// An unknown window gives 1400, a modifier value of 0x100 gives 87, and unregistering an id never
// registered gives 1419. After unregistering, the combination is free for a new id.
TEST_F(ShellTest, HotKeyArgumentsAndUnregistering) {
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(WindowHandle{0x999}, 1, Ctrl, KeyK));
  EXPECT_EQ(Native::GetLastError(), 1400u);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 1, 0x100, KeyK));
  EXPECT_EQ(Native::GetLastError(), 87u);
  EXPECT_FALSE(Win32::UnregisterHotKey(window_, 1));
  EXPECT_EQ(Native::GetLastError(), 1419u);
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 1, Ctrl, KeyK));
  EXPECT_TRUE(Win32::UnregisterHotKey(window_, 1));
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 2, Ctrl, KeyK));  // free again
}

// Press needs the exact modifiers, so Win alone does not match. The posted 0x0312 message has the
// id in WParam and, in LParam, the key in the high word ('I', 0x49) and the modifiers without
// NoRepeat in the low word.
TEST_F(ShellTest, PressPostsTheHotKeyMessageWithIdModifiersAndKey) {
  ASSERT_TRUE(Win32::RegisterHotKey(window_, 99, Win | Ctrl | NoRepeat, KeyI));
  EXPECT_FALSE(HotKeyTable::Press(Win, KeyI));
  EXPECT_TRUE(HotKeyTable::Press(Win | Ctrl, KeyI));
  ASSERT_TRUE(Tests::PumpUntil([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0].Number, 0x0312u);
  EXPECT_EQ(messages_[0].W, 99u);
  EXPECT_EQ(messages_[0].L, static_cast<LParam>((KeyI << 16) | (Win | Ctrl)));
}

TEST_F(ShellTest, SyntheticKeysPressARegisteredShortcut) {
  ASSERT_TRUE(Win32::RegisterHotKey(window_, 99, Win | Ctrl | NoRepeat, KeyI));
  const std::uint16_t keys[] = {0x5B, 0x11, static_cast<std::uint16_t>(KeyI)};
  std::vector<KeyInput> inputs;
  for (auto key : keys) inputs.push_back(KeyInput{1, key, 0, 0});
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) inputs.push_back(KeyInput{1, *it, 0, 2});
  EXPECT_EQ(Win32::SendInput(6, inputs.data(), sizeof(KeyInput)), 6u);
  ASSERT_TRUE(Tests::PumpUntil([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0].W, 99u);
  // Sent holds every inserted input, in order.
  EXPECT_EQ(SyntheticInput::Sent(), inputs);

  // Only the key with its modifiers fires: the key alone does not.
  const KeyInput alone[] = {{1, static_cast<std::uint16_t>(KeyI), 0, 0},
                            {1, static_cast<std::uint16_t>(KeyI), 0, 2}};
  EXPECT_EQ(Win32::SendInput(2, alone, sizeof(KeyInput)), 2u);
  // One pass of the event loop gives any wrongly posted message the chance to arrive before the
  // count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(messages_.size(), 1u);
}

// BlockAfter(2) lets two inputs through and fails the rest with 5, so SendInput returns 2. A size
// argument other than sizeof(KeyInput) inserts nothing and sets 87, and an input of type 0 is not
// inserted.
TEST_F(ShellTest, BlockedOrMalformedInputInsertsLess) {
  const KeyInput inputs[] = {{1, 0x11, 0, 0}, {1, 'K', 0, 0}, {1, 'K', 0, 2}, {1, 0x11, 0, 2}};
  SyntheticInput::BlockAfter(2);
  Native::SetLastError(0);
  EXPECT_EQ(Win32::SendInput(4, inputs, sizeof(KeyInput)), 2u);
  EXPECT_EQ(Native::GetLastError(), 5u);
  SyntheticInput::BlockAfter(std::nullopt);
  EXPECT_EQ(Win32::SendInput(4, inputs, 40 + 1), 0u);
  EXPECT_EQ(Native::GetLastError(), 87u);
  const KeyInput mouse[] = {{0, 0, 0, 0}};
  EXPECT_EQ(Win32::SendInput(1, mouse, sizeof(KeyInput)), 0u);
}

// Select changes the layout GetKeyboardLayout(0) reports. The table uses each mapping type: 0 maps
// virtual key to scan code, 1 scan code to virtual key, 2 virtual key to character, and 3 scan
// code to a side-specific virtual key.
TEST_F(ShellTest, KeyboardLayoutsNameAndTypeKeys) {
  ASSERT_TRUE(KeyboardLayouts::Select("us"));
  auto us = Win32::GetKeyboardLayout(0);
  ASSERT_TRUE(KeyboardLayouts::Select("de"));
  auto de = Win32::GetKeyboardLayout(0);
  EXPECT_NE(de, us);
  ASSERT_TRUE(KeyboardLayouts::Select("de(nodeadkeys)"));
  auto deNoDead = Win32::GetKeyboardLayout(0);

  struct Case {
    LayoutHandle Layout;
    std::uint32_t Code;
    std::uint32_t Type;
    std::uint32_t Result;
  };
  const Case cases[] = {
      {us, 'A', 2, 'A'},   // letters map to their capitals
      {us, 0xC0, 2, '`'},  // the key left of 1
      {us, 0xBA, 2, ';'},  // right of L
      {us, '7', 2, '7'},
      {us, 'Q', 0, 0x10},  // scan codes of the US places
      {us, 0x10, 1, 'Q'},
      {us, 0x36, 1, 0x10},  // right Shift's scan code: Shift
      {us, 0x36, 3, 0xA1},  // ... or, told apart, right Shift
      {us, 0x1D, 3, 0xA2},  // left Ctrl before the extended right one
      {us, 0x11, 0, 0x1D},  // Ctrl without a side is the left one
      {us, 0x25, 0, 0x4B},  // Left arrow, without the E0 prefix
      {us, 0x70, 2, 0},     // F1 types nothing
      {us, 0x7C, 0, 0x64},  // F13
      {us, 0x61, 0, 0x4F},  // Num 1
      {de, 0xC0, 2, 0xF6},  // ö: German numbering of the punctuation keys
      {de, 0xBA, 2, 0xFC},  // ü
      {de, 0xDE, 2, 0xE4},  // ä
      {de, 0xDB, 2, 0xDF},  // ß
      {de, 0xBF, 2, '#'},
      {de, 0xBB, 2, '+'},
      {de, 'Z', 0, 0x15},  // QWERTZ: Z where US has Y
      {de, 'Y', 0, 0x2C},
      {de, 0xC0, 0, 0x27},        // ö sits where US has the semicolon
      {de, 0xDC, 2, 0x8000005E},  // ^ is a dead key
      {deNoDead, 0xDC, 2, '^'},   // ... but not in the variant without dead keys
      {LayoutHandle{0x1}, 'A', 2, 0},
  };
  // A dead key's character comes back with the top bit set: '^' is 0x5E, so 0x8000005E. An unknown
  // layout handle maps everything to 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Win32::MapVirtualKeyExW(c.Code, c.Type, c.Layout), c.Result)
        << std::hex << "layout " << static_cast<std::uintptr_t>(c.Layout) << " code " << c.Code << " type "
        << c.Type;
  }

  // Failed selections, an unknown name or an unclosed variant, leave the previous layout current.
  EXPECT_FALSE(KeyboardLayouts::Select("xx"));
  EXPECT_FALSE(KeyboardLayouts::Select("de(nosuchvariant"));
  EXPECT_EQ(KeyboardLayouts::Current(), "de(nodeadkeys)");
  KeyboardLayouts::SelectDefault();
  EXPECT_EQ(KeyboardLayouts::Current(), "us");  // without a display
  EXPECT_EQ(Win32::GetKeyboardLayout(0), us);
  // With no display to ask, DisplayKeyCode gives 0.
  EXPECT_EQ(KeyboardLayouts::DisplayKeyCode('I'), 0u);
}

// ToUnicodeEx returns 1 when one character is typed and 0 when none is. It returns -1 for a dead
// key, which still writes its spacing character into the buffer.
TEST_F(ShellTest, ToUnicodeWithAltGrShiftCtrlAndCaps) {
  // Builds a 256-entry key state in which 0x80 marks each listed key as down and 0x01 in entry
  // 0x14 turns Caps Lock on.
  auto state = [](std::initializer_list<int> down, bool caps = false) {
    std::array<std::uint8_t, 256> keys{};
    for (int key : down) keys[key] = 0x80;
    if (caps) keys[0x14] = 0x01;
    return keys;
  };
  // AltGr is given as Ctrl and Alt held together, each with a side-specific entry too.
  const auto altGr = state({17, 18, 162, 165});
  const auto shiftAltGr = state({16, 17, 18, 160, 162, 165});
  const auto none = state({});
  const auto shift = state({16, 160});
  const auto ctrl = state({17, 162});
  const auto caps = state({}, true);
  struct Case {
    const char* Layout;
    std::uint32_t Key;
    const std::array<std::uint8_t, 256>* State;
    int Result;
    char16_t Typed;
  };
  const Case cases[] = {
      {"de", 'Q', &altGr, 1, u'@'},
      {"de", 'E', &altGr, 1, u'\u20AC'},
      {"de", '7', &altGr, 1, u'{'},
      {"de", 0xDB, &altGr, 1, u'\\'},  // ß key: backslash
      {"de", 0xE2, &altGr, 1, u'|'},
      {"de", 0x08, &altGr, 0, 0},               // a key without an AltGr level types nothing with Ctrl+Alt
      {"de", 0xDB, &shiftAltGr, 1, u'\u00BF'},  // Shift+AltGr: the fourth level
      {"us", 'Q', &altGr, 0, 0},                // no AltGr on the US layout
      {"us", 'Q', &none, 1, u'q'},
      {"us", 'Q', &shift, 1, u'Q'},
      {"us", 'Q', &caps, 1, u'Q'},
      {"us", '2', &shift, 1, u'@'},
      {"de", '2', &shift, 1, u'"'},
      {"us", 'A', &ctrl, 1, 0x01},  // Ctrl with a letter: the control character
      {"us", 0xDB, &ctrl, 1, 0x1B},
      {"us", '1', &ctrl, 0, 0},
      {"us", 0x0D, &none, 1, u'\r'},
      {"us", 0x2E, &none, 0, 0},      // Delete types nothing
      {"de", 0xDC, &none, -1, u'^'},  // a dead key gives its spacing character
      {"de", 0xDD, &shift, -1, u'`'},
      {"us", 0x70, &none, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(KeyboardLayouts::Select(c.Layout));
    auto layout = Win32::GetKeyboardLayout(0);
    char16_t buffer[8] = {};
    // The scan code comes from the same layout, so each case needs only the virtual key.
    auto scan = Win32::MapVirtualKeyExW(c.Key, 0, layout);
    EXPECT_EQ(Win32::ToUnicodeEx(c.Key, scan, c.State->data(), buffer, 8, 4, layout), c.Result)
        << c.Layout << " " << c.Key;
    EXPECT_EQ(buffer[0], c.Typed) << c.Layout << " " << c.Key;
  }
}

TEST_F(ShellTest, NotificationAreaAddsModifiesAndDeletes) {
  // Calls take 0 to add, 1 to modify, 2 to delete and 4 to set the version.
  NotifyIconData data;
  data.Window = window_;
  data.Id = 1;
  data.Flags = 0x87;
  data.CallbackMessage = 0x8001;
  data.Icon = Win32::LoadIconW(ModuleHandle{}, 32512);
  data.Tip = u"Mossquill";
  EXPECT_FALSE(Win32::Shell_NotifyIconW(1, &data));  // nothing to modify yet
  EXPECT_TRUE(Win32::Shell_NotifyIconW(0, &data));
  EXPECT_FALSE(Win32::Shell_NotifyIconW(0, &data));  // already there
  // The version takes effect only through the call with 4, not by being set in the add's data.
  data.Version = 4;
  EXPECT_TRUE(Win32::Shell_NotifyIconW(4, &data));

  NotifyIconData change;
  change.Window = window_;
  change.Id = 1;
  // 0x86 leaves out the 0x1 bit of 0x87 and carries no callback message.
  change.Flags = 0x86;
  change.Icon = data.Icon;
  change.Tip = u"Mossquill: new mail";
  EXPECT_TRUE(Win32::Shell_NotifyIconW(1, &change));
  auto shown = NotifyArea::Find(window_, 1);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Tip, u"Mossquill: new mail");
  EXPECT_EQ(shown->CallbackMessage, 0x8001u);  // kept: the change did not carry it
  EXPECT_EQ(shown->Version, 4u);
  // The change touched only the members it named: the icon still has its callback, and clicks reach it.
  EXPECT_EQ(shown->Flags, 0x87u);
  // Activate returns true when a callback was posted; repeating the same change does not remove
  // it.
  EXPECT_TRUE(NotifyArea::Activate(window_, 1, NotifyIconEvent::Select, 0, 0));
  EXPECT_TRUE(Win32::Shell_NotifyIconW(1, &change));
  EXPECT_TRUE(NotifyArea::Activate(window_, 1, WindowMessage::ContextMenu, 0, 0));

  NotifyIconData removal;
  removal.Window = window_;
  removal.Id = 1;
  EXPECT_TRUE(Win32::Shell_NotifyIconW(2, &removal));
  EXPECT_TRUE(NotifyArea::Icons().empty());

  // RefuseAdds(5) makes the next add fail and leave 5 as the last error.
  NotifyArea::RefuseAdds(5);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::Shell_NotifyIconW(0, &data));
  EXPECT_EQ(Native::GetLastError(), 5u);

  // Every call is kept with its result, for tests to read back.
  auto calls = NotifyArea::Calls();
  // The calls are the failed modify, the add, the repeated add, the version, two modifies, the
  // delete and the refused add; index 4 is the first modify.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].Message, 1u);
  EXPECT_EQ(calls[0].Data.Tip, u"Mossquill");
  EXPECT_FALSE(calls[0].Result);
  EXPECT_EQ(calls[4].Message, 1u);
  EXPECT_EQ(calls[4].Data, change);
  EXPECT_TRUE(calls[4].Result);
}

// UseHost(false) drops the host together with its icons, and adds then fail with Timeout without
// any broadcast. UseHost(true) from absent sends the registered TaskbarCreated message once.
// Calling it again while the host is there sends nothing more.
TEST_F(ShellTest, WithoutATrayHostNothingIsAddedAndItsReturnIsBroadcast) {
  auto taskbarCreated = Win32::RegisterWindowMessageW(u"TaskbarCreated");
  std::vector<std::uint32_t> seen;
  WindowClass windowClass;
  windowClass.ClassName = u"Mossquill.Tests.TrayHost";
  // Records every message, so a count of TaskbarCreated shows how often it was broadcast.
  windowClass.Procedure = [&](WindowHandle, std::uint32_t message, WParam, LParam) -> LResult {
    seen.push_back(message);
    return 0;
  };
  WindowTable::UnregisterClass(windowClass.ClassName);
  ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
  auto listener =
      Win32::CreateWindowExW(WindowExStyle::ToolWindow, windowClass.ClassName, u"", WindowStyleFlag::Popup, 0,
                             0, 0, 0, WindowHandle{}, MenuHandle{}, ModuleHandle{}, nullptr);

  NotifyIconData data;
  data.Window = window_;
  data.Id = 1;
  data.Flags = 0x87;
  data.CallbackMessage = 0x8001;
  data.Icon = Win32::LoadIconW(ModuleHandle{}, 32512);
  ASSERT_TRUE(Win32::Shell_NotifyIconW(0, &data));

  // The host goes and takes its icons; adds fail meanwhile.
  NotifyArea::UseHost(false);
  EXPECT_TRUE(NotifyArea::Icons().empty());
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::Shell_NotifyIconW(0, &data));
  EXPECT_EQ(Native::GetLastError(), ErrorCode::Timeout);
  EXPECT_TRUE(seen.empty());

  // It comes back: every top-level window hears "TaskbarCreated" once, and adds work again.
  NotifyArea::UseHost(true);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), taskbarCreated), 1);
  NotifyArea::UseHost(true);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), taskbarCreated), 1);
  EXPECT_TRUE(Win32::Shell_NotifyIconW(0, &data));
  Win32::DestroyWindow(listener);
}

// Callbacks are posted to the owner with the icon's callback message. Their layout depends on the
// version set with call 4.
TEST_F(ShellTest, ActivatingAnIconPostsItsCallbackInTheVersionsLayout) {
  std::vector<Message> callbacks;
  WindowClass windowClass;
  windowClass.ClassName = u"Mossquill.Tests.TrayOwner";
  windowClass.Procedure = [&](WindowHandle, std::uint32_t message, WParam w, LParam l) -> LResult {
    if (message == 0x8001) callbacks.push_back({message, w, l});
    return 0;
  };
  WindowTable::UnregisterClass(windowClass.ClassName);
  ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
  auto owner =
      Win32::CreateWindowExW(WindowExStyle::ToolWindow, windowClass.ClassName, u"", WindowStyleFlag::Popup, 0,
                             0, 0, 0, WindowHandle{}, MenuHandle{}, ModuleHandle{}, nullptr);
  NotifyIconData data;
  data.Window = owner;
  data.Id = 1;
  data.Flags = 0x87;
  data.CallbackMessage = 0x8001;
  ASSERT_TRUE(Win32::Shell_NotifyIconW(0, &data));

  // Before version 4: the id and the mouse message.
  EXPECT_TRUE(NotifyArea::Activate(owner, 1, NotifyIconEvent::Select, 10, 20));
  // From version 4: the point and the event code with the id.
  data.Version = 4;
  ASSERT_TRUE(Win32::Shell_NotifyIconW(4, &data));
  EXPECT_TRUE(NotifyArea::Activate(owner, 1, WindowMessage::ContextMenu, -5, 1200));
  EXPECT_TRUE(NotifyArea::Activate(owner, 1, NotifyIconEvent::Select, 300, 40));
  // No icon with id 2 yet, so nothing is posted.
  EXPECT_FALSE(NotifyArea::Activate(owner, 2, NotifyIconEvent::Select, 0, 0));
  ASSERT_TRUE(Tests::PumpUntil([&] { return callbacks.size() == 3; }));
  // Before version 4, WParam is the id 1 and LParam is the mouse message that Select is reported
  // as.
  EXPECT_EQ(callbacks[0].W, 1u);
  EXPECT_EQ(callbacks[0].L, 0x202);
  // WParam packs the point, y high and x low: 1200 is 0x04B0 and -5 as 16 bits is 0xFFFB. LParam
  // has the id 1 high and the event, here the context-menu message, low.
  EXPECT_EQ(callbacks[1].W, 0x04B0FFFBu);
  EXPECT_EQ(callbacks[1].L, 0x1007B);
  // (40 << 16) | 300 puts y above x; the low word of 0x10400 is Select's event code with id 1
  // above it.
  EXPECT_EQ(callbacks[2].W, static_cast<WParam>((40 << 16) | 300));
  EXPECT_EQ(callbacks[2].L, 0x10400);

  // An icon without a callback message tells nobody.
  NotifyIconData silent;
  silent.Window = owner;
  silent.Id = 2;
  // Flags 0x2 without the callback bit: the icon shows but posts nothing.
  silent.Flags = 0x2;
  ASSERT_TRUE(Win32::Shell_NotifyIconW(0, &silent));
  EXPECT_FALSE(NotifyArea::Activate(owner, 2, NotifyIconEvent::Select, 0, 0));

  // The window's icons and hotkeys go with it.
  ASSERT_TRUE(Win32::RegisterHotKey(owner, 1, Alt | Ctrl, 'M'));
  // Destroying the owner removes its icons and releases its hotkeys, so Alt | Ctrl M is free for
  // window_.
  Win32::DestroyWindow(owner);
  EXPECT_FALSE(NotifyArea::Find(owner, 1));
  EXPECT_FALSE(NotifyArea::Find(owner, 2));
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 7, Alt | Ctrl, 'M'));
}

TEST_F(ShellTest, RepeatsReachOnlyHotKeysThatTakeThemAndRefusalsKeepTheirCode) {
  ASSERT_TRUE(Win32::RegisterHotKey(window_, 1, Win | Ctrl | NoRepeat, KeyI));
  ASSERT_TRUE(Win32::RegisterHotKey(window_, 2, Win | Ctrl, KeyK));
  // A true third argument marks a repeat. The NoRepeat hotkey ignores it, while hotkey 2 fires and
  // posts id 2.
  EXPECT_FALSE(HotKeyTable::Press(Win | Ctrl, KeyI, true));
  EXPECT_TRUE(HotKeyTable::Press(Win | Ctrl, KeyK, true));

  // Holding the key down repeats it: only the first press of a no-repeat hotkey counts.
  const KeyInput held[] = {{1, 0x5B, 0, 0}, {1, 0x11, 0, 0}, {1, 'I', 0, 0},  {1, 'I', 0, 0},
                           {1, 'I', 0, 0},  {1, 'I', 0, 2},  {1, 0x11, 0, 2}, {1, 0x5B, 0, 2}};
  EXPECT_EQ(Win32::SendInput(8, held, sizeof(KeyInput)), 8u);
  ASSERT_TRUE(Tests::PumpUntil([&] { return messages_.size() == 2; }));
  // The extra pass lets any message from the repeated downs arrive before the size is checked.
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].W, 2u);
  EXPECT_EQ(messages_[1].W, 1u);

  // RefuseWith(5) makes registrations fail with 5 until it is cleared with nullopt.
  HotKeyTable::RefuseWith(5);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 3, Alt | Ctrl, 'L'));
  EXPECT_EQ(Native::GetLastError(), 5u);
  HotKeyTable::RefuseWith(std::nullopt);
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 3, Alt | Ctrl, 'L'));
}

TEST_F(ShellTest, MenusWithoutAChooserOrADisplayAreDismissed) {
  auto menu = Win32::CreatePopupMenu();
  ASSERT_TRUE(Win32::AppendMenuW(menu, 0, 6, u"Quit Mossquill"));
  // With neither a chooser nor a display the menu is dismissed and the call returns 0.
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x122, 10, 20, window_), 0);
  EXPECT_TRUE(Win32::DestroyMenu(menu));
}

TEST_F(ShellTest, PopupMenuReturnsTheChosenCommand) {
  auto menu = Win32::CreatePopupMenu();
  ASSERT_NE(menu, MenuHandle{});
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0x1000, 1, u"Open Mossquill\tWin+Ctrl+I"));
  // The separator item has no id or text; item 2 gets flag 1, which grays it.
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0x800, 0, nullptr));
  EXPECT_TRUE(Win32::AppendMenuW(menu, 1, 0, u"You\u2019re offline"));
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0, 6, u"Quit Mossquill"));

  // Dismissed without a chooser.
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x122, 10, 20, window_), 0);
  // LastShown keeps the items with their text and flags, and the point passed in.
  auto shown = PopupMenus::LastShown();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->Items.size(), 4u);
  EXPECT_EQ(shown->Items[0].Text, u"Open Mossquill\tWin+Ctrl+I");
  EXPECT_EQ(shown->Items[1].Flags, 0x800u);
  EXPECT_EQ(shown->X, 10);
  EXPECT_EQ(shown->Y, 20);

  // Flag 0x100 makes TrackPopupMenuEx return the chosen id. Without it (0x22), the call returns a
  // nonzero value, 1 here, and posts a command message 0x0111 with the id in WParam to window_.
  PopupMenus::SetChooser([](const PopupMenus::Shown&) -> std::uintptr_t { return 6; });
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x122, 0, 0, window_), 6);
  // Without "return the command" the choice goes to the owner as a command message.
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x22, 0, 0, window_), 1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0].Number, 0x0111u);
  EXPECT_EQ(messages_[0].W, 6u);

  // A grayed item cannot be chosen.
  PopupMenus::SetChooser([](const PopupMenus::Shown& m) -> std::uintptr_t { return m.Items[2].Id; });
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x122, 0, 0, window_), 0);

  // Open counts live menus and drops by one on destroy. A second destroy fails with 1401, and
  // appending to the destroyed menu fails.
  auto open = PopupMenus::Open();
  EXPECT_TRUE(Win32::DestroyMenu(menu));
  EXPECT_EQ(PopupMenus::Open(), open - 1);
  EXPECT_FALSE(Win32::DestroyMenu(menu));
  EXPECT_EQ(Native::GetLastError(), 1401u);
  EXPECT_FALSE(Win32::AppendMenuW(menu, 0, 1, u"x"));
}

TEST(Icons, LoadFromFileFallsBackTheWayTheTrayExpects) {
  Tests::TempFolder folder;
  auto ico = (folder / "tray-on-dark.ico").u16string();
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdU16String(ico), "ICO"));
  // The small-icon metric, 49, at the system DPI gives the size to load.
  auto size = Win32::GetSystemMetricsForDpi(49, Win32::GetDpiForSystem());

  // Type 1 with flag 0x10 loads the file from disk at the requested size, which IconTable records
  // as its width; a second destroy fails.
  auto icon = Win32::LoadImageW(ModuleHandle{}, ico.c_str(), 1, size, size, 0x10);
  ASSERT_NE(icon, IconHandle{});
  EXPECT_EQ(IconTable::Find(icon)->Width, size);
  EXPECT_TRUE(Win32::DestroyIcon(icon));
  EXPECT_FALSE(Win32::DestroyIcon(icon));

  auto missing = (folder / "tray-on-light.ico").u16string();
  Native::SetLastError(0);
  EXPECT_EQ(Win32::LoadImageW(ModuleHandle{}, missing.c_str(), 1, 16, 16, 0x10), IconHandle{});
  // A missing file leaves 2; a file that is not an icon gives the null handle.
  EXPECT_EQ(Native::GetLastError(), 2u);
  auto text = (folder / "notes.ico").u16string();
  Tests::WriteText(folder / "notes.ico", "not an icon");
  EXPECT_EQ(Win32::LoadImageW(ModuleHandle{}, text.c_str(), 1, 16, 16, 0x10), IconHandle{});

  // The running program's icon comes from its resources; other programs carry none; anything else is not
  // a program.
  auto self = QCoreApplication::applicationFilePath().toStdU16String();
  auto own = Win32::ExtractIconW(ModuleHandle{}, self.c_str(), 0);
  ASSERT_NE(own, IconHandle{});
  EXPECT_TRUE(IconTable::Find(own)->Program);
  EXPECT_FALSE(IconTable::ToQIcon(own).isNull());
  EXPECT_TRUE(Win32::DestroyIcon(own));
  // Index 5 has no icon and /bin/sh carries none. An empty path returns handle 1 rather than the
  // null handle.
  EXPECT_EQ(Win32::ExtractIconW(ModuleHandle{}, self.c_str(), 5), IconHandle{});
  EXPECT_EQ(Win32::ExtractIconW(ModuleHandle{}, u"/bin/sh", 0), IconHandle{});
  EXPECT_EQ(Win32::ExtractIconW(ModuleHandle{}, u"", 0), IconHandle{1});
  // A standard id with no module gives an icon that IconTable marks Standard.
  auto standard = Win32::LoadIconW(ModuleHandle{}, 32512);
  EXPECT_NE(standard, IconHandle{});
  EXPECT_TRUE(IconTable::Find(standard)->Standard);
}

// Metrics 49 and 50 are 16 at 96 DPI and scale by dpi / 96: 16 × 120 / 96 = 20, × 144 / 96 = 24,
// and × 192 / 96 = 32. Metric 11 gives 48 at 144, which is 32 scaled by 1.5, and metric 0 gives 0.
TEST(SystemMetrics, SmallIconScalesWithDpi) {
  struct Case {
    int Index;
    std::uint32_t Dpi;
    int Size;
  };
  const Case cases[] = {{49, 96, 16},  {50, 96, 16},  {49, 120, 20},
                        {49, 144, 24}, {49, 192, 32}, {11, 144, 48}};
  for (const auto& c : cases)
    EXPECT_EQ(Win32::GetSystemMetricsForDpi(c.Index, c.Dpi), c.Size) << c.Index << " " << c.Dpi;
  EXPECT_EQ(Win32::GetSystemMetricsForDpi(0, 96), 0);
}

// Off screen no window manager keeps desktops: the shell's manager cannot be made, like any unknown class.
TEST(VirtualDesktops, WithoutAWindowManagersDesktopsTheManagerIsNotThere) {
  // CoCreateInstance fails with 0x80040154 for the manager's class as for any unknown class, and
  // resets the pointer it was given to empty.
  std::shared_ptr<ComObject> object = std::make_shared<ComObject>();
  auto classId = *Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48a");
  EXPECT_EQ(classId, VirtualDesktopManager::ClassId());
  EXPECT_EQ(Win32::CoCreateInstance(classId, ClassContext::All, object), static_cast<HResult>(0x80040154));
  EXPECT_FALSE(object);

  auto other = *Guid::Parse("{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(Win32::CoCreateInstance(other, ClassContext::All, object), static_cast<HResult>(0x80040154));
  EXPECT_FALSE(object);
  // Parse refuses an id one hex digit short and accepts braces; Text prints lowercase without
  // braces.
  EXPECT_FALSE(Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48"));
  EXPECT_EQ(classId.Text(), "aa509086-5ca9-4c25-8f95-589d3c07b48a");
}

TEST(VirtualDesktops, DesktopIdsCarryTheirNumber) {
  // DesktopId and DesktopNumber round-trip each tested number up to 0xFFFFFFFE, and no id is
  // empty.
  for (std::uint32_t number : {0u, 1u, 7u, 0xFFFFu, 0xFFFFFFFEu}) {
    const Guid id = VirtualDesktopManager::DesktopId(number);
    EXPECT_FALSE(id.IsEmpty()) << number;
    EXPECT_EQ(VirtualDesktopManager::DesktopNumber(id), number);
  }
  EXPECT_NE(VirtualDesktopManager::DesktopId(0), VirtualDesktopManager::DesktopId(1));
  // DesktopId(0) ends in ...0001, not in the base id's ...0000, which DesktopNumber refuses.
  EXPECT_EQ(VirtualDesktopManager::DesktopId(0).Text(), "4d6f7373-7175-696c-6c00-000000000001");
  // The empty id, another GUID and the base itself are no desktop's.
  for (const char* text : {"00000000-0000-0000-0000-000000000000", "aa509086-5ca9-4c25-8f95-589d3c07b48a",
                           "4d6f7373-7175-696c-6c00-000000000000", "4d6f7373-7175-696c-6c00-010000000001"}) {
    // Only ids built on the base carry a number. The empty id, the manager's class id, the base
    // itself and an id differing from the base outside the number all give nothing.
    EXPECT_FALSE(VirtualDesktopManager::DesktopNumber(*Guid::Parse(text))) << text;
  }
}

TEST(VirtualDesktops, AnotherProgramsWindowHasAHandleOfItsOwn) {
  // ForeignWindow turns another program's window id into a stable handle: the same id gives the
  // same handle, another id another. ForeignId gives the id back, and id 0 gives the empty handle.
  const WindowHandle foreign = WindowTable::ForeignWindow(0x1a00007);
  EXPECT_NE(foreign, WindowHandle{});
  EXPECT_EQ(WindowTable::ForeignWindow(0x1a00007), foreign);
  EXPECT_NE(WindowTable::ForeignWindow(0x1a00008), foreign);
  EXPECT_EQ(WindowTable::ForeignId(foreign), 0x1a00007u);
  EXPECT_EQ(WindowTable::ForeignWindow(0), WindowHandle{});
  // Foreign handles are not IsWindow windows and have no widget.
  EXPECT_FALSE(WindowTable::IsWindow(foreign));

  QWidget panel;
  const WindowHandle own = WindowTable::HandleOf(&panel);
  // ForeignId gives nothing for this process's widgets or for the shell window.
  EXPECT_FALSE(WindowTable::ForeignId(own));
  EXPECT_FALSE(WindowTable::ForeignId(WindowTable::ShellWindow()));
  EXPECT_EQ(WindowTable::WidgetOf(foreign), nullptr);
}

}  // namespace
}  // namespace Mossquill
