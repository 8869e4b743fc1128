#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <array>
#include <vector>

#include "Platform/HotKeyTable.h"
#include "Platform/IconTable.h"
#include "Platform/KeyboardLayouts.h"
#include "Platform/Native.h"
#include "Platform/NotifyArea.h"
#include "Platform/PopupMenus.h"
#include "Platform/SyntheticInput.h"
#include "Platform/Win32.h"
#include "Support.h"

namespace Mossquill {
namespace {

constexpr std::uint32_t Win = 0x8, Ctrl = 0x2, Alt = 0x1, NoRepeat = 0x4000;
constexpr std::uint32_t KeyI = 'I', KeyK = 'K';

// One message window that records hotkey and command messages, with the shell's tables cleaned afterwards.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::u16string className = u"Mossquill.Tests.Shell";
    WindowClass windowClass;
    windowClass.ClassName = className.c_str();
    windowClass.Procedure = [this](WindowHandle, std::uint32_t message, WParam w, LParam l) -> LResult {
      if (message == Win32::WmHotKey || message == Win32::WmCommand) messages_.push_back({message, w, l});
      return 0;
    };
    WindowTable::UnregisterClass(className);
    ASSERT_NE(Win32::RegisterClassExW(windowClass), 0);
    window_ = Win32::CreateWindowExW(0x80, className.c_str(), u"Mossquill", 0x80000000u, 0, 0, 0, 0,
                                     WindowHandle{}, MenuHandle{}, ModuleHandle{}, nullptr);
    ASSERT_NE(window_, WindowHandle{});
  }
  void TearDown() override {
    for (const auto& r : HotKeyTable::Registered()) Win32::UnregisterHotKey(r.Window, r.Id);
    HotKeyTable::ClearElsewhere();
    SyntheticInput::ClearSent();
    SyntheticInput::BlockAfter(std::nullopt);
    NotifyArea::Clear();
    PopupMenus::SetChooser(nullptr);
    KeyboardLayouts::Select("us");
    Win32::DestroyWindow(window_);
  }

  struct Message {
    std::uint32_t Number;
    WParam W;
    LParam L;
  };
  WindowHandle window_{};
  std::vector<Message> messages_;
};

TEST_F(ShellTest, HotKeyCombinationTakenElsewhereFailsWith1409) {
  HotKeyTable::HoldElsewhere(Win | Ctrl, KeyI);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 1, Win | Ctrl | NoRepeat, KeyI));
  EXPECT_EQ(Native::GetLastError(), 1409u);
  EXPECT_TRUE(Win32::RegisterHotKey(window_, 1, Win | Ctrl | NoRepeat, KeyK));

  // The same combination twice in this process, or the same id twice on a window, is refused too.
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 99, Win | Ctrl, KeyK));
  EXPECT_EQ(Native::GetLastError(), 1409u);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::RegisterHotKey(window_, 1, Alt, KeyK));
  EXPECT_EQ(Native::GetLastError(), 1409u);

  ASSERT_EQ(HotKeyTable::Registered().size(), 1u);
  EXPECT_EQ(HotKeyTable::Registered()[0], (HotKeyTable::Registration{window_, 1, Win | Ctrl, KeyK}));
}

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
  EXPECT_EQ(SyntheticInput::Sent(), inputs);

  // Only the key with its modifiers fires: the key alone does not.
  const KeyInput alone[] = {{1, static_cast<std::uint16_t>(KeyI), 0, 0},
                            {1, static_cast<std::uint16_t>(KeyI), 0, 2}};
  EXPECT_EQ(Win32::SendInput(2, alone, sizeof(KeyInput)), 2u);
  QCoreApplication::processEvents();
  EXPECT_EQ(messages_.size(), 1u);
}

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

TEST_F(ShellTest, KeyboardLayoutsNameAndTypeKeys) {
  auto us = Win32::GetKeyboardLayout(0);
  EXPECT_EQ(Win32::MapVirtualKeyExW('A', 2, us), static_cast<std::uint32_t>('A'));
  EXPECT_EQ(Win32::MapVirtualKeyExW(0xC0, 2, us), static_cast<std::uint32_t>('`'));
  EXPECT_EQ(Win32::MapVirtualKeyExW('Q', 0, us), 0x10u);
  EXPECT_EQ(Win32::MapVirtualKeyExW(0x10, 1, us), static_cast<std::uint32_t>('Q'));
  EXPECT_EQ(Win32::MapVirtualKeyExW(0x36, 1, us), 0x10u);  // right Shift's scan code: Shift
  EXPECT_EQ(Win32::MapVirtualKeyExW(0x36, 3, us), 0xA1u);  // ... or, told apart, right Shift
  EXPECT_EQ(Win32::MapVirtualKeyExW(0x70, 2, us), 0u);     // F1 types nothing

  ASSERT_TRUE(KeyboardLayouts::Select("de"));
  auto de = Win32::GetKeyboardLayout(0);
  EXPECT_NE(de, us);
  EXPECT_EQ(Win32::MapVirtualKeyExW(0xC0, 2, de), 0xF6u);                      // ö
  EXPECT_EQ(Win32::MapVirtualKeyExW('Z', 0, de), 0x15u);                       // QWERTZ
  EXPECT_EQ(Win32::MapVirtualKeyExW(0xDC, 2, de) & 0x80000000u, 0x80000000u);  // ^ is a dead key
  EXPECT_FALSE(KeyboardLayouts::Select("xx"));
  EXPECT_EQ(KeyboardLayouts::Current(), "de");
}

TEST_F(ShellTest, ToUnicodeWithAltGr) {
  std::array<std::uint8_t, 256> altGr{};
  for (int key : {17, 18, 162, 165}) altGr[key] = 0x80;
  std::array<std::uint8_t, 256> none{};
  struct Case {
    const char* Layout;
    std::uint32_t Key;
    const std::array<std::uint8_t, 256>* State;
    int Result;
    char16_t Typed;
  };
  const Case cases[] = {
      {"de", 'Q', &altGr, 1, u'@'}, {"de", 'E', &altGr, 1, u'\u20AC'}, {"de", 'K', &altGr, 0, 0},
      {"us", 'Q', &altGr, 0, 0},    {"us", 'Q', &none, 1, u'q'},       {"de", 0xDC, &none, -1, u'^'},
      {"de", '7', &altGr, 1, u'{'}, {"us", 0x70, &none, 0, 0},
  };
  for (const auto& c : cases) {
    KeyboardLayouts::Select(c.Layout);
    auto layout = Win32::GetKeyboardLayout(0);
    char16_t buffer[8] = {};
    auto scan = Win32::MapVirtualKeyExW(c.Key, 0, layout);
    EXPECT_EQ(Win32::ToUnicodeEx(c.Key, scan, c.State->data(), buffer, 8, 4, layout), c.Result)
        << c.Layout << c.Key;
    EXPECT_EQ(buffer[0], c.Typed) << c.Layout << c.Key;
  }
}

TEST_F(ShellTest, NotificationAreaAddsModifiesAndDeletes) {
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
  data.Version = 4;
  EXPECT_TRUE(Win32::Shell_NotifyIconW(4, &data));

  NotifyIconData change;
  change.Window = window_;
  change.Id = 1;
  change.Flags = 0x86;
  change.Icon = data.Icon;
  change.Tip = u"Mossquill: new mail";
  EXPECT_TRUE(Win32::Shell_NotifyIconW(1, &change));
  auto shown = NotifyArea::Find(window_, 1);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Tip, u"Mossquill: new mail");
  EXPECT_EQ(shown->CallbackMessage, 0x8001u);  // kept: the change did not carry it
  EXPECT_EQ(shown->Version, 4u);

  NotifyIconData removal;
  removal.Window = window_;
  removal.Id = 1;
  EXPECT_TRUE(Win32::Shell_NotifyIconW(2, &removal));
  EXPECT_TRUE(NotifyArea::Icons().empty());

  NotifyArea::RefuseAdds(1460);
  Native::SetLastError(0);
  EXPECT_FALSE(Win32::Shell_NotifyIconW(0, &data));
  EXPECT_EQ(Native::GetLastError(), 1460u);
}

TEST_F(ShellTest, PopupMenuReturnsTheChosenCommand) {
  auto menu = Win32::CreatePopupMenu();
  ASSERT_NE(menu, MenuHandle{});
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0x1000, 1, u"Open Mossquill\tWin+Ctrl+I"));
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0x800, 0, nullptr));
  EXPECT_TRUE(Win32::AppendMenuW(menu, 1, 0, u"You\u2019re offline"));
  EXPECT_TRUE(Win32::AppendMenuW(menu, 0, 6, u"Quit Mossquill"));

  // Dismissed without a chooser.
  EXPECT_EQ(Win32::TrackPopupMenuEx(menu, 0x122, 10, 20, window_), 0);
  auto shown = PopupMenus::LastShown();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->Items.size(), 4u);
  EXPECT_EQ(shown->Items[0].Text, u"Open Mossquill\tWin+Ctrl+I");
  EXPECT_EQ(shown->Items[1].Flags, 0x800u);
  EXPECT_EQ(shown->X, 10);
  EXPECT_EQ(shown->Y, 20);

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
  auto size = Win32::GetSystemMetricsForDpi(49, Win32::GetDpiForSystem());

  auto icon = Win32::LoadImageW(ModuleHandle{}, ico.c_str(), 1, size, size, 0x10);
  ASSERT_NE(icon, IconHandle{});
  EXPECT_EQ(IconTable::Find(icon)->Width, size);
  EXPECT_TRUE(Win32::DestroyIcon(icon));
  EXPECT_FALSE(Win32::DestroyIcon(icon));

  auto missing = (folder / "tray-on-light.ico").u16string();
  Native::SetLastError(0);
  EXPECT_EQ(Win32::LoadImageW(ModuleHandle{}, missing.c_str(), 1, 16, 16, 0x10), IconHandle{});
  EXPECT_EQ(Native::GetLastError(), 2u);
  auto text = (folder / "notes.ico").u16string();
  Tests::WriteText(folder / "notes.ico", "not an icon");
  EXPECT_EQ(Win32::LoadImageW(ModuleHandle{}, text.c_str(), 1, 16, 16, 0x10), IconHandle{});

  // The program's own file carries no icon; anything else is not a program.
  auto self = QCoreApplication::applicationFilePath().toStdU16String();
  EXPECT_EQ(Win32::ExtractIconW(ModuleHandle{}, self.c_str(), 0), IconHandle{});
  EXPECT_EQ(Win32::ExtractIconW(ModuleHandle{}, u"", 0), IconHandle{1});
  auto standard = Win32::LoadIconW(ModuleHandle{}, 32512);
  EXPECT_NE(standard, IconHandle{});
  EXPECT_TRUE(IconTable::Find(standard)->Standard);
}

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

TEST(VirtualDesktops, OneDesktopHoldsEveryWindow) {
  std::shared_ptr<ComObject> object;
  auto classId = *Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48a");
  ASSERT_EQ(Win32::CoCreateInstance(classId, 0x17, object), 0);
  auto manager = std::dynamic_pointer_cast<VirtualDesktopManager>(object);
  ASSERT_TRUE(manager);
  QWidget panel;
  auto handle = WindowTable::HandleOf(&panel);
  Guid desktop;
  EXPECT_EQ(manager->GetWindowDesktopId(handle, &desktop), 0);
  EXPECT_FALSE(desktop.IsEmpty());
  EXPECT_EQ(manager->MoveWindowToDesktop(handle, desktop), 0);
  EXPECT_NE(manager->GetWindowDesktopId(WindowHandle{0x123}, &desktop), 0);

  auto other = *Guid::Parse("{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(Win32::CoCreateInstance(other, 0x17, object), static_cast<HResult>(0x80040154));
  EXPECT_FALSE(object);
  EXPECT_FALSE(Guid::Parse("aa509086-5ca9-4c25-8f95-589d3c07b48"));
  EXPECT_EQ(classId.Text(), "aa509086-5ca9-4c25-8f95-589d3c07b48a");
}

}  // namespace
}  // namespace Mossquill
