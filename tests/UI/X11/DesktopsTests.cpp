/*
 * Tests how Desktops::BringToCurrent moves a program window onto the desktop of the window in
 * front, against FakeWindowManager, a minimal EWMH manager on its own X connection. A shown window
 * is moved by a desktop request that the manager records only when the test pumps it. A window not
 * yet mapped gets its desktop property set directly. The tests also check the cases where nothing
 * moves, that a failed move is only logged, and that a missing or dead manager produces one
 * warning until Desktops::ResetForTests. The fixture resets Desktops around every test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/Log.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/X11/X11Desktops.h"
#include "Support/ReportLog.h"
#include "Support/TestFiles.h"
#include "UI/AppWindows.h"
#include "UI/Desktops.h"
#include "UI/X11/FakeWindowManager.h"

namespace Mossquill {
namespace {

using Tests::FakeWindowManager;
using Move = FakeWindowManager::Move;

// The X window id of the window's top-level widget; X ids fit in 32 bits.
std::uint32_t NativeOf(const AppWindow& window) {
  return static_cast<std::uint32_t>(WindowTable::WidgetOf(window.Handle())->window()->winId());
}

std::string Prop(const Core::ReportEvent& event, std::string_view key) {
  const auto* value = event.Props.Find(key);
  // Returns a placeholder when the key is absent, so a failed comparison shows why instead of
  // dereferencing null.
  return value ? value->ToString() : std::string("<missing>");
}

class DesktopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any manager state left over from another test before the report mark is taken.
    Desktops::ResetForTests();
    reports_.Mark();
  }
  void TearDown() override { Desktops::ResetForTests(); }

  // A window of the program, shown where the manager put it.
  std::unique_ptr<AppWindow> Shown(FakeWindowManager& manager, std::uint32_t desktop) {
    auto window = std::make_unique<AppWindow>();
    window->Resize(QSize(200, 100));
    // The desktop property is set before the window is shown, so it maps onto that desktop.
    manager.PlaceOn(NativeOf(*window), desktop);
    window->Show(false);
    const std::uint32_t native = NativeOf(*window);
    // The fake manager does not redirect mapping, so the window maps by itself; this waits for
    // that.
    EXPECT_TRUE(Tests::PumpUntil([&] { return manager.IsMapped(native); }));
    return window;
  }

  Tests::ReportLog reports_;
};

TEST_F(DesktopsTest, TheWindowGoesToTheDesktopOfTheWindowInFront) {
  FakeWindowManager manager;
  ASSERT_TRUE(manager.Connected());
  manager.SetCurrentDesktop(2);
  const std::uint32_t editor = manager.OtherProgramsWindow(2);
  manager.SetActive(editor);
  auto panel = Shown(manager, 0);
  manager.Pump();
  // Only the moves after this count are compared, so moves caused by showing the panel are
  // ignored.
  const std::size_t before = manager.Moves().size();

  ASSERT_TRUE(Desktops::Manager());
  // The other program's active window counts as the foreground window.
  EXPECT_EQ(Win32::GetForegroundWindow(), WindowTable::ForeignWindow(editor));
  Desktops::BringToCurrent(panel->Handle());
  manager.Pump();

  const std::vector<Move> moves(manager.Moves().begin() + static_cast<std::ptrdiff_t>(before),
                                manager.Moves().end());
  // Exactly one request, moving the panel to desktop 2.
  EXPECT_EQ(moves, (std::vector<Move>{{NativeOf(*panel), 2}}));
  EXPECT_EQ(manager.DesktopOf(NativeOf(*panel)), 2);
  EXPECT_TRUE(reports_.Named("desktops unavailable").empty());
  EXPECT_TRUE(reports_.Named("desktop move failed").empty());
}

TEST_F(DesktopsTest, NothingMovesWhenThereIsNoReasonTo) {
  enum class Front { None, ItSelf, OtherOnSameDesktop, OtherOnNoDesktop };
  struct Case {
    const char* Name;
    Front InFront;
  };
  const Case cases[] = {
      {"no window in front", Front::None},
      {"the window itself in front", Front::ItSelf},
      {"the window in front on the same desktop", Front::OtherOnSameDesktop},
      {"the window in front on no desktop", Front::OtherOnNoDesktop},
  };
  for (const auto& c : cases) {
    FakeWindowManager manager;
    manager.SetCurrentDesktop(1);
    auto panel = Shown(manager, 1);
    std::uint32_t front = XCB_WINDOW_NONE;
    switch (c.InFront) {
      case Front::None:
        break;
      case Front::ItSelf:
        front = NativeOf(*panel);
        manager.PlaceOn(front, 3);  // even where the desktops would differ
        manager.SetCurrentDesktop(3);
        break;
      case Front::OtherOnSameDesktop:
        front = manager.OtherProgramsWindow(1);
        break;
      case Front::OtherOnNoDesktop:
        // A window the manager put on no desktop gives none to go to.
        front = manager.OtherProgramsWindow(3);
        manager.Unplace(front);
        break;
    }
    manager.SetActive(front);
    manager.Pump();
    const std::size_t before = manager.Moves().size();
    // The panel's desktop before the call, to be compared after it.
    const std::int64_t desktop = manager.DesktopOf(NativeOf(*panel));

    // Each case builds a new manager, so the cached state is dropped first.
    Desktops::ResetForTests();
    Desktops::BringToCurrent(panel->Handle());
    manager.Pump();
    EXPECT_EQ(manager.Moves().size(), before) << c.Name;
    EXPECT_EQ(manager.DesktopOf(NativeOf(*panel)), desktop) << c.Name;
  }
  EXPECT_TRUE(reports_.Named("desktops unavailable").empty());
}

TEST_F(DesktopsTest, AWindowOnEveryDesktopInFrontMeansTheDesktopInUse) {
  FakeWindowManager manager;
  manager.SetCurrentDesktop(3);
  // A window on every desktop gives no single desktop, so the one in use, 3, is chosen.
  const std::uint32_t dock = manager.OtherProgramsWindow(X11Desktops::AllDesktops);
  manager.SetActive(dock);
  auto panel = Shown(manager, 0);
  manager.Pump();

  Desktops::BringToCurrent(panel->Handle());
  manager.Pump();
  EXPECT_EQ(manager.DesktopOf(NativeOf(*panel)), 3);
  EXPECT_EQ(manager.Moves().back(), (Move{NativeOf(*panel), 3}));
}

// A window not shown yet is not the manager's to move: it carries its desktop, which the manager honours when
// it maps it.
TEST_F(DesktopsTest, AWindowNotShownYetCarriesTheDesktopItself) {
  FakeWindowManager manager;
  manager.SetCurrentDesktop(2);
  manager.SetActive(manager.OtherProgramsWindow(2));
  AppWindow panel;
  manager.Pump();
  const std::size_t before = manager.Moves().size();

  // The panel is never shown, so no request should reach the manager. The desktop property should
  // be written on the unmapped window directly.
  Desktops::BringToCurrent(panel.Handle());
  manager.Pump();
  EXPECT_EQ(manager.Moves().size(), before) << "no request to the manager";
  EXPECT_EQ(manager.DesktopOf(NativeOf(panel)), 2);
  EXPECT_FALSE(manager.IsMapped(NativeOf(panel)));
}

TEST_F(DesktopsTest, ASecondaryWindowOpensOnTheDesktopInUseAndInFront) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile file(folder.filePath("Probe.qml"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("import QtQuick\nRectangle { implicitHeight: 120; color: 'white' }\n");
  file.close();
  // AppWindows calls the factory to build a window's content: a fresh view on a QML file of fixed
  // height.
  const AppWindows::ContentFactory probe = [&] {
    return WindowContent{QUrl::fromLocalFile(folder.filePath("Probe.qml")), std::make_unique<QObject>()};
  };

  FakeWindowManager manager;
  manager.SetCurrentDesktop(1);
  const std::uint32_t editor = manager.OtherProgramsWindow(1);
  manager.SetActive(editor);
  manager.Pump();

  AppWindows::Show("probe", QStringLiteral("Probe"), probe, 300, false);
  AppWindow* window = AppWindows::Find("probe");
  ASSERT_TRUE(window);
  const std::uint32_t native = NativeOf(*window);
  EXPECT_TRUE(Tests::PumpUntil([&] { return manager.IsMapped(native); }));
  // A newly opened secondary window maps on the desktop of the window in front.
  EXPECT_EQ(manager.DesktopOf(native), 1);
  // Activation goes through the window manager.
  EXPECT_TRUE(Tests::PumpUntil([&] {
    manager.Pump();
    return Win32::GetForegroundWindow() == window->Handle();
  })) << "activation requests: "
      << manager.Activations();

  // Asked again from another desktop, the open window follows the user there.
  manager.SetCurrentDesktop(3);
  manager.PlaceOn(editor, 3);
  manager.SetActive(editor);
  // Showing the same id again reuses the open window and moves it to desktop 3.
  AppWindows::Show("probe", QStringLiteral("Probe"), probe, 300, false);
  EXPECT_EQ(AppWindows::Find("probe"), window);
  manager.Pump();
  EXPECT_EQ(manager.Moves().back(), (Move{native, 3}));
  EXPECT_EQ(manager.DesktopOf(native), 3);
  // Each Show reports an opening, including the one that reused the window.
  EXPECT_EQ(reports_.Named("window opened").size(), 2u);

  // The window is closed and events handled while the manager still exists.
  window->Close();
  QCoreApplication::processEvents();
}

// A window the manager cannot move (here: no window of the program's at all) is only logged.
TEST_F(DesktopsTest, AFailedMoveIsLoggedNotReported) {
  const std::filesystem::path logs = std::filesystem::path(reports_.File()).parent_path() / "desktop-logs";
  // Logs go to their own folder next to the report file so the test can read every log file after
  // flushing.
  Log::UseFolder(logs);
  FakeWindowManager manager;
  manager.SetCurrentDesktop(2);
  manager.SetActive(manager.OtherProgramsWindow(2));

  // A handle that belongs to no window of the program, so the move cannot happen.
  Desktops::BringToCurrent(WindowHandle{0x7700});
  Log::Flush();
  std::string text;
  for (const auto& file : std::filesystem::directory_iterator(logs)) text += Tests::ReadText(file.path());
  // An empty path sets the log folder back before the assertions run.
  Log::UseFolder({});
  EXPECT_NE(text.find("warn"), std::string::npos) << text;
  EXPECT_NE(text.find("window not moved to the desktop in use: 0x80070057"), std::string::npos) << text;
  EXPECT_TRUE(reports_.Named("desktop move failed").empty());
  EXPECT_TRUE(manager.Moves().empty());
}

TEST_F(DesktopsTest, WithoutAWindowManagersDesktopsOneWarningPerProcess) {
  struct Case {
    const char* Name;
    std::vector<std::string> Supported;  // nothing: no manager at all
    bool Vanished = false;
  };
  auto without = [](const std::string& atom) {
    auto atoms = FakeWindowManager::AllAtoms();
    std::erase(atoms, atom);
    return atoms;
  };
  const std::vector<Case> cases = {
      {"no window manager", {}},
      {"no current desktop", without("_NET_CURRENT_DESKTOP")},
      {"no window desktops", without("_NET_WM_DESKTOP")},
      {"no active window", without("_NET_ACTIVE_WINDOW")},
      {"a manager that has gone", FakeWindowManager::AllAtoms(), true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeWindowManager> manager;
    // With an empty list no manager is created at all; otherwise the manager announces only the
    // given atoms.
    if (!c.Supported.empty()) manager = std::make_unique<FakeWindowManager>(c.Supported);
    // The announcement is left on the root after the check window is gone.
    if (c.Vanished) manager->Vanish();
    AppWindow panel;
    Desktops::ResetForTests();
    // Each case starts with fresh Desktops state and counts only its own reports.
    reports_.Mark();

    EXPECT_FALSE(Desktops::Manager()) << c.Name;
    Desktops::BringToCurrent(panel.Handle());
    // Two calls, yet only one warning: the unavailability is reported once until the next reset.
    Desktops::BringToCurrent(panel.Handle());
    EXPECT_FALSE(Desktops::Manager()) << c.Name;
    const auto unavailable = reports_.Named("desktops unavailable");
    ASSERT_EQ(unavailable.size(), 1u) << c.Name;
    EXPECT_EQ(unavailable[0].Level, Core::ReportLevel::Warn) << c.Name;
    EXPECT_EQ(Prop(unavailable[0], "hresult"), "0x80040154") << c.Name;
  }
}

}  // namespace
}  // namespace Mossquill
