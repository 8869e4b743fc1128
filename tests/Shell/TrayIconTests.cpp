/*
 * Tests TrayIcon against the simulated notification area, registry and icon table. Each test gets
 * a fresh message window and tray icon whose Clicked and MenuRequested handlers write strings into
 * seen_. Tests drive the icon through Show, Hide, SetNewMail and Update, or change the registry
 * theme value and the tray host's presence. They then check the area's record for this window with
 * id 1, the icon file that record points to, and the calls the area received after a counted
 * point. Static state in TrayIcon, Registry and NotifyArea is set per test in SetUp and reset in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windowing/IconTable.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/MessageWindow.h"
#include "Shell/TrayIcon.h"
#include "Support.h"
#include "Support/Printers.h"

namespace Mossquill {
namespace {

// A tray icon on its own message window, with the program's icon files in a folder of its own, a registry
// file of its own and a tray host standing by.
class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assets are copied into the temp folder so tests can point TrayIcon at an empty folder
    // and back at this one without touching the build's asset folder.
    std::filesystem::create_directories(folder_ / "Assets" / "Tray");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(MOSSQUILL_ASSETS) / "Tray")) {
      std::filesystem::copy_file(entry.path(), folder_ / "Assets" / "Tray" / entry.path().filename());
    }
    // These static settings are made before the window and icon exist, so the icon starts with the
    // test's own folder and registry file and an empty area with a host present.
    TrayIcon::UseFolder(folder_.Path());
    Registry::UseFile(folder_ / "registry.json");
    NotifyArea::Clear();
    NotifyArea::UseHost(true);
    window_ = std::make_unique<MessageWindow>();
    tray_ = std::make_unique<TrayIcon>(*window_);
    // The returned Subscription objects are kept in listening_ for the fixture's lifetime; both
    // handlers only append to seen_, which LeftAndRightClick reads.
    listening_.push_back(tray_->Clicked.Add([this] { seen_.push_back("clicked"); }));
    listening_.push_back(tray_->MenuRequested.Add([this](std::int32_t x, std::int32_t y) {
      seen_.push_back("menu " + std::to_string(x) + " " + std::to_string(y));
    }));
  }
  void TearDown() override {
    // tray_ is released before window_, the window it was constructed on; AllowAll then lifts any
    // DenyAccess a failed case left behind before the overrides are cleared.
    tray_.reset();
    window_.reset();
    NotifyArea::Clear();
    Registry::AllowAll();
    Registry::UseFile({});
    TrayIcon::UseFolder({});
  }

  // Creates the key first, then writes the value or, for nullopt, deletes it; the "no value" theme
  // case depends on that delete.
  void SetTheme(const std::optional<RegistryValue>& value) {
    auto key = Registry::CreateKey(TrayIcon::ThemeKey);
    if (value) {
      key.SetValue(TrayIcon::ThemeValue, *value);
    } else {
      key.DeleteValue(TrayIcon::ThemeValue);
    }
  }
  // The tests expect the tray icon to register under id 1 on its message window; nullopt means the
  // area holds no icon for it.
  std::optional<NotifyIconData> Record() const { return NotifyArea::Find(window_->Handle(), 1); }
  // The file name of the icon the area shows.
  std::string IconFile() const {
    auto record = Record();
    if (!record) return "(no icon shown)";
    auto icon = IconTable::Find(record->Icon);
    // A record whose handle is no longer in IconTable is reported separately from having no record
    // at all.
    return icon ? std::filesystem::path(icon->Path).filename().string() : "(destroyed icon)";
  }
  // A left click and a right click on the icon, as its host reports them: what the tray icon raised, or
  // "not delivered" for a click the area did not pass on.
  std::vector<std::string> LeftAndRightClick() {
    seen_.clear();
    // Both activations must be accepted; the handlers may run through the message loop, so
    // PumpUntil waits until two strings have arrived.
    if (!NotifyArea::Activate(window_->Handle(), 1, NotifyIconEvent::Select, 10, 20) ||
        !NotifyArea::Activate(window_->Handle(), 1, WindowMessage::ContextMenu, 30, 40))
      return {"not delivered"};
    Tests::PumpUntil([&] { return seen_.size() >= 2; });
    return seen_;
  }
  std::vector<NotifyArea::Call> CallsSince(std::size_t count) const {
    auto calls = NotifyArea::Calls();
    // The count is clamped to the log's size, so a count above it gives an empty vector instead of
    // an iterator past the end, e.g. count 5 with 3 calls gives no calls.
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(count, calls.size())), calls.end()};
  }

  Tests::TempFolder folder_;
  std::unique_ptr<MessageWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  std::vector<std::string> seen_;
  std::vector<Subscription> listening_;
};

// Only a readable DWORD of 1 picks the light icons; a missing value, the string "1", DWORD 2, raw
// bytes and denied access all fall back to dark. The dot variant and the longer tip follow the
// new-mail flag.
TEST_F(TrayIconTest, IconFileAndTipFollowTheTaskbarThemeAndNewMail) {
  struct Case {
    const char* Name;
    std::optional<RegistryValue> Theme;
    bool Denied;
    bool NewMail;
    std::string File;
    std::u16string Tip;
  };
  const Case cases[] = {
      {"light, mail", RegistryValue::FromDWord(1), false, true, "tray-on-light-dot.ico",
       u"Mossquill: new mail"},
      {"light", RegistryValue::FromDWord(1), false, false, "tray-on-light.ico", u"Mossquill"},
      {"dark", RegistryValue::FromDWord(0), false, false, "tray-on-dark.ico", u"Mossquill"},
      {"no value, mail", std::nullopt, false, true, "tray-on-dark-dot.ico", u"Mossquill: new mail"},
      {"text 1", RegistryValue::FromString("1"), false, false, "tray-on-dark.ico", u"Mossquill"},
      {"number 2", RegistryValue::FromDWord(2), false, false, "tray-on-dark.ico", u"Mossquill"},
      {"bytes", RegistryValue::FromBinary({1, 0, 0, 0}), false, false, "tray-on-dark.ico", u"Mossquill"},
      {"unreadable", RegistryValue::FromDWord(1), true, false, "tray-on-dark.ico", u"Mossquill"},
  };
  // Every chosen icon must be loaded at the small-icon width for the system DPI.
  const auto size = Win32::GetSystemMetricsForDpi(SystemMetric::SmallIconWidth, Win32::GetDpiForSystem());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetTheme(c.Theme);
    if (c.Denied) Registry::DenyAccess(TrayIcon::ThemeKey);
    // Counting calls after this line keeps the hidden flag change out, so Show must produce
    // exactly Add then SetVersion.
    tray_->SetNewMail(c.NewMail);  // hidden: only the flag changes
    auto before = NotifyArea::Calls().size();
    tray_->Show();
    ASSERT_TRUE(tray_->Shown());
    auto record = Record();
    ASSERT_TRUE(record);
    EXPECT_EQ(IconFile(), c.File);
    EXPECT_EQ(IconTable::Find(record->Icon)->Width, size);
    EXPECT_EQ(record->Tip, c.Tip);
    EXPECT_EQ(record->Flags, 0x87u);
    EXPECT_EQ(record->CallbackMessage, 0x8001u);
    EXPECT_EQ(record->Version, 4u);
    auto calls = CallsSince(before);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Message, NotifyIconMessage::Add);
    // The Add carries the same data the icon builds for these flags, so the area's record and the
    // icon's own view agree.
    EXPECT_EQ(calls[0].Data, tray_->Data(0x87));
    EXPECT_EQ(calls[1].Message, NotifyIconMessage::SetVersion);
    EXPECT_EQ(calls[1].Data.Version, 4u);

    tray_->Hide();
    EXPECT_FALSE(tray_->Shown());
    EXPECT_FALSE(Record());
    calls = CallsSince(before);
    ASSERT_EQ(calls.size(), 3u);
    // Hiding adds a single Delete with flags 0, making three calls since before.
    EXPECT_EQ(calls[2].Message, NotifyIconMessage::Delete);
    EXPECT_EQ(calls[2].Data.Flags, 0u);
    // Lifts the denial so the next case's SetTheme can write the key.
    Registry::AllowAll();
  }
}

// A flag set to its current value sends nothing; a real change sends one Modify. While hidden only
// NewMail() changes, and the next Show draws with the current flag.
TEST_F(TrayIconTest, NewMailRedrawsOnlyAShownIconAndOnlyWhenItChanges) {
  SetTheme(RegistryValue::FromDWord(1));
  tray_->Show();
  auto before = NotifyArea::Calls().size();
  tray_->SetNewMail(false);
  EXPECT_TRUE(CallsSince(before).empty());

  tray_->SetNewMail(true);
  auto calls = CallsSince(before);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Message, NotifyIconMessage::Modify);
  EXPECT_EQ(calls[0].Data.Flags, 0x86u);
  EXPECT_EQ(IconFile(), "tray-on-light-dot.ico");
  EXPECT_EQ(Record()->Tip, u"Mossquill: new mail");

  tray_->Hide();
  before = NotifyArea::Calls().size();
  tray_->SetNewMail(false);
  EXPECT_FALSE(tray_->NewMail());
  EXPECT_TRUE(CallsSince(before).empty());
  tray_->Show();
  EXPECT_EQ(IconFile(), "tray-on-light.ico");
}

TEST_F(TrayIconTest, SwitchingTheTaskbarToDarkRedrawsWithoutRemoving) {
  SetTheme(RegistryValue::FromDWord(1));
  tray_->Show();
  auto lightIcon = Record()->Icon;
  auto before = NotifyArea::Calls().size();

  // The desktop's setting is written; the shell tells every top-level window.
  SetTheme(RegistryValue::FromDWord(0));
  // The registry write alone triggers nothing directly; the icon updates only once the broadcast
  // setting change is pumped, so this waits on the file name.
  ASSERT_TRUE(Tests::PumpUntil([&] { return IconFile() == "tray-on-dark.ico"; })) << IconFile();
  auto calls = CallsSince(before);
  ASSERT_FALSE(calls.empty());
  // A theme switch must redraw in place: any Delete or Add here would fail, and the old light
  // handle must be gone from IconTable.
  for (const auto& call : calls) EXPECT_EQ(call.Message, NotifyIconMessage::Modify);
  EXPECT_TRUE(tray_->Shown());
  // The light icon was replaced and destroyed.
  EXPECT_FALSE(IconTable::Find(lightIcon));

  // A change of the application's palette is a setting change too.
  before = NotifyArea::Calls().size();
  QApplication::setPalette(QPalette(Qt::darkGray));
  ASSERT_TRUE(Tests::PumpUntil([&] { return !CallsSince(before).empty(); }));
  EXPECT_EQ(CallsSince(before)[0].Message, NotifyIconMessage::Modify);
  QApplication::setPalette(QPalette());

  // A hidden icon ignores setting changes.
  tray_->Hide();
  before = NotifyArea::Calls().size();
  // Sending SettingChange straight to the window exercises the handler itself, so the empty call
  // list shows the hidden icon ignored it.
  WindowTable::Send(window_->Handle(), WindowMessage::SettingChange, 0, 0);
  EXPECT_TRUE(CallsSince(before).empty());
}

TEST_F(TrayIconTest, ReplacedIconsAreDestroyed) {
  tray_->Show();
  // After five flips the live handle count must equal the count after the first Show: each
  // replaced icon is destroyed, so handles do not pile up.
  auto alive = IconTable::Count();
  for (int i = 0; i < 5; ++i) {
    tray_->SetNewMail(i % 2 == 0);
    tray_->Update();
  }
  EXPECT_EQ(IconTable::Count(), alive);
}

TEST_F(TrayIconTest, WithoutTheAssetsFolderTheIconIsTheProgramsOwn) {
  Tests::TempFolder empty;
  // With no tray files the icon falls back to the program's icon, which must still convert to a
  // non-null QIcon.
  TrayIcon::UseFolder(empty.Path());
  tray_->Show();
  auto record = Record();
  ASSERT_TRUE(record);
  auto icon = IconTable::Find(record->Icon);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->Program);
  EXPECT_FALSE(IconTable::ToQIcon(record->Icon).isNull());
}

TEST_F(TrayIconTest, WithoutAnyIconOfItsOwnTheSharedStandardIconIsUsedAndNeverDestroyed) {
  Tests::TempFolder empty;
  TrayIcon::UseFolder(empty.Path());
  // With both the files and the program icon gone, the shared standard icon is used, and a
  // new-mail change keeps it.
  IconTable::HideProgramIcon(true);
  auto destroys = IconTable::SharedDestroys();
  tray_->Show();
  ASSERT_TRUE(Record());
  EXPECT_TRUE(IconTable::Find(Record()->Icon)->Standard);
  tray_->SetNewMail(true);
  EXPECT_TRUE(IconTable::Find(Record()->Icon)->Standard);

  // The icon files come back: the standard icon is replaced, not destroyed.
  TrayIcon::UseFolder(folder_.Path());
  tray_->Update();
  EXPECT_EQ(IconFile(), "tray-on-dark-dot.ico");
  // Restoring the folder replaces the standard icon; an unchanged shared-destroy count shows it
  // was swapped without being destroyed. No theme value is set, so new mail gives the dark dot.
  EXPECT_EQ(IconTable::SharedDestroys(), destroys);
  IconTable::HideProgramIcon(false);
}

TEST_F(TrayIconTest, AFailedAddIsReportedAndLeavesTheIconHidden) {
  struct Case {
    const char* Name;
    bool NoHost;
    std::optional<std::uint32_t> Refusal;
    std::string Error;
  };
  const Case cases[] = {
      {"no tray host", true, std::nullopt, "1460"},
      {"refused", false, 5, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Created inside the loop so each case sees only its own events.
    Tests::Reports reports;
    if (c.NoHost) NotifyArea::UseHost(false);
    NotifyArea::RefuseAdds(c.Refusal);
    tray_->Show();
    EXPECT_FALSE(tray_->Shown());
    EXPECT_FALSE(Record());
    auto events = reports.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Name, "tray icon not added");
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Warn);
    EXPECT_FALSE(events[0].Error);
    // The failure is a Warn event without an error object, carrying the area's code as the "error"
    // text.
    EXPECT_EQ(Tests::Prop(events[0], "error"), c.Error);
    // Hidden again, the icon is no longer wanted: the host's return does not add it.
    tray_->Hide();
    // Hide clears the wish to be shown, so the host's return here must not add the icon; the Show
    // after the loop still tries again.
    NotifyArea::RefuseAdds(std::nullopt);
    NotifyArea::UseHost(true);
    EXPECT_FALSE(tray_->Shown());
  }
  // The next show tries again.
  tray_->Show();
  EXPECT_TRUE(tray_->Shown());
}

TEST_F(TrayIconTest, TheTrayHostComingBackBringsAShownIconBack) {
  tray_->Show();
  // Removing the host drops its records; bringing it back re-adds a shown icon with the same Add
  // and SetVersion pair as a normal Show.
  NotifyArea::UseHost(false);  // the host goes, and its icons with it
  EXPECT_FALSE(Record());
  auto before = NotifyArea::Calls().size();
  NotifyArea::UseHost(true);  // "TaskbarCreated"
  ASSERT_TRUE(Record());
  EXPECT_TRUE(tray_->Shown());
  auto calls = CallsSince(before);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Message, NotifyIconMessage::Add);
  EXPECT_EQ(calls[1].Message, NotifyIconMessage::SetVersion);

  // A hidden icon stays hidden.
  tray_->Hide();
  NotifyArea::UseHost(false);
  before = NotifyArea::Calls().size();
  NotifyArea::UseHost(true);
  EXPECT_TRUE(CallsSince(before).empty());
  EXPECT_FALSE(tray_->Shown());
}

TEST_F(TrayIconTest, AnIconWantedWhileNoTrayHostIsThereIsAddedWhenOneComes) {
  NotifyArea::UseHost(false);
  tray_->Show();
  // Show without a host fails but is remembered; the host's arrival performs the add with the same
  // data as a direct Show, and clicks then work.
  EXPECT_FALSE(tray_->Shown());
  auto before = NotifyArea::Calls().size();
  NotifyArea::UseHost(true);  // "TaskbarCreated"
  EXPECT_TRUE(tray_->Shown());
  ASSERT_TRUE(Record());
  auto calls = CallsSince(before);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Message, NotifyIconMessage::Add);
  EXPECT_EQ(calls[0].Data, tray_->Data(0x87));
  EXPECT_EQ(calls[1].Message, NotifyIconMessage::SetVersion);
  EXPECT_EQ(LeftAndRightClick(), (std::vector<std::string>{"clicked", "menu 30 40"}));

  // The new-mail dot set meanwhile is drawn by the add.
  tray_->Hide();
  NotifyArea::UseHost(false);
  tray_->Show();
  // The flag set while the icon is wanted but not added is used by the add, giving the dark dot.
  tray_->SetNewMail(true);
  NotifyArea::UseHost(true);
  EXPECT_TRUE(tray_->Shown());
  EXPECT_EQ(IconFile(), "tray-on-dark-dot.ico");
}

TEST_F(TrayIconTest, AnIconHiddenBeforeTheTrayHostComesIsNotAdded) {
  NotifyArea::UseHost(false);
  tray_->Show();
  tray_->Hide();
  auto before = NotifyArea::Calls().size();
  NotifyArea::UseHost(true);
  EXPECT_FALSE(tray_->Shown());
  EXPECT_TRUE(CallsSince(before).empty());

  // Shown again, then hidden, while the host is away: still nothing.
  NotifyArea::UseHost(false);
  tray_->Show();
  // Two Shows followed by one Hide still leave the icon unwanted: showing is a state, not a
  // counted request.
  tray_->Show();
  tray_->Hide();
  before = NotifyArea::Calls().size();
  NotifyArea::UseHost(true);
  EXPECT_FALSE(tray_->Shown());
  EXPECT_TRUE(CallsSince(before).empty());
}

TEST_F(TrayIconTest, AnAddRefusedForAnotherReasonIsTriedAgainWhenAHostComes) {
  // A refusal with any code still leaves the icon wanted, so a later host arrival adds it even
  // though this refusal was not about a missing host.
  NotifyArea::RefuseAdds(5);
  tray_->Show();
  EXPECT_FALSE(tray_->Shown());
  NotifyArea::RefuseAdds(std::nullopt);
  NotifyArea::UseHost(false);
  EXPECT_FALSE(tray_->Shown());
  NotifyArea::UseHost(true);
  EXPECT_TRUE(tray_->Shown());
  EXPECT_TRUE(Record());
}

TEST_F(TrayIconTest, ClicksStillReachTheIconAfterAnyNumberOfChanges) {
  SetTheme(RegistryValue::FromDWord(1));
  tray_->Show();
  const std::vector<std::string> both{"clicked", "menu 30 40"};
  EXPECT_EQ(LeftAndRightClick(), both);

  tray_->SetNewMail(true);
  EXPECT_EQ(IconFile(), "tray-on-light-dot.ico");
  EXPECT_EQ(LeftAndRightClick(), both) << "after the new-mail dot";
  tray_->SetNewMail(false);
  EXPECT_EQ(LeftAndRightClick(), both) << "after the dot went";

  // The taskbar turns dark: the shell's setting change redraws the icon.
  SetTheme(RegistryValue::FromDWord(0));
  ASSERT_TRUE(Tests::PumpUntil([&] { return IconFile() == "tray-on-dark.ico"; })) << IconFile();
  EXPECT_EQ(LeftAndRightClick(), both) << "after the theme";

  for (int i = 0; i < 5; ++i) {
    tray_->SetNewMail(i % 2 == 0);
    tray_->Update();
  }
  EXPECT_EQ(LeftAndRightClick(), both) << "after many changes";
  auto record = Record();
  ASSERT_TRUE(record);
  // After the Modify calls the record keeps the flags, callback message and version the first Add
  // set.
  EXPECT_EQ(record->Flags, 0x87u);
  EXPECT_EQ(record->CallbackMessage, 0x8001u);
  EXPECT_EQ(record->Version, 4u);
}

TEST_F(TrayIconTest, ClicksBecomeClickedAndMenuRequests) {
  tray_->Show();
  // Only Select, ContextMenu and KeySelect produce events, three in all; MouseMove, the double
  // click and MiddleButtonUp raise nothing.
  const std::uint32_t events[] = {WindowMessage::MouseMove,   NotifyIconEvent::Select,
                                  WindowMessage::ContextMenu, WindowMessage::LeftButtonDoubleClick,
                                  NotifyIconEvent::KeySelect, WindowMessage::MiddleButtonUp};
  // Coordinates pass through unchanged, including negative ones.
  for (auto event : events) EXPECT_TRUE(NotifyArea::Activate(window_->Handle(), 1, event, -5, 1200));
  ASSERT_TRUE(Tests::PumpUntil([&] { return seen_.size() >= 3; }));
  // The last message is handled once every earlier one is.
  ASSERT_TRUE(
      Win32::PostMessageW(window_->Handle(), WindowMessage::TrayCallback, 0, NotifyIconEvent::Select));
  ASSERT_TRUE(Tests::PumpUntil([&] { return seen_.size() == 4; }));
  EXPECT_EQ(seen_, (std::vector<std::string>{"clicked", "menu -5 1200", "clicked", "clicked"}));
}

}  // namespace
}  // namespace Mossquill
