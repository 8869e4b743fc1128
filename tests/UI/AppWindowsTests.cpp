/*
 * Tests for AppWindows, which keeps one window per string key and fills it from a content factory
 * returning a markup URL and a model. A second show of an open key brings that window forward and
 * logs "window opened" again. Closing a window forgets its key, and a failed build is reported as
 * an error and not kept. The welcome flag is stored before the view is made, and a missing desktop
 * manager gives a single warning. The fixture writes a small Probe.qml, points Settings at a
 * temporary folder, stages one display area and marks the report log, and TearDown closes whatever
 * windows remain.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Settings.h"
#include "Platform/Views/AppIcon.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Windowing/Win32.h"
#include "Support/ReportLog.h"
#include "Support/TestFiles.h"
#include "UI/AppWindows.h"
#include "UI/Desktops.h"

namespace Mossquill {
namespace {

// Yields "<missing>" for an absent key, so a failed comparison prints readably instead of
// dereferencing null.
std::string Prop(const Core::ReportEvent& event, std::string_view key) {
  const auto* value = event.Props.Find(key);
  return value ? value->ToString() : std::string("<missing>");
}

// Lists each event's window property in event order, so tests can check the sequence of opens.
std::vector<std::string> Windows(const std::vector<Core::ReportEvent>& events) {
  std::vector<std::string> windows;
  for (const auto& event : events) windows.push_back(Prop(event, "window"));
  return windows;
}

class AppWindowsTest : public ::testing::Test {
 protected:
  // Probe.qml is a white rectangle 120 high. Settings live under data in the temporary folder, and
  // one 1920×1040 work area at 96 dpi is staged. Mark makes Named see only the reports raised
  // afterwards.
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QFile file(folder_.filePath("Probe.qml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nRectangle { implicitHeight: 120; color: 'white' }\n");
    file.close();
    Settings::UseFolder(std::filesystem::path(folder_.path().toStdString()) / "data");
    const QRect work(0, 0, 1920, 1040);
    DisplayAreas::StageForTests(std::vector<DisplayArea>{{work, work, 96}});
    reports_.Mark();
  }
  void TearDown() override {
    // Find is a static lookup, so a window left open here would still be found by the next test.
    for (const char* key : {AppWindows::SettingsKey, AppWindows::AboutKey, AppWindows::FirstRunKey}) {
      if (auto* window = AppWindows::Find(key)) window->Close();
    }
    // Lets the closes run before the display area and the settings folder are unstaged.
    QCoreApplication::processEvents();
    DisplayAreas::StageForTests(std::nullopt);
    Settings::UseFolder({});
  }

  // A factory of views of the test's own markup; counts what it made and keeps the newest model.
  AppWindows::ContentFactory Probe(std::function<void()> before = nullptr) {
    // before runs ahead of the count and the view's creation, so a test can inspect state at the
    // moment the factory is called; newest_ turns null once that model is destroyed.
    return [this, before] {
      if (before) before();
      ++made_;
      auto model = std::make_unique<QObject>();
      newest_ = model.get();
      return WindowContent{QUrl::fromLocalFile(folder_.filePath("Probe.qml")), std::move(model)};
    };
  }

  static bool InFront(const AppWindow* window) {
    return window && Win32::GetForegroundWindow() == window->Handle();
  }

  QTemporaryDir folder_;
  Tests::ReportLog reports_;
  int made_ = 0;
  QPointer<QObject> newest_;
  // The program's own views, until a test puts others in their place; a closed window's view may end after
  // the test, so they show the model that lives as long as the process.
  AppWindows windows_{AppModel::Shared()};
};

// The program's own views: each window opens with its view over the model, and a second ask brings
// the same window forward.
TEST_F(AppWindowsTest, TheProgramsViewsOpenInTheirWindows) {
  // Each show is called twice, and the second call must return the same window; that is two
  // "window opened" reports per key, six in all.
  const std::vector<std::pair<std::function<void()>, const char*>> cases = {
      {[this] { windows_.ShowSettings(); }, AppWindows::SettingsKey},
      {[this] { windows_.ShowAbout(); }, AppWindows::AboutKey},
      {[this] { windows_.ShowFirstRun(); }, AppWindows::FirstRunKey}};
  for (const auto& [show, key] : cases) {
    show();
    AppWindow* window = AppWindows::Find(key);
    ASSERT_NE(window, nullptr) << key;
    show();
    EXPECT_EQ(AppWindows::Find(key), window) << key;
  }
  EXPECT_TRUE(reports_.Named("window didn't open").empty());
  EXPECT_EQ(reports_.Named("window opened").size(), 6u);
}

TEST_F(AppWindowsTest, EachWindowHasItsTitleAndWidth) {
  struct Case {
    std::function<void()> Show;
    const char* Key;
    QString Title;
    int Width;
  };
  // The probe factories make titles and widths come from AppWindows, not from the program's views.
  windows_.SettingsContent = Probe();
  windows_.AboutContent = Probe();
  windows_.FirstRunContent = Probe();
  const Case cases[] = {
      {[this] { windows_.ShowSettings(); }, "settings", QStringLiteral("Mossquill Settings"), 600},
      {[this] { windows_.ShowAbout(); }, "about", QStringLiteral("About Mossquill"), 360},
      {[this] { windows_.ShowFirstRun(); }, "first run", QStringLiteral("Welcome to Mossquill"), 560},
  };
  for (const auto& c : cases) {
    c.Show();
    const AppWindow* window = AppWindows::Find(c.Key);
    ASSERT_TRUE(window) << c.Key;
    EXPECT_EQ(window->Title(), c.Title);
    EXPECT_EQ(window->ClientSize().width(), c.Width) << c.Key;
    EXPECT_TRUE(window->IsVisible()) << c.Key;
    // The foreground window changes asynchronously, so the test pumps until this window is in
    // front.
    EXPECT_TRUE(Tests::PumpUntil([&] { return InFront(window); })) << c.Key;
  }
  EXPECT_EQ(made_, 3);
  EXPECT_EQ(Windows(reports_.Named("window opened")),
            (std::vector<std::string>{"settings", "about", "first run"}));
}

TEST_F(AppWindowsTest, AnOpenWindowIsBroughtForwardInsteadOfOpenedAgain) {
  windows_.SettingsContent = Probe();
  windows_.AboutContent = Probe();
  windows_.ShowSettings();
  AppWindow* settings = AppWindows::Find("settings");
  ASSERT_TRUE(settings);
  windows_.ShowAbout();
  ASSERT_TRUE(Tests::PumpUntil([] { return InFront(AppWindows::Find("about")); }));

  windows_.ShowSettings();
  EXPECT_EQ(AppWindows::Find("settings"), settings);
  // made_ staying at 2 proves that the second ShowSettings reused the window without making a
  // view.
  EXPECT_EQ(made_, 2) << "one settings view, one about view";
  EXPECT_TRUE(Tests::PumpUntil([&] { return InFront(settings); }));
  const auto opened = reports_.Named("window opened");
  EXPECT_EQ(Windows(opened), (std::vector<std::string>{"settings", "about", "settings"}));
  // Every open is logged at Step level, including the one that only brought a window forward.
  for (const auto& event : opened) EXPECT_EQ(event.Level, Core::ReportLevel::Step);
}

TEST_F(AppWindowsTest, ClosingAWindowForgetsItAndOpeningItAgainMakesANewOne) {
  windows_.AboutContent = Probe();
  windows_.ShowAbout();
  AppWindow* first = AppWindows::Find("about");
  ASSERT_TRUE(first);
  const QPointer<QObject> firstModel = newest_;
  const QPointer<AppWindow> firstWindow = first;

  first->Close();
  // The key is forgotten as soon as Close returns, even though the window and its model are
  // destroyed later.
  EXPECT_EQ(AppWindows::Find("about"), nullptr);
  // The window and then its view end once the close has returned.
  EXPECT_TRUE(Tests::PumpUntil([&] { return firstModel.isNull() && firstWindow.isNull(); }));

  windows_.ShowAbout();
  AppWindow* second = AppWindows::Find("about");
  ASSERT_TRUE(second);
  // Reopening after a close calls the factory again, giving a second view.
  EXPECT_EQ(made_, 2);
  EXPECT_TRUE(second->IsVisible());
  EXPECT_EQ(Windows(reports_.Named("window opened")), (std::vector<std::string>{"about", "about"}));
}

TEST_F(AppWindowsTest, TheWelcomeWindowStoresThatItWasShownBeforeItIsMade) {
  Settings::SetBool("firstRunShown", false);
  bool storedFirst = false;
  bool windowThen = true;
  // The hook shows that, inside the factory, the flag is already true and no window is yet
  // registered under "first run".
  windows_.FirstRunContent = Probe([&] {
    storedFirst = Settings::GetBool("firstRunShown", false);
    windowThen = AppWindows::Find("first run") != nullptr;
  });
  windows_.ShowFirstRun();
  EXPECT_TRUE(storedFirst);
  EXPECT_FALSE(windowThen);
  EXPECT_TRUE(AppWindows::Find("first run"));

  // Even a window that does not open leaves the flag stored: the welcome is not offered at every launch.
  AppWindows::Find("first run")->Close();
  Settings::SetBool("firstRunShown", false);
  // With no factory the window fails to open, yet the flag ends up stored.
  windows_.FirstRunContent = nullptr;
  windows_.ShowFirstRun();
  EXPECT_TRUE(Settings::GetBool("firstRunShown", false));
  EXPECT_EQ(AppWindows::Find("first run"), nullptr);
}

TEST_F(AppWindowsTest, AWindowThatCannotBeMadeIsReportedAndNotKept) {
  struct Case {
    const char* Name;
    AppWindows::ContentFactory Factory;
    std::string Message;  // part of the recorded error's message
  };
  // Three ways to fail, each expected to leave one error whose message contains the given text.
  const Case cases[] = {
      {"the factory raises", []() -> WindowContent { throw std::runtime_error("view broke"); }, "view broke"},
      {"no factory", nullptr, "no view for the window"},
      {"markup that is not there",
       [this] {
         return WindowContent{QUrl::fromLocalFile(folder_.filePath("Missing.qml")),
                              std::make_unique<QObject>()};
       },
       "Missing.qml"},
  };
  for (const auto& c : cases) {
    // The log is marked for each case, so exactly one failure report belongs to this round.
    reports_.Mark();
    AppWindows::Show("probe", QStringLiteral("Probe"), c.Factory, 400, false);
    EXPECT_EQ(AppWindows::Find("probe"), nullptr) << c.Name;
    const auto failed = reports_.Named("window didn't open");
    ASSERT_EQ(failed.size(), 1u) << c.Name;
    EXPECT_EQ(failed[0].Level, Core::ReportLevel::Error) << c.Name;
    EXPECT_EQ(Prop(failed[0], "window"), "probe") << c.Name;
    ASSERT_TRUE(failed[0].Error) << c.Name;
    EXPECT_NE(failed[0].Error->Message.find(c.Message), std::string::npos)
        << c.Name << ": " << failed[0].Error->Message;
    // A failed build must not also be logged as opened.
    EXPECT_TRUE(reports_.Named("window opened").empty()) << c.Name;
  }

  // An emptied slot is no view either.
  windows_.AboutContent = nullptr;
  reports_.Mark();
  windows_.ShowAbout();
  EXPECT_EQ(AppWindows::Find("about"), nullptr);
  EXPECT_EQ(Windows(reports_.Named("window didn't open")), std::vector<std::string>{"about"});
}

// Off screen no window manager keeps desktops: one warning for the whole process, and windows still open.
TEST_F(AppWindowsTest, WithoutDesktopsOneWarningAndTheWindowsStillOpen) {
  // After the reset there is no desktop manager; three shows and a direct BringToCurrent must
  // together produce one warning, with the code in the hresult property, no attached error and no
  // move failure.
  Desktops::ResetForTests();
  windows_.SettingsContent = Probe();
  windows_.AboutContent = Probe();
  windows_.ShowSettings();
  windows_.ShowAbout();
  windows_.ShowSettings();
  EXPECT_FALSE(Desktops::Manager());
  Desktops::BringToCurrent(AppWindows::Find("about")->Handle());

  const auto unavailable = reports_.Named("desktops unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0].Level, Core::ReportLevel::Warn);
  EXPECT_EQ(Prop(unavailable[0], "hresult"), "0x80040154");
  EXPECT_FALSE(unavailable[0].Error);
  EXPECT_EQ(reports_.Named("window opened").size(), 3u);
  EXPECT_TRUE(reports_.Named("desktop move failed").empty());
}

// AppIcon::Load resolves a name inside Assets beside the executable. The file holds three bytes
// rather than an image, and the test still expects a URL for it. The process id in the name keeps
// parallel runs apart.
TEST(AppIcon, AnImageBesideTheProgramOrNothing) {
  const QDir program(QCoreApplication::applicationDirPath());
  const bool hadAssets = program.exists(QStringLiteral("Assets"));
  ASSERT_TRUE(program.mkpath(QStringLiteral("Assets")));
  const QString name = QStringLiteral("AppIconTest-%1.png").arg(QCoreApplication::applicationPid());
  const QString path = program.filePath(QStringLiteral("Assets/") + name);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("png");
  file.close();

  EXPECT_EQ(AppIcon::Load(name), QUrl::fromLocalFile(path));
  EXPECT_EQ(AppIcon::Load(QStringLiteral("NotThere.png")), std::nullopt);
  // An empty name would resolve to the Assets folder itself, which must not count as an image.
  EXPECT_EQ(AppIcon::Load(QString()), std::nullopt) << "the folder itself is no image";

  QFile::remove(path);
  // The folder is removed only if this test created it; the final call shows that Load looks at
  // the file again.
  if (!hadAssets) program.rmdir(QStringLiteral("Assets"));
  EXPECT_EQ(AppIcon::Load(name), std::nullopt);
}

}  // namespace
}  // namespace Mossquill
