// The composition root with its real components over the platform layer's seams: the start sequence and its
// reports, every way the panel shows and hides, the page's requests and the quit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Errors.h"
#include "Json.h"
#include "NotificationText.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Notifications/WindowsDevice.h"
#include "Platform/Activation/AppActivation.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewRuntime.h"
#include "Platform/WebView/WebViewWidget.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/PopupMenus.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowTable.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Shell/ShortcutController.h"
#include "Shell/TrayIcon.h"
#include "Shell/TrayMenu.h"
#include "Support.h"
#include "Support/Printers.h"
#include "Support/ShownRecord.h"
#include "UI/SettingsView.h"
#include "Web/GoogleSignIn.h"
#include "Web/PageOverlay.h"
#include "Web/PanelBand.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// Both modifiers of the standard shortcut, Win+Ctrl+I, as the hot key table records them.
// ShortcutRegistered matches a registration against this value and KeyI together, and
// PressShortcut presses exactly this pair.
constexpr std::uint32_t WinCtrl = HotKeyModifier::Win | HotKeyModifier::Control;
// Windows gives a letter key the code of its upper-case character, so 'I' is the virtual key of I.
// Lower case would not match anything the table holds.
constexpr std::uint32_t KeyI = 'I';

// Every test gets a host built over the same process-wide singletons: settings, the shared model,
// the notify area, the hot key table, the notification centre and the launcher. Those singletons
// outlive each test, so SetUp puts every one back into a known state and TearDown undoes what a
// test may have switched. Tests make their host through MakeHost, so they can set arguments,
// settings or seams first.
class AppHostTest : public ::testing::Test {
 protected:
  // The host is made only later, in MakeHost, so everything here is in place before the host's
  // constructor reads it. Derived fixtures that also start the host call this first.
  void SetUp() override {
    Config::UseBase(Service().BaseUrl());
    Service().Clear();
    // With false, even an ordinary start stays hidden (see the FirstRun case), so the other tests
    // rely on this being true.
    Settings::SetBool("firstRunShown", true);
    // Start at sign-in was decided before and is off, unless a test says otherwise.
    Settings::SetBool("startAtSignIn.decided", true);
    // A Run value left by an earlier test would change the "startAtSignIn" property of "launched".
    // The ordinary start expects "Off" from this removal together with the decided flag.
    if (auto run = Registry::OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Run", true))
      run->DeleteValue("Mossquill");
    Settings::Set("shortcut", std::nullopt);
    Settings::Set("window", std::nullopt);
    // One model serves the whole process. Each field a test reads is reset here: hidden, not
    // pinned, tray shown, no dot, page loading, permission not asked, signed out, no taken
    // shortcut.
    AppModel& model = AppModel::Shared();
    model.SetWindowVisible(false);
    model.SetKeepOpen(false);
    model.SetShowInTray(true);
    model.SetNewMail(false);
    model.SetPage(PageState::Loading);
    model.SetNotificationPermission(NotificationPermission::NotAsked);
    model.SetDelivery(Delivery::SignedOut);
    model.SetShortcutTaken(std::nullopt);
    // An empty notify area whose host accepts icons. One tray test switches this to false to make
    // adding an icon fail.
    NotifyArea::Clear();
    NotifyArea::UseHost(true);
    // A fresh process's notification centre, registered before the host is made, as the entry does.
    for (const auto key : {WindowsDevice::DeviceIdKey, WindowsDevice::RemovedKey, WindowsDevice::WelcomedKey,
                           Notifier::ShownKey})
      Settings::Set(key, std::nullopt);
    // The centre is reset before the registration begins, so the shown records and registrations
    // start empty. The registration lives in notifications_ and is handed to the host by reference
    // in MakeHost.
    Centre().ResetForTests();
    notifications_ = std::make_unique<NotifierRegistration>(Centre());
    notifications_->Begin();
    // No other program holds a hot key and no refusal is forced, so the standard shortcut
    // registers. Tests call HoldElsewhere afterwards to create a conflict.
    HotKeyTable::ClearElsewhere();
    HotKeyTable::RefuseWith(std::nullopt);
    WebViewRuntime::SetMissingForTests(false);
    PopupMenus::SetChooser(nullptr);
    // Each URI the host would hand to the desktop (browser pages, settings pages) is recorded in
    // launched_ and counted as opened. One test swaps in a handler that returns false to make
    // opening fail.
    Launcher::UseHandlerForTests([this](const std::string& uri) {
      launched_.push_back(uri);
      return true;
    });
    // The reports_ queries (Named, Sequence, Events) see only what comes after the latest mark.
    // Tests mark again to leave out what their setup reported.
    reports_.Mark();
  }

  // The host is destroyed first, while the registration it was given still exists; only then are
  // the registration and the centre reset.
  void TearDown() override {
    host_.reset();
    notifications_.reset();
    Centre().ResetForTests();
    Launcher::UseHandlerForTests(nullptr);
    PopupMenus::SetChooser(nullptr);
    NotifyArea::UseHost(std::nullopt);
    NotifyArea::Clear();
    HotKeyTable::ClearElsewhere();
    WebViewRuntime::SetMissingForTests(false);
    // PanelEscapeTest simulates the network state; leaving that simulation in place would feed
    // later tests the same answer.
    NetworkAvailability::Simulate(std::nullopt);
    AppModel::Shared().SetWindowVisible(false);
  }

  // The seams replace the host's clock with now_, which only Advance moves, and its exit with a
  // counter. Reported durations are therefore exact: with Advance(40ms) between MakeHost and
  // Start, both "sinceLaunchMs" and "ms" read "40". Exit never ends the test process. Each call
  // replaces any earlier host.
  AppHost& MakeHost(const std::vector<std::string>& args = {},
                    const LaunchOptions::Environment& environment = {}) {
    AppHost::Seams seams;
    seams.Clock = [this] { return now_; };
    seams.Exit = [this] { ++exits_; };
    host_ = std::make_unique<AppHost>(LaunchOptions::Parse(args, environment), *notifications_, seams);
    return *host_;
  }
  // Valid only after MakeHost; before that host_ is empty.
  AppHost& Host() { return *host_; }
  // The panel's system window, and its widget where a test acts as the system or the user would.
  AppWindow& Panel() { return Host().Window().Window(); }
  // The Qt widget that WindowTable keeps for the panel's native handle. Clicks, keys and moves
  // reach the panel through it, as they would from the window system.
  QWidget& PanelWidget() { return *WindowTable::WidgetOf(Host().Window().Handle()); }
  AppModel& Model() { return AppModel::Shared(); }
  static AppNotificationManager& Centre() { return AppNotificationManager::Default(); }
  // The notifier's test notification, as "allowed" and "welcome" show it.
  static bool IsTest(const AppNotificationManager::Shown& shown) {
    // The test notification shows exactly two lines, title then body. A mail notification, or
    // anything with an extra line, does not count.
    return shown.Content.Texts == std::vector<std::string>{std::string(Core::NotificationText::TestTitle),
                                                           std::string(Core::NotificationText::TestBody)};
  }
  // Moves only the host's clock; no timer or event loop runs. It is how a test crosses the
  // click-away grace or a reported duration without waiting.
  void Advance(std::chrono::milliseconds by) { now_ += by; }
  // Runs the pending events for at most 50 ms, enough for work that posted events (hot keys, tray
  // messages) have queued.
  void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

  // The user's clicks and keys as the window system delivers them: the widget under a click takes the
  // keyboard as its focus policy says, and keys go to the widget that has the panel's keyboard focus.
  void ClickAt(QPoint point) {
    // childAt returns the deepest widget at that point. When nothing is there, the assertion
    // prints the point and ends this helper.
    QWidget* target = PanelWidget().childAt(point);
    ASSERT_NE(target, nullptr) << point.x() << "," << point.y();
    // QTest delivers the click in the target's own coordinates, so the point is mapped from the
    // panel widget into the child.
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&PanelWidget(), point));
  }
  // Clicks the centre of the named element's bounds within the markup view, in panel coordinates.
  void Click(MarkupView& view, const char* name) { ClickAt(view.BoundsOf(name).center().toPoint()); }
  // Where the panel's keys go: its focused widget, or the window itself when nothing in it has focus.
  QWidget& KeyTarget() {
    // focusWidget is the child that last took focus within the panel window. It can be set even
    // while the panel is not the active window.
    QWidget* focused = PanelWidget().focusWidget();
    return focused ? *focused : PanelWidget();
  }
  bool PageHasKeys() {
    QWidget* view = Host().Web().Core()->View();
    QWidget* target = &KeyTarget();
    // The web engine may give focus to an inner child of its view, so any descendant counts as the
    // page holding the keyboard.
    return target == view || view->isAncestorOf(target);
  }
  // sendEvent delivers both events synchronously, so the widget has handled them on return.
  // Whatever they start in the page, such as a hand-over to the host, arrives later and needs a
  // wait.
  void PressEscape() {
    QWidget& target = KeyTarget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &release);
  }

  // From now on, counts the Escapes the web controller hands to the host. Each is a hide, and the hide of a
  // panel already hidden reports nothing: only this count tells one hand-over from two.
  void CountEscapes() {
    // The handler is kept in countingEscapes_ as a field, so it keeps counting until the fixture
    // ends.
    handedOver_ = 0;
    countingEscapes_ = Host().Web().Escape.Add([this] { ++handedOver_; });
  }
  // The Escapes handed over, once a second one on its way would have come too.
  int EscapesHandedOver() {
    // A predicate that is never true makes WaitUntil run for the full 300 ms. That gives a second
    // hand-over time to arrive before the count is read.
    WaitUntil([] { return false; }, 300ms);
    return handedOver_;
  }

  // The panel's source words of "opened" and "hidden" since the mark, as "opened shortcut" and so on.
  std::vector<std::string> ShowsAndHides() const {
    // An "opened" report with source "shortcut" becomes "opened shortcut". Other report names are
    // skipped, and order follows the reports.
    std::vector<std::string> seen;
    for (const auto& event : reports_.Events())
      if (event.Name == "opened" || event.Name == "hidden")
        seen.push_back(event.Name + " " + Prop(event, "source"));
    return seen;
  }

  bool TrayIconThere() {
    // The icon counts only when it is registered under the host's message window with the tray
    // icon's id.
    return NotifyArea::Find(Host().MessageWindow().Handle(), TrayIcon::IconId).has_value();
  }
  bool ShortcutRegistered() {
    for (const auto& registration : HotKeyTable::Registered())
      if (registration.Window == Host().MessageWindow().Handle() && registration.Modifiers == WinCtrl &&
          registration.Key == KeyI)
        return true;
    return false;
  }
  void PressShortcut() {
    // Press reports false when nothing is registered for the pair, and that ends this helper with
    // a failure. The pump lets the host handle the posted hot key before the caller checks.
    ASSERT_TRUE(HotKeyTable::Press(WinCtrl, KeyI));
    Pump();
  }
  // The desktop takes the foreground, as when the user clicks elsewhere.
  void ClickElsewhere() {
    // The shell's window takes the foreground, so the panel receives a deactivation as it would
    // when the user clicks the desktop.
    Native::SetForegroundWindow(WindowTable::ShellWindow());
    Pump();
  }

  // Collects this test's reports; Mark in SetUp sets its starting point.
  ReportLines reports_ = OwnReports();
  // The entry's registration, made before the host and outliving it.
  std::unique_ptr<NotifierRegistration> notifications_;
  std::unique_ptr<AppHost> host_;
  // Starts at real time, but only Advance moves it afterwards, so the host sees time pass only
  // when a test says so.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  // Counts calls to the host's exit seam; the process itself never exits.
  int exits_ = 0;
  // Every URI handed to the launcher, in order, including ones the handler refused.
  std::vector<std::string> launched_;
  // Only CountEscapes resets this; EscapesHandedOver reads it.
  int handedOver_ = 0;
  Subscription countingEscapes_;
  // Everything the centre showed during the test.
  ShownRecord<AppNotificationManager> shown_{Centre()};
};

// --- Start --------------------------------------------------------------------------------------------

TEST_F(AppHostTest, OrdinaryStartShowsThePanelFirstAndReportsLaunchedWithEveryProperty) {
  // The 40 ms lies between constructing the host and starting it, yet both durations read 40. The
  // host therefore takes its launch time from the clock when it is constructed.
  MakeHost();
  Advance(40ms);
  Await(Host().Start());

  // Sequence keeps only the named reports, in the order they came, so "opened" was reported before
  // "launched".
  EXPECT_EQ(reports_.Sequence({"opened", "launched"}), (std::vector<std::string>{"opened", "launched"}));
  const auto opened = reports_.Named("opened").at(0);
  EXPECT_EQ(Prop(opened, "source"), "launch");
  EXPECT_EQ(Prop(opened, "page"), "Loading");
  EXPECT_EQ(Prop(opened, "first"), "True");
  EXPECT_EQ(Prop(opened, "sinceLaunchMs"), "40");

  const auto launched = reports_.Named("launched").at(0);
  // Keys compares names and order, so a new, missing or moved property fails here.
  EXPECT_EQ(Keys(launched), (std::vector<std::string>{"installed", "packaged", "background", "ms", "webview",
                                                      "started", "shortcut", "tray", "startAtSignIn"}));
  EXPECT_EQ(Prop(launched, "installed"), "False");
  EXPECT_EQ(Prop(launched, "packaged"), "False");
  EXPECT_EQ(Prop(launched, "background"), "False");
  EXPECT_EQ(Prop(launched, "ms"), "40");
  // With the runtime present, "webview" carries its version string; the missing-runtime test
  // expects "none".
  EXPECT_EQ(Prop(launched, "webview"), WebViewRuntime::AvailableBrowserVersion());
  EXPECT_EQ(Prop(launched, "started"), "True");
  EXPECT_EQ(Prop(launched, "shortcut"), "True");
  EXPECT_EQ(Prop(launched, "tray"), "True");
  EXPECT_EQ(Prop(launched, "startAtSignIn"), "Off");

  EXPECT_TRUE(Model().WindowVisible());
  EXPECT_TRUE(Panel().IsVisible());
  // An ordinary start ends on screen; only hidden starts pass through an off-screen rendering.
  EXPECT_FALSE(Host().Window().IsOffscreen());
  EXPECT_TRUE(ShortcutRegistered());
  EXPECT_TRUE(TrayIconThere());
  EXPECT_NE(Host().Web().Core(), nullptr);
  EXPECT_TRUE(reports_.Named("launch failed").empty());
}

// A start that must leave the panel hidden: the arguments, the first-run flag it begins with, and
// the "background" property expected in "launched".
struct HiddenStart {
  std::string Name;
  std::vector<std::string> Args;
  bool FirstRunShown;
  std::string Background;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const HiddenStart& c, std::ostream* os) {
  *os << c.Name;
}

class HiddenStartTest : public AppHostTest, public ::testing::WithParamInterface<HiddenStart> {};

// Each hidden start still brings up the web view while the panel is visible but placed off screen.
// Once the view has started, the panel leaves that state and is hidden instead, and no "opened" is
// reported.
TEST_P(HiddenStartTest, RendersOffScreenAndEndsThatOnceTheWebViewStarted) {
  Settings::SetBool("firstRunShown", GetParam().FirstRunShown);
  MakeHost(GetParam().Args);
  bool offscreenWhileStarting = false;
  // The flag is set at the moment the core web view reports it is ready. Checking afterwards would
  // only see the final state.
  QObject::connect(&Host().Window().WebView(), &WebViewControl::CoreWebViewInitialized,
                   [&] { offscreenWhileStarting = Host().Window().IsOffscreen() && Panel().IsVisible(); });
  Await(Host().Start());

  EXPECT_TRUE(offscreenWhileStarting);
  EXPECT_FALSE(Host().Window().IsOffscreen());
  EXPECT_FALSE(Panel().IsVisible());
  EXPECT_FALSE(Model().WindowVisible());
  EXPECT_TRUE(reports_.Named("opened").empty());
  const auto launched = reports_.Named("launched");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(Prop(launched[0], "background"), GetParam().Background);
  EXPECT_EQ(Prop(launched[0], "started"), "True");
}

// Three routes to a hidden start: the background argument, a notification activation argument, and
// a first run with no arguments. Only the first two report "background" as True.
INSTANTIATE_TEST_SUITE_P(
    Starts, HiddenStartTest,
    ::testing::Values(HiddenStart{"Background", {"--background"}, true, "True"},
                      HiddenStart{"Notification", {"----AppNotificationActivated:x=1"}, true, "True"},
                      HiddenStart{"FirstRun", {}, false, "False"}),
    [](const auto& info) { return info.param.Name; });

// StartHidden starts the web view without showing the panel and reports no "launched". A later
// Show with source "check" opens it as any other show would.
TEST_F(AppHostTest, HiddenStartLeavesThePanelHiddenUntilShownWithCheck) {
  MakeHost();
  EXPECT_TRUE(Await(Host().StartHidden()));
  EXPECT_NE(Host().Web().Core(), nullptr);
  EXPECT_FALSE(Panel().IsVisible());
  EXPECT_FALSE(Host().Window().IsOffscreen());
  EXPECT_TRUE(reports_.Named("launched").empty());

  Host().Show("check");
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"opened check"}));
  EXPECT_TRUE(Panel().IsVisible());
}

// Sequence with both names shows "installed" came before "launched", and its "build" property is
// the configured build.
TEST_F(AppHostTest, InstalledArgumentReportsTheBuildBeforeLaunched) {
  MakeHost({"--installed"});
  Await(Host().Start());
  EXPECT_EQ(reports_.Sequence({"installed", "launched"}),
            (std::vector<std::string>{"installed", "launched"}));
  EXPECT_EQ(Prop(reports_.Named("installed").at(0), "build"), Config::Build());
}

// The suite runs from the build tree, which is no install layout: the updater only says so.
TEST_F(AppHostTest, StartPublishesTheUpdatersStateAndItsSlotsReachIt) {
  // The update slots exist before Start; the model already carries them once the host is
  // constructed.
  MakeHost({});
  ASSERT_TRUE(Model().Actions().CheckForUpdate);
  ASSERT_TRUE(Model().Actions().RestartToUpdate);
  // Clears any update state left by an earlier test, so the Manual kind read after Start comes
  // from this host.
  Model().SetUpdate(UpdateState());
  Await(Host().Start());
  EXPECT_EQ(Model().Update().Kind, UpdateKind::Manual);
  // Neither slot changes the Manual state. Restarting to update does not call the exit seam, so
  // exits_ stays 0.
  Model().Actions().CheckForUpdate();
  Model().Actions().RestartToUpdate();
  Pump();
  EXPECT_EQ(Model().Update().Kind, UpdateKind::Manual);
  EXPECT_EQ(exits_, 0);
}

TEST_F(AppHostTest, MissingRuntimeReportsNoWebViewAndStillShowsThePanel) {
  // Must be set before MakeHost so the host finds no runtime while it starts.
  WebViewRuntime::SetMissingForTests(true);
  MakeHost();
  Await(Host().Start());
  const auto launched = reports_.Named("launched");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(Prop(launched[0], "webview"), "none");
  EXPECT_EQ(Prop(launched[0], "started"), "False");
  EXPECT_EQ(Host().Web().Core(), nullptr);
  // Without a runtime the page state becomes NoWebView, no core exists, and the panel is still
  // shown.
  EXPECT_EQ(Model().Page(), PageState::NoWebView);
  EXPECT_TRUE(Model().WindowVisible());
  // The panel's layers come without being asked for: the band lies in the title bar's place.
  AppWindow& window = Host().Window().Window();
  // The band's pass-through rectangles are set without a test asking for them. Waiting for them to
  // be non-empty shows the band took the title bar's place.
  EXPECT_TRUE(WaitUntil([&] { return !window.RegionRects(NonClientRegionKind::Passthrough).empty(); }));
}

TEST_F(AppHostTest, TrayIconShownIsRecordedOnlyWhenTheIconWasReallyAdded) {
  // The notify area refuses every icon, so adding one fails from the start.
  NotifyArea::UseHost(false);
  MakeHost();
  Await(Host().Start());
  // One failure report at the start, and "launched" carries tray False.
  EXPECT_EQ(reports_.Named("tray icon not added").size(), 1u);
  EXPECT_EQ(Prop(reports_.Named("launched").at(0), "tray"), "False");

  reports_.Mark();
  Model().SetShowInTray(false);
  Model().SetShowInTray(true);
  // Sequence returns only the listed names that occurred, so the missing "tray icon shown" proves
  // no success was reported while the notify area refused.
  EXPECT_EQ(reports_.Sequence({"tray icon hidden", "tray icon not added", "tray icon shown"}),
            (std::vector<std::string>{"tray icon hidden", "tray icon not added"}));

  reports_.Mark();
  // The notify area accepts again, so the next off and on reports "shown" and the icon is really
  // there.
  NotifyArea::UseHost(true);
  Model().SetShowInTray(false);
  Model().SetShowInTray(true);
  EXPECT_EQ(reports_.Sequence({"tray icon hidden", "tray icon not added", "tray icon shown"}),
            (std::vector<std::string>{"tray icon hidden", "tray icon shown"}));
  EXPECT_TRUE(TrayIconThere());
}

TEST_F(AppHostTest, SelfCheckModeUsesItsBaseAndEndsAsFailedWithoutASelfCheck) {
  // The test service's own address, handed over through the environment rather than a setting.
  const std::string base = "http://localhost:" + std::to_string(Service().Port());
  // A check file in the temporary directory that the test never creates. The environment function
  // answers only MOSSQUILL_BASE_URL and returns nothing for any other name.
  MakeHost({"--check", (std::filesystem::temp_directory_path() / "mossquill-no-check").string()},
           [&](const char* name) -> std::optional<std::string> {
             if (std::string_view(name) == "MOSSQUILL_BASE_URL") return base;
             return std::nullopt;
           });
  // The configured base follows the environment as soon as the host exists, before Start.
  EXPECT_EQ(Config::Base().Host, "localhost");
  Await(Host().Start());

  // Without a self check the start fails and quits, and "launched" and "opened" never follow.
  EXPECT_EQ(reports_.Sequence({"launch failed", "quit", "launched", "opened"}),
            (std::vector<std::string>{"launch failed", "quit"}));
  const auto failed = reports_.Named("launch failed").at(0);
  ASSERT_TRUE(failed.Error.has_value());
  EXPECT_EQ(failed.Error->Message, AppHost::NoSelfCheck);
  // Exactly one exit through the seam, and the web view is never created.
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(Host().Web().Core(), nullptr);
}

TEST_F(AppHostTest, NotificationLinkBeforeTheWebViewIsOpenedOnceItStarted) {
  MakeHost({"--background"});
  // The link is built on the test service's address, so later it can be compared with the engine's
  // source as a string.
  const auto link = *Core::Uri::TryParse(Service().BaseUrl() + "/inbox/compose");
  // Before Start, opening the link shows the panel at once with source "notification" and keeps
  // the link pending, since there is no web view to navigate yet.
  Host().Notifier().OpenLink(link);
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"opened notification"}));
  ASSERT_TRUE(Host().PendingLink().has_value());

  // Start consumes the pending link; the engine then navigates to it, and the panel, already
  // shown, stays shown.
  Await(Host().Start());
  EXPECT_FALSE(Host().PendingLink().has_value());
  EXPECT_TRUE(WaitUntil([&] { return Host().Web().Core()->Source() == link.ToString(); }));
  EXPECT_TRUE(Model().WindowVisible());
}

// --- Showing and hiding -------------------------------------------------------------------------------

TEST_F(AppHostTest, ShortcutTogglesAndOnlyTheFirstShowIsFirst) {
  // Three presses: open, hide, open. The 3.5 s between the first two presses is the hidden
  // report's "seconds" of 3, whole seconds with the fraction dropped. No time passes before the
  // third press.
  MakeHost({"--background"});
  Await(Host().Start());
  PressShortcut();
  Advance(3500ms);
  PressShortcut();
  PressShortcut();

  EXPECT_EQ(ShowsAndHides(),
            (std::vector<std::string>{"opened shortcut", "hidden shortcut", "opened shortcut"}));
  const auto opened = reports_.Named("opened");
  EXPECT_EQ(Prop(opened.at(0), "first"), "True");
  // Only the host's first show reports "first" as True; the reopen does not.
  EXPECT_EQ(Prop(opened.at(1), "first"), "False");
  EXPECT_EQ(Prop(reports_.Named("hidden").at(0), "seconds"), "3");
  EXPECT_TRUE(Model().WindowVisible());
}

// The Settings view's recorder over the running host: each combination goes through the model's action to
// the global shortcut while it is paused, so resuming finds the answer in force and grabs nothing again.
TEST_F(AppHostTest, SettingsRecorderTriesShortcutsThroughTheControllerBeforeResuming) {
  using Core::Modifiers;
  using Core::Shortcut;
  MakeHost({"--background"});
  Await(Host().Start());
  // Another program holds Ctrl+Alt+M, so trying it must fail with a note naming that program's
  // hold.
  HotKeyTable::HoldElsewhere(HotKeyModifier::Control | HotKeyModifier::Alt, 'M');
  std::vector<std::vector<HotKeyTable::Registration>> atResume;
  // The original resume is wrapped so each resume records the table as it stands just before the
  // host registers again.
  auto resume = Model().Actions().ResumeShortcut;
  Model().Actions().ResumeShortcut = [&] {
    atResume.push_back(HotKeyTable::Registered());
    resume();
  };
  struct Case {
    Shortcut Tried;
    std::string Note;  // empty when the shortcut is now in force
    Shortcut InForce;  // the shortcut registered when the recorder resumes
  };
  const Shortcut winCtrlK{'K', Modifiers::Win | Modifiers::Ctrl};
  // Order matters: Win+Ctrl+K succeeds in the fourth case, so the fifth case's note names
  // Win+Ctrl+K, not Win+Ctrl+I, as the one still working. The first three are refused by the
  // recorder's own rules, and the standard stays in force for them.
  const std::vector<Case> cases = {
      {{'A', Modifiers::None},
       "Use Win or Ctrl with the key, so it doesn't take away a key you type. Win+Ctrl+I still works.",
       Shortcut::Standard},
      {{27, Modifiers::Ctrl}, "The Start menu uses Ctrl+Esc. Win+Ctrl+I still works.", Shortcut::Standard},
      {{'K', Modifiers::Ctrl | Modifiers::Shift},
       "Most apps use Ctrl+Shift+K themselves. Win+Ctrl+I still works.",
       Shortcut::Standard},
      {winCtrlK, "", winCtrlK},
      {{'M', Modifiers::Ctrl | Modifiers::Alt},
       "Another app is using Ctrl+Alt+M. Win+Ctrl+K still works.",
       winCtrlK},
  };
  SettingsView view(Model());
  for (const auto& c : cases) {
    SCOPED_TRACE(Shortcut::ToStorage(c.Tried));
    // Each try starts from an empty record, so a resume left over from the last case cannot count.
    atResume.clear();
    view.Recorder_Click();
    // KeyDown returns whether the view took the key; the note and the resume it causes are checked
    // next.
    ASSERT_TRUE(view.KeyDown(c.Tried.Key, c.Tried.Modifiers));
    EXPECT_EQ(view.ShortcutNote().toStdString(), c.Note);
    // One resume per try, with exactly one registration already in force: the shortcut the try
    // left in effect.
    ASSERT_EQ(atResume.size(), 1u);
    ASSERT_EQ(atResume[0].size(), 1u);
    EXPECT_EQ(atResume[0][0].Key, static_cast<std::uint32_t>(c.InForce.Key));
    EXPECT_EQ(atResume[0][0].Modifiers, static_cast<std::uint32_t>(c.InForce.Modifiers));
    // Resuming changed nothing, so nothing was grabbed a second time.
    EXPECT_EQ(HotKeyTable::Registered(), atResume[0]);
    EXPECT_EQ(Model().Shortcut(), c.InForce);
  }
}

TEST_F(AppHostTest, ChoosingWhichMailNotifiesOpensThePagesSettingsInThePanel) {
  MakeHost({"--background"});
  Await(Host().Start());
  SettingsView view(Model());
  // The page's settings open in the panel, so a hidden panel is shown with source "settings".
  view.ChooseMail_Click();
  EXPECT_TRUE(Model().WindowVisible());
  EXPECT_EQ(ShowsAndHides(), std::vector<std::string>{"opened settings"});
}

TEST_F(AppHostTest, EachCauseShowsWithItsSourceWord) {
  MakeHost({"--background"});
  Await(Host().Start());
  int settingsShown = 0;
  // A counter replaces the Settings action, so any call to it would show. With the tray shown, the
  // second launch below must show the panel instead.
  Model().Actions().ShowSettings = [&] { ++settingsShown; };
  // Every popup menu chooses Open, as if the user picked it.
  PopupMenus::SetChooser([](const PopupMenus::Shown&) { return std::uintptr_t(TrayMenu::Item::Open); });
  const auto window = Host().MessageWindow().Handle();

  // Two selects toggle: the first opens, the second hides, both with source "tray icon".
  ASSERT_TRUE(NotifyArea::Activate(window, TrayIcon::IconId, NotifyIconEvent::Select, 10, 10));
  Pump();
  ASSERT_TRUE(NotifyArea::Activate(window, TrayIcon::IconId, NotifyIconEvent::Select, 10, 10));
  Pump();
  // The context menu opens and its Open item shows the panel with source "menu"; the tray menu
  // report names the item.
  ASSERT_TRUE(NotifyArea::Activate(window, TrayIcon::IconId, WindowMessage::ContextMenu, 10, 10));
  Pump();
  // Toggle hides, new message shows. The second launch and the link then come while the panel is
  // already shown, and each still reports its own "opened".
  Model().Actions().TogglePanel();
  Model().Actions().NewMessage();
  Host().OnActivatedAgain(AppActivation{ActivationKind::Launch, {}, {}});
  Pump();
  Host().OpenLink(*Core::Uri::TryParse(Service().BaseUrl() + "/inbox"));

  EXPECT_EQ(ShowsAndHides(),
            (std::vector<std::string>{"opened tray icon", "hidden tray icon", "opened menu", "hidden menu",
                                      "opened new message", "opened opened again", "opened notification"}));
  EXPECT_EQ(Prop(reports_.Named("tray menu").at(0), "item"), "Open");
  EXPECT_EQ(settingsShown, 0);
}

TEST_F(AppHostTest, SecondLaunchReportsOpenedAgainThenShowsOrOpensSettingsWithoutTheTrayIcon) {
  MakeHost();
  int settingsShown = 0;
  Model().Actions().ShowSettings = [&] { ++settingsShown; };

  // A link activation that carries no sign-in link.
  Host().OnActivatedAgain(AppActivation{ActivationKind::Protocol, {}, ""});
  Pump();
  // "opened again" comes before the "opened" it causes, whose source is "opened again"; "tray"
  // says the icon was shown.
  EXPECT_EQ(reports_.Sequence({"opened again", "opened"}),
            (std::vector<std::string>{"opened again", "opened"}));
  const auto again = reports_.Named("opened again").at(0);
  EXPECT_EQ(Prop(again, "kind"), "Protocol");
  EXPECT_EQ(Prop(again, "tray"), "True");
  EXPECT_EQ(Prop(reports_.Named("opened").at(0), "source"), "opened again");

  // Hidden and with no tray icon, a second launch opens Settings instead of the panel. The panel
  // stays hidden and no "opened" follows.
  Host().Hide("menu");
  Model().SetShowInTray(false);
  reports_.Mark();
  Host().OnActivatedAgain(AppActivation{ActivationKind::Launch, {}, {}});
  Pump();
  EXPECT_EQ(reports_.Sequence({"opened again", "opened"}), (std::vector<std::string>{"opened again"}));
  EXPECT_EQ(Prop(reports_.Named("opened again").at(0), "tray"), "False");
  EXPECT_EQ(settingsShown, 1);
  EXPECT_FALSE(Model().WindowVisible());
}

TEST_F(AppHostTest, ShowingRemovesTheNewMailDot) {
  MakeHost();
  Await(Host().Start());
  Host().Hide("menu");
  // While hidden, new mail sets the dot and the tip text of the icon changes.
  Model().SetNewMail(true);
  EXPECT_TRUE(Host().TrayIcon().NewMail());
  EXPECT_EQ(NotifyArea::Find(Host().MessageWindow().Handle(), TrayIcon::IconId)->Tip, u"Mossquill: new mail");

  // Any show clears the model's new mail flag, and through it the icon's dot and tip.
  Host().Show("shortcut");
  EXPECT_FALSE(Model().NewMail());
  EXPECT_FALSE(Host().TrayIcon().NewMail());
  EXPECT_EQ(NotifyArea::Find(Host().MessageWindow().Handle(), TrayIcon::IconId)->Tip, u"Mossquill");
}

TEST_F(AppHostTest, HidingAHiddenPanelReportsNothing) {
  MakeHost();
  // The panel was never shown, so this hide reports nothing.
  Host().Hide("shortcut");
  Host().Toggle("tray icon");
  Host().Hide("esc");
  // The second hide of "esc" meets a hidden panel and adds no report.
  Host().Hide("esc");
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"opened tray icon", "hidden esc"}));
}

TEST_F(AppHostTest, HidingStoresThePanelsPlace) {
  MakeHost();
  Host().Show("shortcut");
  // Moves the panel 7 right and 9 down, so the stored place cannot be the default one.
  PanelWidget().move(PanelWidget().pos() + QPoint(7, 9));
  // Read before hiding, while the panel is on screen. The "window" setting then holds x, y, width
  // and height separated by spaces: bounds at 10,20 of 400 by 600 store "10 20 400 600".
  const QRect bounds = Host().Window().ScreenBounds();
  Host().Hide("shortcut");
  EXPECT_EQ(Settings::Get("window"), std::to_string(bounds.x()) + " " + std::to_string(bounds.y()) + " " +
                                         std::to_string(bounds.width()) + " " +
                                         std::to_string(bounds.height()));
  EXPECT_FALSE(Panel().IsVisible());
}

// A click elsewhere after some time shown: how long after the show, whether pinned, and whether
// the panel must hide.
struct ClickAway {
  std::string Name;
  std::chrono::milliseconds After;
  bool KeepOpen;
  bool Hides;
};

void PrintTo(const ClickAway& c, std::ostream* os) {
  *os << c.Name;
}

class ClickAwayTest : public AppHostTest, public ::testing::WithParamInterface<ClickAway> {};

// The panel must be active before the click away, or the foreground change would bring no
// deactivation.
TEST_P(ClickAwayTest, HidesOnlyAfterTheGraceAndNotWhileKeptOpen) {
  Model().SetKeepOpen(GetParam().KeepOpen);
  MakeHost();
  Host().Show("shortcut");
  ASSERT_TRUE(WaitUntil([&] { return PanelWidget().isActiveWindow(); }, 5s));
  // The time since the show, counted on the host's clock, decides whether the grace has passed.
  Advance(GetParam().After);
  ClickElsewhere();

  EXPECT_EQ(Model().WindowVisible(), !GetParam().Hides);
  EXPECT_EQ(Panel().IsVisible(), !GetParam().Hides);
  std::vector<std::string> expected{"opened shortcut"};
  if (GetParam().Hides) expected.push_back("hidden click away");
  EXPECT_EQ(ShowsAndHides(), expected);
}

// 300 ms and exactly 500 ms keep the panel, while 501 ms hides it, so the grace is more than 500
// ms on the host's clock. Pinned, even 600 ms keeps it.
INSTANTIATE_TEST_SUITE_P(Deactivations, ClickAwayTest,
                         ::testing::Values(ClickAway{"After300ms", 300ms, false, false},
                                           ClickAway{"AtExactly500ms", 500ms, false, false},
                                           ClickAway{"After501ms", 501ms, false, true},
                                           ClickAway{"After600ms", 600ms, false, true},
                                           ClickAway{"After600msKeptOpen", 600ms, true, false}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(AppHostTest, ActivationWithoutDeactivationDoesNotHide) {
  MakeHost();
  Host().Show("shortcut");
  Advance(2s);
  // Activations of either kind, even 2 s after the show, are not deactivations and never hide.
  Q_EMIT Panel().Activated(WindowActivationState::PointerActivated);
  Q_EMIT Panel().Activated(WindowActivationState::CodeActivated);
  EXPECT_TRUE(Model().WindowVisible());
}

// A deactivation that arrives while the panel is being hidden must not hide it a second time.
TEST_F(AppHostTest, DeactivationDuringAHideDoesNotHideAgain) {
  // Started in the background, so the shortcut below meets a started host with a shown panel.
  MakeHost({"--background"});
  Await(Host().Start());
  Host().Show("shortcut");
  // Past the grace, so the deactivation below would hide the panel by itself if the host let it.
  Advance(900ms);

  // Emits a deactivation from inside the panel's own Hide event, while the shortcut's hide is
  // still running. Returning false lets the Hide event go on.
  struct DeactivateOnHide : QObject {
    AppWindow* Window;
    explicit DeactivateOnHide(AppWindow* window) : Window(window) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) Q_EMIT Window->Activated(WindowActivationState::Deactivated);
      return false;
    }
  } filter(&Panel());
  PanelWidget().installEventFilter(&filter);
  PressShortcut();
  // Removed straight away, so later hides do not raise deactivations.
  PanelWidget().removeEventFilter(&filter);

  // Only the shortcut's hide is reported; the deactivation in the middle of it added no "hidden
  // click away".
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"opened shortcut", "hidden shortcut"}));
  EXPECT_FALSE(Model().WindowVisible());
}

TEST_F(AppHostTest, CloseButtonHidesUntilQuitThenLetsTheWindowClose) {
  MakeHost();
  Host().Show("shortcut");
  // close returns false: the host refuses the close and hides the panel with source "close
  // button".
  EXPECT_FALSE(PanelWidget().close());
  EXPECT_FALSE(Model().WindowVisible());
  EXPECT_FALSE(Panel().IsVisible());
  Host().Show("shortcut");
  EXPECT_TRUE(Panel().IsVisible());

  // After Quit the same close goes through, and close returns true.
  Host().Quit();
  EXPECT_TRUE(PanelWidget().close());
  EXPECT_EQ(ShowsAndHides(),
            (std::vector<std::string>{"opened shortcut", "hidden close button", "opened shortcut"}));
}

// --- The page ------------------------------------------------------------------------------------------

class StartedHostTest : public AppHostTest {
 protected:
  // Each test here begins with the ordinary start done, the page ready and the page's script
  // having heard from the host. The mark then drops the start's reports.
  void SetUp() override {
    AppHostTest::SetUp();
    MakeHost();
    Await(Host().Start());
    ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
    ASSERT_TRUE(WaitUntil([&] { return Eval("mossquillBridge.received.length > 0") == "true"; }));
    reports_.Mark();
  }
  std::string Eval(const std::string& script) {
    // The engine answers with the script's value as JSON text, so a string comes back quoted:
    // "denied" reads as "\"denied\"".
    return Await(Host().Web().Core()->ExecuteScriptAsync(script));
  }
  // The page's request, answered: "answer <json>" or "error <message>".
  std::string Ask(const std::string& verb) {
    // The page stores its reply in window.__reply, and the trailing 0 makes the script's own value
    // a number rather than the promise. Eval returns that reply as a quoted JSON string, and
    // parsing unquotes it: 'answer {"a":1}' comes back as answer {"a":1}. When no reply comes in
    // time, "null" is returned unchanged.
    Eval("window.__reply = null; mossquillBridge.request('" + verb +
         "').then(function (a) { window.__reply = 'answer ' + JSON.stringify(a); },"
         " function (e) { window.__reply = 'error ' + e.message; }); 0");
    std::string reply;
    WaitUntil([&] { return (reply = Eval("window.__reply")) != "null"; });
    return reply == "null" ? reply : Core::JsonDocument::Parse(reply).Root().String();
  }
};

TEST_F(StartedHostTest, EscapeInThePageHidesThePanel) {
  // A bridge message the page could send itself, given directly, without a key press.
  Eval("chrome.webview.postMessage({ id: 'e1', do: 'escape' }); 0");
  EXPECT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"hidden esc"}));
}

// The page asks with the permission read afresh: the centre's setting, not the model's old value.
TEST_F(StartedHostTest, PageRequestsGetTheCurrentStateAndAllowShowsATest) {
  const std::string state =
      "{\"permission\":\"allowed\",\"delivery\":\"signedOut\",\"deviceId\":null,\"version\":\"" +
      Config::Version() + "\"}";
  // The model says denied, but the answers carry "allowed": they read the centre's setting afresh,
  // not the model's value.
  Model().SetNotificationPermission(NotificationPermission::Denied);
  EXPECT_EQ(Ask("notifications"), "answer " + state);
  // Allowed in the centre, "allow" shows exactly one test notification, reports "from" as page,
  // and leaves the panel shown.
  EXPECT_EQ(Ask("allow"), "answer " + state);
  const auto shown = Centre().Current();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(IsTest(shown[0])) << shown[0].Content.ToString();
  const auto allowed = reports_.Named("notifications allowed");
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_EQ(Prop(allowed[0], "from"), "page");
  EXPECT_TRUE(Model().WindowVisible());
  EXPECT_TRUE(reports_.Named("page bridge failed").empty());
}

TEST_F(StartedHostTest, PageLearnsOfANewNotificationState) {
  // Each model change reaches the page's data attributes, which Eval returns quoted.
  Model().SetNotificationPermission(NotificationPermission::Denied);
  EXPECT_TRUE(WaitUntil(
      [&] { return Eval("document.getElementById('desktop-state').dataset.permission") == "\"denied\""; }));
  Model().SetDelivery(Delivery::Waiting);
  EXPECT_TRUE(WaitUntil(
      [&] { return Eval("document.getElementById('desktop-state').dataset.delivery") == "\"waiting\""; }));
}

// --- Live mail, from the sign-in on the page to a notification and back ---------------------------------

class LiveMailTest : public StartedHostTest {
 protected:
  // Resets the test service's live connections, so counts of subscribed connections start from
  // nothing.
  void SetUp() override {
    StartedHostTest::SetUp();
    ASSERT_EQ(
        Service().Send("POST", "/_test/live/reset", "{}", {{"Content-Type", "application/json"}}).Status,
        200);
  }
  void TearDown() override {
    // The engine's profile keeps the session for the next test of this process.
    if (host_ && Model().Delivery() != Delivery::SignedOut) {
      Visit("/signout");
      WaitFor(Delivery::SignedOut);
    }
    StartedHostTest::TearDown();
  }
  void Visit(const std::string& path) { Eval("location.href = '" + path + "'; 0"); }
  std::string PageDelivery() { return Eval("document.getElementById('desktop-state').dataset.delivery"); }
  bool WaitFor(Delivery delivery) {
    // True once the model's delivery reaches the given value, before WaitUntil gives up.
    return WaitUntil([&] { return Model().Delivery() == delivery; });
  }
  // Empty when no device id has been stored yet.
  std::string DeviceId() { return Settings::Get(WindowsDevice::DeviceIdKey).value_or(""); }
  // The service's live connections that are open and subscribed for the device.
  std::size_t Subscribed(const std::string& device) {
    // A connection counts when it is open and subscribed and its device is a string equal to the
    // one asked for. Connections without a device are skipped.
    const auto all = Core::JsonDocument::Parse(Service().Send("GET", "/_test/live/connections").Body);
    std::size_t count = 0;
    for (const auto& connection : all.Root().Find("connections")->Items()) {
      const auto* id = connection.Find("device");
      count += connection.Find("open")->Bool() && connection.Find("subscribed")->Bool() && id &&
                       id->IsString() && id->String() == device
                   ? 1
                   : 0;
    }
    return count;
  }
  std::string PushMail(const std::string& subject) {
    // The service's body says how many connections it delivered to, as {"delivered":1}.
    return Service().Send("POST", "/_test/mail?subject=" + subject).Body;
  }
  // The centre's notifications whose second line is the subject.
  std::vector<AppNotificationManager::Shown> MailsAbout(const std::string& subject) {
    std::vector<AppNotificationManager::Shown> found;
    // A notification counts once, at the first of its lines that contains the subject.
    for (auto& shown : Centre().Current())
      for (const auto& text : shown.Content.Texts)
        if (text.find(subject) != std::string::npos) {
          found.push_back(shown);
          break;
        }
    return found;
  }
};

TEST_F(LiveMailTest, SignInOnThePageBringsMailAsNotificationsUntilSignOut) {
  const std::string registerPath = "/api/me/windows-device";
  // Hidden, so the pushed mail below sets the tray icon's dot.
  Host().Hide("menu");
  Visit("/signin");
  // The sign-in page on the engine leads the host to register the device once, with the install's
  // id in the body.
  ASSERT_TRUE(WaitFor(Delivery::On)) << ToString(Model().Delivery());
  const auto registered = Service().Requests(registerPath);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_NE(registered[0].Body.find(Config::Install()), std::string::npos) << registered[0].Body;
  const std::string device = DeviceId();
  ASSERT_FALSE(device.empty());
  // Delivery is on only once the service has exactly one open, subscribed connection for this
  // device and the page shows "on".
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(device) == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return PageDelivery() == "\"on\""; }));

  // A pushed mail becomes a notification, and with the panel hidden the tray icon gets its dot.
  EXPECT_EQ(PushMail("Lunch"), R"({"delivered":1})");
  ASSERT_TRUE(WaitUntil([&] { return MailsAbout("Lunch").size() == 1; }));
  EXPECT_TRUE(Model().NewMail());
  EXPECT_TRUE(Host().TrayIcon().NewMail());
  EXPECT_EQ(NotifyArea::Find(Host().MessageWindow().Handle(), TrayIcon::IconId)->Tip, u"Mossquill: new mail");

  // "Done" on the notification reaches the service with this session.
  const auto mail = MailsAbout("Lunch").at(0);
  // The second button is "Done"; its arguments carry the thread under "t", and the action path is
  // built from that thread.
  ASSERT_GE(mail.Content.Buttons.size(), 2u);
  const auto thread = AppNotificationArguments::Decode(mail.Content.Buttons[1].Arguments)["t"];
  const std::string action = "/api/businesses/b1/threads/" + thread + "/notification-action";
  // Activating button 1 sends "done" to the service, and it arrives with the session this sign-in
  // made.
  ASSERT_TRUE(Centre().Activate(mail.Notification.Id, 1));
  const auto acted = Service().WaitForRequests(action, 1);
  ASSERT_EQ(acted.size(), 1u);
  EXPECT_NE(acted[0].Body.find(R"("action":"done")"), std::string::npos) << acted[0].Body;

  // Signing out on the page stops delivery, and the page hears of it.
  Visit("/signout");
  ASSERT_TRUE(WaitFor(Delivery::SignedOut));
  EXPECT_TRUE(WaitUntil([&] { return PageDelivery() == "\"signedOut\""; }));
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(device) == 0; }));
  // After sign-out the device has no subscribed connection, so the service delivers to nobody.
  EXPECT_EQ(PushMail("Unseen"), R"({"delivered":0})");

  // Signing in again turns it back on with a registration of its own.
  Visit("/signin");
  ASSERT_TRUE(WaitFor(Delivery::On));
  // Signing in again registers a second time rather than reusing the old registration.
  EXPECT_EQ(Service().Requests(registerPath).size(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return PageDelivery() == "\"on\""; }));
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(DeviceId()) == 1; }));
  EXPECT_EQ(PushMail("Again"), R"({"delivered":1})");
  EXPECT_TRUE(WaitUntil([&] { return MailsAbout("Again").size() == 1; }));
  // The mail pushed while signed out never became a notification.
  EXPECT_TRUE(MailsAbout("Unseen").empty());
}

TEST_F(LiveMailTest, ADeviceDroppedByTheServiceComesBackWhenThePageTurnsItBackOn) {
  Visit("/signin");
  ASSERT_TRUE(WaitFor(Delivery::On));
  const std::string device = DeviceId();
  // The next live request for this device, and only that one, answers 404 with device_not_found.
  Service().AnswerNext("/api/me/windows-device/" + device + "/live", 404, 1,
                       R"({"error":"device_not_found"})");
  // Nudging makes the device try its live connection now and meet the 404. Delivery becomes
  // Removed and the removed mark is stored.
  Host().Device().Nudge();
  ASSERT_TRUE(WaitFor(Delivery::Removed));
  EXPECT_TRUE(WaitUntil([&] { return PageDelivery() == "\"removed\""; }));
  EXPECT_TRUE(Settings::GetBool(WindowsDevice::RemovedKey, false));

  // The page's request clears the removed mark (read with a default of true, so only a stored
  // false passes) and delivery comes back on.
  const std::string answer = Ask("turnBackOn");
  EXPECT_EQ(answer.rfind("answer ", 0), 0u) << answer;
  EXPECT_FALSE(Settings::GetBool(WindowsDevice::RemovedKey, true));
  ASSERT_TRUE(WaitFor(Delivery::On));
  EXPECT_TRUE(WaitUntil([&] { return PageDelivery() == "\"on\""; }));
  EXPECT_TRUE(WaitUntil([&] { return Subscribed(DeviceId()) == 1; }));
  EXPECT_EQ(PushMail("Back"), R"({"delivered":1})");
  EXPECT_TRUE(WaitUntil([&] { return MailsAbout("Back").size() == 1; }));
}

TEST_F(StartedHostTest, NewMessageOpensComposeAndMenuSlotsReachTheWebView) {
  // The compose page loads, and the page becomes ready again after the navigation.
  Model().Actions().NewMessage();
  EXPECT_TRUE(
      WaitUntil([&] { return Host().Web().Core()->Source() == Service().BaseUrl() + "/inbox/compose"; }));
  EXPECT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));

  // Opening in the browser hands the engine's current page to the launcher; success adds no
  // failure report.
  Model().Actions().OpenInBrowser();
  EXPECT_TRUE(WaitUntil([&] { return !launched_.empty(); }));
  EXPECT_EQ(launched_.at(0), Service().BaseUrl() + "/inbox/compose");
  EXPECT_TRUE(reports_.Named("link not opened").empty());
  // No browser on the desktop: the failure is reported, not dropped.
  Launcher::UseHandlerForTests([](const std::string&) { return false; });
  Model().Actions().OpenInBrowser();
  const auto failed = reports_.WaitFor("link not opened");
  ASSERT_TRUE(failed);
  EXPECT_EQ(Prop(*failed, "scheme"), "http");
  EXPECT_EQ(failed->Level, Core::ReportLevel::Warn);

  // Clearing the service's request log means a reload must make a new compose request to pass.
  Service().Clear();
  Model().Actions().Reload();
  EXPECT_FALSE(Service().WaitForRequests("/inbox/compose", 1).empty());
}

TEST_F(StartedHostTest, GoogleSignInGoesToTheBrowserAndComesBackThroughASecondLaunch) {
  // Hidden, so the show at the end has only one cause to report.
  Host().Hide("menu");
  Service().Clear();
  reports_.Mark();
  // The page's sign-in button starts the flow; the host reports the start and launches the browser
  // once.
  Eval("document.getElementById('google').click(); 0");
  ASSERT_TRUE(reports_.WaitFor("google sign-in started"));
  ASSERT_EQ(launched_.size(), 1u);

  // The test is the browser: the service's start page sends it to the program's link.
  const auto answer = Service().Send("GET", launched_[0].substr(Service().BaseUrl().size()));
  ASSERT_EQ(answer.Status, 302) << answer.ToString();
  const std::string link = answer.Header("Location").value_or("");
  // The desktop starts a second copy with the link, and that copy hands its arguments over.
  Host().OnActivatedAgain(AppActivation::FromArguments({link}));

  // The host finishes the sign-in with the service, carrying a proof in the query, then loads the
  // inbox and ends with a session cookie in the engine.
  const auto finish = Service().WaitForRequests("/api/windows/google/finish", 1);
  EXPECT_NE(finish.at(0).Query.find("&proof="), std::string::npos);
  EXPECT_FALSE(Service().WaitForRequests("/inbox", 1).empty());
  EXPECT_TRUE(WaitUntil([&] {
    const auto cookies = Await(Host().Web().CookieHeaderAsync());
    return cookies && cookies->find("mq_session_token=") != std::string::npos;
  }));
  EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{"opened google sign-in"}));
  // The hand-over is reported and replaces "opened again": the second launch is not counted as an
  // ordinary one.
  EXPECT_EQ(reports_.Sequence({"google sign-in started", "google sign-in handed over", "opened again"}),
            (std::vector<std::string>{"google sign-in started", "google sign-in handed over"}));
}

TEST_F(AppHostTest, SignInLinkOnTheCommandLineIsHandledOnceTheWebViewStarted) {
  // The upper-case scheme is still recognised. No sign-in was started in this process, so the link
  // is refused.
  MakeHost({"--background", "MOSSQUILL-WINDOWS://signed-in?token=abc"});
  Await(Host().Start());
  const auto refused = reports_.Named("google sign-in hand-off without a start");
  ASSERT_EQ(refused.size(), 1u);
  // "late" is False: the link came on the command line and was handled as soon as the web view
  // started.
  EXPECT_EQ(Prop(refused[0], "late"), "False");
  EXPECT_TRUE(WaitUntil(
      [&] { return Host().Web().Core()->Source() == Service().BaseUrl() + "/inbox?error=not_started"; }));
  // The refusal comes before "launched", and the page shows the not_started error on the inbox.
  EXPECT_EQ(reports_.Sequence({"google sign-in hand-off without a start", "launched"}),
            (std::vector<std::string>{"google sign-in hand-off without a start", "launched"}));
}

TEST_F(AppHostTest, FirstLaunchTurnsStartAtSignInOnAndTheSlotsReachIt) {
  // With no decision stored, this launch counts as the first and turns start at sign-in on.
  Settings::Set("startAtSignIn.decided", std::nullopt);
  MakeHost();
  Await(Host().Start());
  EXPECT_EQ(Prop(reports_.Named("launched").at(0), "startAtSignIn"), "On");
  EXPECT_EQ(Prop(reports_.Named("start at sign-in on").at(0), "source"), "first launch");
  // The link scheme was registered for this program on the way.
  EXPECT_TRUE(Mossquill::GoogleSignIn::RegisteredCommand());

  // Turning it off through the slot changes the model's startup state at once, with source
  // "settings".
  Model().Actions().SetStartAtSignIn(false);
  EXPECT_EQ(Model().Startup(), StartupState::Off);
  EXPECT_EQ(Prop(reports_.Named("start at sign-in off").at(0), "source"), "settings");
  // Opens the system's startup apps page through the launcher.
  Model().Actions().OpenStartupSettings();
  EXPECT_TRUE(WaitUntil([&] { return !launched_.empty(); }));
  EXPECT_EQ(launched_.at(0), "ms-settings:startupapps");
}

// The band's pin and menu in the running panel reach the model and the slots the composition root filled.
TEST_F(StartedHostTest, TheBandsPinAndMenuReachTheModelAndTheWebView) {
  AppWindow& window = Host().Window().Window();
  MarkupView& band = Host().Window().Band().View();
  // Clicks through the window's own test path at the centre of each named element on the band.
  const auto click = [&](const char* name) { window.ClickForTests(band.BoundsOf(name).center()); };
  const bool keptOpen = Model().KeepOpen();
  // Two clicks on the pin flip keep-open and flip it back, whatever it started as.
  click("KeepOpenButton");
  EXPECT_EQ(Model().KeepOpen(), !keptOpen);
  click("KeepOpenButton");
  EXPECT_EQ(Model().KeepOpen(), keptOpen);

  // Cleared so the reload must make a fresh inbox request.
  Service().Clear();
  click("MenuButton");
  click("ReloadItem");
  EXPECT_FALSE(Service().WaitForRequests("/inbox", 1).empty());
  click("MenuButton");
  click("OpenInBrowserItem");
  EXPECT_TRUE(WaitUntil([&] { return !launched_.empty(); }));
  EXPECT_EQ(launched_.at(0), Service().BaseUrl() + "/inbox");
  // None of these clicks started a window move, although they landed on the band.
  EXPECT_EQ(window.SystemMovesStarted(), 0);
}

// --- The keyboard in the panel ----------------------------------------------------------------------------

// The running panel as the user types into it and clicks on its band.
class PanelKeysTest : public StartedHostTest {
 protected:
  MarkupView& Band() { return Host().Window().Band().View(); }
  void Click(const char* name) { AppHostTest::Click(Band(), name); }
  // The menu's "visible" property; the menu is found by its name in the band's markup.
  bool MenuOpen() { return Band().Find(PanelBand::MenuName)->property("visible").toBool(); }
};

// Each show gives the page the keyboard, and clicks on the band leave it there, so Escape always hides the
// panel through the page, one show after another.
TEST_F(PanelKeysTest, EscapeHidesThePanelAfterEveryShowWhateverWasClickedOnTheBand) {
  // The cases run in order on one panel, and each one's clicks persist into the next: the pin is
  // turned on in the second and off again in the fifth.
  struct Case {
    const char* Name;
    std::function<void()> Before;
  };
  const Case cases[] = {
      {"right after the start", [] {}},
      {"after a click on the pin", [&] { Click("KeepOpenButton"); }},
      {"shown again after a click on the pin", [] {}},
      {"after the menu was opened and closed on its button",
       [&] {
         Click("MenuButton");
         Click("MenuButton");
       }},
      {"after the pin was clicked back", [&] { Click("KeepOpenButton"); }},
  };
  std::vector<std::string> expected;
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    // Each case after the first meets a panel hidden by the last Escape. The tray menu's Show
    // reopens it with source "menu".
    if (!Model().WindowVisible()) {
      Model().Actions().ShowPanel();
      expected.push_back("opened menu");
    }
    before();
    // Wherever the clicks left focus, the page has the keyboard when Escape is pressed; otherwise
    // the failure names the widget that took it.
    EXPECT_TRUE(PageHasKeys()) << KeyTarget().metaObject()->className();
    PressEscape();
    ASSERT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
    expected.push_back("hidden esc");
  }
  // The pin was clicked twice, so it is off again.
  EXPECT_FALSE(Model().KeepOpen()) << "the pin was clicked twice";
  EXPECT_EQ(ShowsAndHides(), expected);
}

// The band's open menu takes Escape for itself and gives the keyboard back; hiding the panel closes it.
TEST_F(PanelKeysTest, TheBandsMenuClosesOnEscapeAndWhenThePanelHides) {
  Click("MenuButton");
  ASSERT_TRUE(MenuOpen());
  // While the menu is open, the band's widget holds the keyboard, so Escape goes to the menu and
  // not the page.
  EXPECT_EQ(&KeyTarget(), Band().Widget()) << "the open menu has the keyboard";
  PressEscape();
  // That Escape closed the menu only and gave the keyboard back to the page; the next one hides
  // the panel.
  EXPECT_FALSE(MenuOpen());
  EXPECT_TRUE(PageHasKeys());
  PressEscape();
  ASSERT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));

  Model().Actions().ShowPanel();
  Click("MenuButton");
  ASSERT_TRUE(MenuOpen());
  // Hiding with the menu open closes the menu, and the next show does not reopen it.
  Model().Actions().TogglePanel();
  ASSERT_FALSE(Model().WindowVisible());
  EXPECT_FALSE(MenuOpen()) << "closed with the panel";
  Model().Actions().ShowPanel();
  EXPECT_FALSE(MenuOpen()) << "not open again at the next showing";
  EXPECT_TRUE(PageHasKeys());
  EXPECT_EQ(ShowsAndHides(),
            (std::vector<std::string>{"hidden esc", "opened menu", "hidden menu", "opened menu"}));
}

// Every showing closes a menu left open, the showing of a panel still shown included: the page has the
// keyboard, and the next Escape would hide the panel from under the menu.
TEST_F(PanelKeysTest, EveryShowingClosesTheBandsMenu) {
  struct Case {
    const char* Name;
    const char* Source;
    std::function<void()> Show;
    // Only the notification's Open loads a page here, so only that case waits for the new page to
    // reach the host.
    bool Loads = false;  // the showing opens a page, which the key waits for until it has spoken to the host
  };
  const Case cases[] = {
      {"a second launch", "opened again",
       [&] {
         Host().OnActivatedAgain(AppActivation{ActivationKind::Launch, {}, {}});
         Pump();
       }},
      {"a notification's Open", "notification",
       [&] { Host().OpenLink(*Core::Uri::TryParse(Service().BaseUrl() + "/inbox")); }, true},
      {"the tray menu's Open", "menu", [&] { Model().Actions().ShowPanel(); }},
  };
  int loads = 0;
  // Counts every load the web controller reports, so a case can tell a load that began after its
  // own showing.
  const auto loading = Host().Web().Loaded.Add([&](bool, const std::string&, WebErrorStatus) { ++loads; });
  for (const auto& [name, source, show, opensPage] : cases) {
    SCOPED_TRACE(name);
    // The panel may be shown from the start or hidden by the last case's Escape; the mark below
    // leaves out any show this line causes.
    if (!Model().WindowVisible()) Model().Actions().ShowPanel();
    ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
    reports_.Mark();
    Click("MenuButton");
    ASSERT_TRUE(MenuOpen());
    const int loaded = loads;
    show();
    // True when a load finished after this case's showing and the new page's script has heard from
    // the host. Until then, Escape could reach a page not yet ready.
    const auto pageSpoke = [&] {
      return loads > loaded && Eval("mossquillBridge.received.length > 0") == "true";
    };
    // Waits for the showing's "opened" report and, for a loaded page, for that page to speak.
    ASSERT_TRUE(WaitUntil([&] { return !ShowsAndHides().empty() && (!opensPage || pageSpoke()); }));
    // Every showing closed the menu, even one that found the panel already shown.
    EXPECT_FALSE(MenuOpen());
    EXPECT_TRUE(PageHasKeys()) << KeyTarget().metaObject()->className();
    PressEscape();
    ASSERT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
    EXPECT_EQ(ShowsAndHides(), (std::vector<std::string>{std::string("opened ") + source, "hidden esc"}));
  }
}

// A loaded page has Escape first, so that it may keep it (closing something of its own); one it leaves, its
// script hands over, and the panel hides once.
TEST_F(PanelKeysTest, ALoadedPageSeesEscapeFirstAndHandsItOver) {
  // The page counts the Escapes its keydown sees.
  Eval("window.escapes = 0; addEventListener('keydown', e => { if (e.key === 'Escape') escapes++; }); 0");
  ASSERT_TRUE(PageHasKeys());
  CountEscapes();
  PressEscape();
  ASSERT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
  EXPECT_EQ(Eval("escapes"), "1");
  // The page's messages arrive in order: a request it makes now comes behind any hand-over of that key.
  EXPECT_EQ(Ask("notifications").rfind("answer", 0), 0u);
  // Exactly one Escape reached the host, so the page saw it first and handed it over once.
  EXPECT_EQ(EscapesHandedOver(), 1);
  EXPECT_EQ(ShowsAndHides(), std::vector<std::string>{"hidden esc"});
}

// An open menu goes at a press anywhere outside it, the page's own widgets included, and when the user turns
// to another window while the pinned panel stays; the keyboard is then the page's, so Escape hides again.
TEST_F(PanelKeysTest, TheBandsMenuClosesAtAPressElsewhereAndWhenThePanelLosesActivation) {
  struct Case {
    const char* Name;
    std::function<void()> Elsewhere;
  };
  const Case cases[] = {
      // The page's margin, clear of its links.
      {"a click in the page", [&] { ClickAt(QPoint(40, PanelWidget().height() / 2)); }},
      {"a click on the pin", [&] { Click("KeepOpenButton"); }},
      {"a press on the band's drag area", [&] { ClickAt(QPoint(200, 16)); }},
      {"another window activated", [&] { ClickElsewhere(); }},
  };
  std::vector<std::string> expected;
  for (const auto& [name, elsewhere] : cases) {
    SCOPED_TRACE(name);
    // Pinned, so activating another window leaves the panel shown; only the menu must close.
    Model().SetKeepOpen(true);
    // After another window was activated, the panel is shown again and waited on until it is the
    // active window.
    if (!PanelWidget().isActiveWindow()) {
      Model().Actions().ShowPanel();
      expected.push_back("opened menu");
      ASSERT_TRUE(WaitUntil([&] { return PanelWidget().isActiveWindow(); }));
    }
    // The pin alone keeps a deactivation from hiding the panel, not the grace.
    Advance(1s);  // past the click-away grace, which the pin alone keeps off
    Click("MenuButton");
    ASSERT_TRUE(MenuOpen());
    elsewhere();
    // In every case the menu closed and the panel stayed shown, with the keyboard back with the
    // page.
    EXPECT_FALSE(MenuOpen());
    EXPECT_TRUE(Model().WindowVisible());
    EXPECT_TRUE(PageHasKeys()) << KeyTarget().metaObject()->className();
    // Each case begins with the menu closed, whatever the one before it left.
    Host().Window().Band().CloseMenu();
  }
  // Unpinned again, so Escape hides the panel once the cases have run.
  Model().SetKeepOpen(false);
  PressEscape();
  EXPECT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
  expected.push_back("hidden esc");
  EXPECT_EQ(ShowsAndHides(), expected);
}

// Escape hides the panel through the page's route in whatever state its page is, pinned or not: over the
// skeleton, over a card (on an engine's error page, or none when the runtime is missing) and with a card's
// button holding the keyboard. Each press hides it once.
struct EscapeOver {
  // Each field below sets one condition before the host is made. The page must reach Page, with no
  // reload running, before Escape is pressed.
  std::string Name;
  bool ServiceDown = false;           // nothing listens at the service's address
  std::optional<int> FirstAnswer;     // the start page's answers, without a body; 0 holds the first
  std::optional<bool> Network;        // what the system says of the network
  bool RuntimeMissing = false;        // no web view runtime
  PageState Page = PageState::Ready;  // the page's state when Escape is pressed
  bool TryAgainFocused = false;       // the card's "Try again" was clicked, then tabbed to
};

void PrintTo(const EscapeOver& c, std::ostream* os) {
  *os << c.Name;
}

class PanelEscapeTest : public AppHostTest,
                        public ::testing::WithParamInterface<std::tuple<EscapeOver, bool>> {};

// pinned comes from ::testing::Bool, so each page state runs pinned and unpinned.
TEST_P(PanelEscapeTest, HidesThePanelOnceWithEsc) {
  const auto& [c, pinned] = GetParam();
  Model().SetKeepOpen(pinned);
  // A closed address: nothing answers, so the start page fails.
  if (c.ServiceDown) Config::UseBase(ServiceProcess::ClosedAddress());
  NetworkAvailability::Simulate(c.Network);
  WebViewRuntime::SetMissingForTests(c.RuntimeMissing);
  // 0 makes the service hold the first inbox request unanswered, so the skeleton stays up while
  // loading.
  if (c.FirstAnswer == 0) {
    Service().HangNext("/inbox");
  } else if (c.FirstAnswer) {
    // Page recovery's retries get it too.
    Service().AnswerNext("/inbox", *c.FirstAnswer, 100);
  }
  MakeHost();
  Await(Host().Start());
  if (c.FirstAnswer == 0) {
    // Held for as long as the test needs.
    Host().Web().Core()->SetNavigationTimeLimitForTests(10min);
    ASSERT_TRUE(WaitUntil([&] { return Service().HeldCount() == 1; }));
  }
  // The page reached the expected state and no reload is in flight, so nothing changes under the
  // key press.
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == c.Page && !Model().Reloading(); }));
  if (c.TryAgainFocused) {
    PageOverlay& overlay = Host().Window().Overlay();
    // Clicking "Try again" starts a retry that fails again, because the service is still down, and
    // gives the card's view the keyboard.
    Click(overlay.View(), "PrimaryButton");
    ASSERT_TRUE(WaitUntil([&] { return !Model().Reloading(); })) << "the retry ended";
    ASSERT_EQ(&KeyTarget(), overlay.View().Widget()) << "the click gave the card the keyboard";
    // Tab moves focus onto the card's primary button, so Escape is pressed with a button focused.
    QTest::keyClick(&KeyTarget(), Qt::Key_Tab);
    ASSERT_TRUE(overlay.View().Find(QStringLiteral("PrimaryButton"))->property("activeFocus").toBool());
  }
  ASSERT_EQ(Model().Page(), c.Page);
  ASSERT_TRUE(Model().WindowVisible());
  // Marked only here, so the setup's shows and failures do not count.
  reports_.Mark();
  CountEscapes();

  PressEscape();
  ASSERT_TRUE(WaitUntil([&] { return !Model().WindowVisible(); }));
  // Exactly one hand-over reached the host, and one "hidden esc" was reported, whatever the page
  // showed.
  EXPECT_EQ(EscapesHandedOver(), 1);
  EXPECT_EQ(ShowsAndHides(), std::vector<std::string>{"hidden esc"});
}

// Six page states combined with pinned and unpinned give twelve tests, named like
// "SkeletonPinned".
INSTANTIATE_TEST_SUITE_P(
    Pages, PanelEscapeTest,
    ::testing::Combine(::testing::Values(EscapeOver{"Skeleton", false, 0, std::nullopt, false,
                                                    PageState::Loading, false},
                                         EscapeOver{"CardOfTheServiceDown", true, std::nullopt, std::nullopt,
                                                    false, PageState::Failed, false},
                                         EscapeOver{"CardWithTryAgainFocused", true, std::nullopt,
                                                    std::nullopt, false, PageState::Failed, true},
                                         EscapeOver{"OfflineCard", true, std::nullopt, false, false,
                                                    PageState::Offline, false},
                                         EscapeOver{"EnginesErrorPage", false, 500, std::nullopt, false,
                                                    PageState::Failed, false},
                                         EscapeOver{"CardOfTheMissingRuntime", false, std::nullopt,
                                                    std::nullopt, true, PageState::NoWebView, false}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::get<0>(info.param).Name + (std::get<1>(info.param) ? "Pinned" : "");
    });

TEST_F(AppHostTest, TryNowReloadsAFailedPage) {
  // Hidden, so no retry of page recovery's own comes first.
  MakeHost({"--background"});
  Await(Host().Start());
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
  // The next compose request fails with 500, so opening compose leaves a failed page.
  Service().AnswerNext("/inbox/compose", 500);
  Host().Web().Open(std::string_view("/inbox/compose"));
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Failed; }));

  const auto asked = Service().Requests("/inbox").size();
  // Reloading is set at once, before the request; the request then reaches the service and the
  // page becomes ready.
  Model().Actions().TryNow();
  EXPECT_TRUE(Model().Reloading());
  EXPECT_TRUE(WaitUntil([&] { return Service().Requests("/inbox").size() > asked; }));
  EXPECT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
}

// The panel's overlay reaches page recovery through the host: its "Try again" reloads at once.
TEST_F(AppHostTest, TheOverlaysTryAgainInThePanelReloadsAFailedPage) {
  MakeHost({"--background"});
  Await(Host().Start());
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
  Service().AnswerNext("/inbox/compose", 500);
  Host().Web().Open(std::string_view("/inbox/compose"));
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Failed; }));

  PageOverlay& overlay = Host().Window().Overlay();
  // The overlay works on the same shared model as the host.
  EXPECT_EQ(&overlay.Model(), &Model());
  ASSERT_TRUE(overlay.PrimaryVisibility());
  const auto asked = Service().Requests("/inbox").size();
  // The button marks the model as reloading and the overlay as busy. Once the page is ready, the
  // overlay stops covering it.
  overlay.Primary_Click();
  EXPECT_TRUE(Model().Reloading());
  EXPECT_FALSE(overlay.NotBusy());
  EXPECT_TRUE(WaitUntil([&] { return Service().Requests("/inbox").size() > asked; }));
  EXPECT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
  EXPECT_FALSE(overlay.Covering());
}

TEST_F(StartedHostTest, ReportUploadsTakeTheWebViewsCookies) {
  // The host gives the reporter a source for the engine's cookies; after the start it answers with
  // a value.
  auto source = Reporter::Shared().CookieSource.Get();
  ASSERT_TRUE(source);
  EXPECT_TRUE(Await(source()).has_value());
  // The API client reads the same cookies: its requests carry them.
  const auto cookie = Await(source());
  Service().Clear();
  // The test send goes through the API client, whose Cookie header equals what the reporter's
  // source returns.
  Model().Actions().SendTest();
  const auto asked = Service().WaitForRequests("/api/me/push-devices/test", 1);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.at(0).Header("Cookie").value_or(""), cookie.value_or(""));
  // Destroying the host empties the reporter's cookie source, so nothing reads from a web view
  // that no longer exists.
  host_.reset();
  EXPECT_FALSE(Reporter::Shared().CookieSource);
}

// What each request does beside answering, by the centre's setting and the delivery it meets.
struct PageRequest {
  // Name, bridge action and request id; the centre's setting and the delivery before the request;
  // and the four effects expected, each checked whether or not it is expected.
  std::string Name;
  Core::BridgeAction Action;
  std::string Id;
  AppNotificationSetting Setting;
  Delivery Before;
  bool OpensSettings;       // the system's notification settings were asked for
  bool TurnsBackOn;         // the device's removed mark went
  bool ShowsTest;           // a test notification "allowed" reached the centre
  std::string AllowedFrom;  // the "from" of "notifications allowed", empty: no such report
};

void PrintTo(const PageRequest& c, std::ostream* os) {
  *os << c.Name;
}

class AnswerPageTest : public AppHostTest, public ::testing::WithParamInterface<PageRequest> {};

TEST_P(AnswerPageTest, EachRequestDoesItsPartAndAnswersTheDevicesState) {
  const PageRequest& c = GetParam();
  MakeHost();
  // The centre's setting decides the answer's permission: only Enabled reads "allowed".
  Centre().SetSetting(c.Setting);
  // The removed mark follows the delivery given, and a device id is stored, so the answer can show
  // whether it carries one.
  Settings::SetBool(WindowsDevice::RemovedKey, c.Before == Delivery::Removed);
  Settings::Set(WindowsDevice::DeviceIdKey, "wd-7");
  Model().SetDelivery(c.Before);
  reports_.Mark();
  // Calls the host's answering directly, without a page, and waits for the answer.
  const auto answer = Await(Host().AnswerPage(Core::BridgeRequest{c.Id, c.Action}));

  const std::string permission = c.Setting == AppNotificationSetting::Enabled ? "allowed" : "denied";
  EXPECT_EQ(answer.Permission, permission);
  // The answer equals the device's own state. Its device id is withheld only while signed out.
  EXPECT_EQ(answer, Host().Device().State());
  EXPECT_EQ(answer.DeviceId,
            c.Before == Delivery::SignedOut ? std::nullopt : std::optional<std::string>("wd-7"));
  // Opening the system's settings launches exactly one notifications settings page; any other case
  // launches nothing.
  if (c.OpensSettings) {
    EXPECT_TRUE(WaitUntil([&] { return !launched_.empty(); }));
    EXPECT_EQ(launched_, (std::vector<std::string>{"ms-settings:notifications"}));
  } else {
    EXPECT_TRUE(launched_.empty());
  }
  EXPECT_EQ(reports_.Named("windows device turned back on").size(), c.TurnsBackOn ? 1u : 0u);
  // The removed mark remains only when the device started removed and the request did not turn it
  // back on.
  EXPECT_EQ(Settings::GetBool(WindowsDevice::RemovedKey, false),
            c.Before == Delivery::Removed && !c.TurnsBackOn);
  const auto shown = shown_.All();
  // At most one notification, and only the test one.
  EXPECT_EQ(shown.size(), c.ShowsTest ? 1u : 0u);
  if (!shown.empty()) {
    EXPECT_TRUE(IsTest(shown[0])) << shown[0].Content.ToString();
  }
  const auto allowed = reports_.Named("notifications allowed");
  if (c.AllowedFrom.empty()) {
    EXPECT_TRUE(allowed.empty());
  } else {
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(Prop(allowed[0], "from"), c.AllowedFrom);
  }
}

// Short names for the centre's two settings in the table below.
constexpr auto On = AppNotificationSetting::Enabled;
constexpr auto Off = AppNotificationSetting::DisabledForUser;

// Allow has a different effect for each state: while denied it opens the settings, while removed
// it turns the device back on, and while on it shows a test. With the id "menu", "from" reads
// menu, even signed out; the id "7" reads page.
INSTANTIATE_TEST_SUITE_P(Requests, AnswerPageTest,
                         ::testing::Values(PageRequest{"Notifications", Core::BridgeAction::Notifications,
                                                       "7", Off, Delivery::Removed, false, false, false, ""},
                                           PageRequest{"Escape", Core::BridgeAction::Escape, "7", On,
                                                       Delivery::On, false, false, false, ""},
                                           PageRequest{"AllowWhileDenied", Core::BridgeAction::Allow, "7",
                                                       Off, Delivery::Removed, true, false, false, "page"},
                                           PageRequest{"AllowWhileRemoved", Core::BridgeAction::Allow, "7",
                                                       On, Delivery::Removed, false, true, false, "page"},
                                           PageRequest{"AllowWhileOn", Core::BridgeAction::Allow, "7", On,
                                                       Delivery::On, false, false, true, "page"},
                                           PageRequest{"AllowFromTheMenu", Core::BridgeAction::Allow, "menu",
                                                       On, Delivery::SignedOut, false, false, true, "menu"},
                                           PageRequest{"OpenSettings", Core::BridgeAction::OpenSettings, "7",
                                                       On, Delivery::On, true, false, false, ""},
                                           PageRequest{"TurnBackOn", Core::BridgeAction::TurnBackOn, "7", On,
                                                       Delivery::Removed, false, true, false, ""}),
                         [](const auto& info) { return info.param.Name; });

// The tray menu's slots: turning on from the menu while the system denies opens its settings.
TEST_F(AppHostTest, NotificationSlotsReachTheNotifierAndTheDevice) {
  MakeHost({"--background"});
  Await(Host().Start());
  // Signed out whatever an earlier test of this process left in the engine's profile.
  Host().Web().Open(std::string_view("/signout"));
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
  reports_.Mark();
  // The centre denies, so turning on from the menu reports "from" menu and opens the notification
  // settings instead.
  Centre().SetSetting(AppNotificationSetting::DisabledForUser);
  Model().Actions().TurnOnNotifications();
  ASSERT_TRUE(reports_.WaitFor("notifications allowed"));
  EXPECT_EQ(Prop(reports_.Named("notifications allowed").at(0), "from"), "menu");
  EXPECT_TRUE(WaitUntil([&] { return launched_.size() == 1; }));
  // A second launch of the same settings page through its own slot, so the list holds both in
  // order.
  Model().Actions().OpenNotificationSettings();
  EXPECT_TRUE(WaitUntil([&] { return launched_.size() == 2; }));
  EXPECT_EQ(launched_, (std::vector<std::string>{"ms-settings:notifications", "ms-settings:notifications"}));

  // Signed out, the service refuses the test and the user is told to sign in.
  Centre().SetSetting(AppNotificationSetting::Enabled);
  Service().Clear();
  // The service refuses the test while signed out, and the notification shown asks the user to
  // sign in.
  Model().Actions().SendTest();
  EXPECT_FALSE(Service().WaitForRequests("/api/me/push-devices/test", 1).empty());
  EXPECT_TRUE(WaitUntil([&] { return shown_.Size() > 0; }));
  EXPECT_EQ(shown_.All().at(0).Content.Texts.at(0), "Sign in to Mossquill first");
}

// --- Slots and the quit ---------------------------------------------------------------------------------

TEST_F(AppHostTest, ShortcutSlotsChangePauseAndResumeTheRegistration) {
  MakeHost();
  Await(Host().Start());
  // Another program holds Ctrl+Alt+M; 77 below is the code of M, and the note names it.
  HotKeyTable::HoldElsewhere(HotKeyModifier::Control | HotKeyModifier::Alt, 'M');
  EXPECT_EQ(
      Model().Actions().ChangeShortcut(Core::Shortcut{77, Core::Modifiers::Ctrl | Core::Modifiers::Alt}),
      "Another app is using Ctrl+Alt+M. Win+Ctrl+I still works.");
  EXPECT_TRUE(ShortcutRegistered());

  // Pausing takes the registration away, and resuming puts it back.
  Model().Actions().PauseShortcut();
  EXPECT_FALSE(ShortcutRegistered());
  Model().Actions().ResumeShortcut();
  EXPECT_TRUE(ShortcutRegistered());
}

TEST_F(AppHostTest, QuitRemovesTheTrayIconAndShortcutAndExitsOnce) {
  MakeHost();
  Await(Host().Start());
  ASSERT_TRUE(TrayIconThere());
  ASSERT_TRUE(ShortcutRegistered());
  // 125 s since the start reports "minutes" as 2: whole minutes, the 5 s over dropped.
  Advance(125s);
  reports_.Mark();

  // A single quit: one exit through the seam, the icon and shortcut removed, and the centre's
  // registration ended.
  Model().Actions().Quit();
  EXPECT_TRUE(Host().Quitting());
  EXPECT_EQ(exits_, 1);
  EXPECT_FALSE(TrayIconThere());
  EXPECT_FALSE(ShortcutRegistered());
  EXPECT_FALSE(Host().TrayIcon().Shown());
  EXPECT_FALSE(Host().ShortcutController().Working());
  EXPECT_FALSE(Centre().Registrations().Registered);
  const auto quit = reports_.Named("quit");
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(Prop(quit[0], "minutes"), "2");

  // Quitting turns the click-away rule off.
  ASSERT_TRUE(WaitUntil([&] { return PanelWidget().isActiveWindow(); }, 5s));
  ClickElsewhere();
  EXPECT_TRUE(Model().WindowVisible());
}

}  // namespace
}  // namespace Mossquill::Tests
