/*
 * Tests for the first-run view. The notification permission picks one sentence and one of three
 * elements, and their buttons call the model's actions. The shortcut is shown as keycaps named
 * through the key namer the fixture installs, and follows shortcut changes without rebuilding on
 * other changes. The Open button shows the panel and closes the window, while the taskbar button
 * launches the taskbar settings URI and leaves the window open. Screenshots grab light and dark
 * renderings.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <mutex>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Platform/Activation/Launcher.h"
#include "Support/ReportLog.h"
#include "UI/FirstRunView.h"
#include "ViewHost.h"

namespace Mossquill::Tests {
namespace {

class FirstRunViewTest : public ::testing::Test {
 protected:
  FirstRunViewTest() {
    // Names three keys and returns nothing for any other; the last name is made of markup
    // characters to check that names are shown literally.
    model_.SetKeyName([](std::int32_t key) -> std::optional<std::string> {
      if (key == 73) return "I";
      if (key == 0xBA) return "Ü";  // the German layout's key beside L
      if (key == 0xDE) return "<b>&'\"";
      return std::nullopt;
    });
  }

  // The keycaps shown, in order: "Win" for the logo, otherwise each one's text.
  static std::vector<std::string> Keycaps(const HostedView<FirstRunView>& view) {
    std::vector<std::string> caps;
    // Children not named "Keycap" are skipped; a keycap whose logo is visible and whose text is
    // hidden counts as "Win".
    for (QQuickItem* item : view.Item("Keycaps").childItems()) {
      if (item->objectName() != QStringLiteral("Keycap")) continue;
      auto* logo = item->findChild<QQuickItem*>(QStringLiteral("WindowsLogo"));
      auto* text = item->findChild<QQuickItem*>(QStringLiteral("KeycapText"));
      if (logo && logo->isVisible() && !text->isVisible()) {
        caps.push_back("Win");
      } else {
        caps.push_back(text->property("text").toString().toStdString());
      }
    }
    return caps;
  }
  // Returns the raw item pointers, so a test can tell whether the keycaps were rebuilt.
  static std::vector<QQuickItem*> KeycapItems(const HostedView<FirstRunView>& view) {
    const QList<QQuickItem*> items = view.Item("Keycaps").childItems();
    return std::vector<QQuickItem*>(items.begin(), items.end());
  }

  StagedDesktop desktop_;
  AppModel model_;
};

TEST_F(FirstRunViewTest, EachPermissionShowsOneElementAndItsButtonReachesItsSlot) {
  int turnOn = 0, openSettings = 0;
  model_.Actions().TurnOnNotifications = [&] { ++turnOn; };
  model_.Actions().OpenNotificationSettings = [&] { ++openSettings; };
  HostedView<FirstRunView> welcome(model_, QStringLiteral("Welcome to Mossquill"), 560);

  struct Case {
    NotificationPermission Permission;
    const char* Line;
    const char* Shown;
  };
  const Case cases[] = {
      {NotificationPermission::NotAsked, "Get new mail as it arrives, and reply from the notification.",
       "AskButton"},
      {NotificationPermission::Allowed, "On. New mail will show up here.", "OnMark"},
      {NotificationPermission::Denied,
       "Off for Mossquill in Windows Settings, so new mail doesn’t show here.", "DeniedButton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.Permission));
    model_.SetNotificationPermission(c.Permission);
    EXPECT_EQ(welcome.Text("NotificationsLine"), QString::fromUtf8(c.Line));
    for (const char* element : {"AskButton", "OnMark", "DeniedButton"})
      EXPECT_EQ(welcome.Shown(element), std::string(element) == c.Shown) << element;
  }

  // Each button is clicked only after setting the permission that shows it.
  model_.SetNotificationPermission(NotificationPermission::NotAsked);
  welcome.Click("AskButton");
  EXPECT_EQ(turnOn, 1);
  EXPECT_EQ(openSettings, 0);
  model_.SetNotificationPermission(NotificationPermission::Denied);
  welcome.Click("DeniedButton");
  EXPECT_EQ(turnOn, 1);
  EXPECT_EQ(openSettings, 1);
}

TEST_F(FirstRunViewTest, TheShortcutShowsAsKeycapsAndFollowsItsChanges) {
  HostedView<FirstRunView> welcome(model_, QStringLiteral("Welcome to Mossquill"), 560);
  EXPECT_EQ(Keycaps(welcome), (std::vector<std::string>{"Win", "Ctrl", "I"}));

  const auto before = KeycapItems(welcome);
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  // Identical pointers show that a permission change did not rebuild the keycaps.
  EXPECT_EQ(KeycapItems(welcome), before) << "another property leaves the keycaps as they are";

  model_.SetShortcut(Core::Shortcut{0xBA, Core::Modifiers::Ctrl | Core::Modifiers::Alt});
  EXPECT_EQ(Keycaps(welcome), (std::vector<std::string>{"Ctrl", "Alt", "Ü"}));
  // A key's name is shown as it is, never read as markup.
  model_.SetShortcut(Core::Shortcut{0xDE, Core::Modifiers::Win | Core::Modifiers::Shift});
  EXPECT_EQ(Keycaps(welcome), (std::vector<std::string>{"Win", "Shift", "<b>&'\""}));
  // Keys() carries the same raw strings that the keycaps display.
  EXPECT_EQ(welcome.Model().Keys(), (QStringList{"Win", "Shift", "<b>&'\""}));

  // Without a key namer the key's own name shows.
  AppModel bare;
  bare.SetShortcut(Core::Shortcut{0x70, Core::Modifiers::Win});
  FirstRunView plain(bare);
  EXPECT_EQ(plain.Keys(), (QStringList{"Win", "F1"}));
}

TEST_F(FirstRunViewTest, OpenShowsThePanelAndClosesTheWindow) {
  int shown = 0;
  model_.Actions().ShowPanel = [&] { ++shown; };
  ReportLog reports;
  HostedView<FirstRunView> welcome(model_, QStringLiteral("Welcome to Mossquill"), 560);
  int closed = 0;
  QObject::connect(&welcome.Window(), &AppWindow::Closed, [&] { ++closed; });
  welcome.Click("OpenButton");
  EXPECT_EQ(shown, 1);
  // Closed fires during the click, while the window itself goes away only after events are pumped.
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(PumpUntil([&] { return !welcome.Open(); }));
  const auto step = reports.WaitFor("first run: open mossquill");
  ASSERT_TRUE(step.has_value());
  EXPECT_TRUE(step->Props.Empty());
}

TEST_F(FirstRunViewTest, TaskbarOpensTheTaskbarSettings) {
  std::mutex lock;
  std::vector<std::string> launched;
  // The handler captures locals by reference, which is why it is cleared before the test returns.
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    std::lock_guard guard(lock);
    launched.push_back(uri);
    return true;
  });
  ReportLog reports;
  HostedView<FirstRunView> welcome(model_, QStringLiteral("Welcome to Mossquill"), 560);
  welcome.Click("TaskbarButton");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard guard(lock);
    return !launched.empty();
  }));
  Launcher::UseHandlerForTests(nullptr);
  EXPECT_EQ(launched, std::vector<std::string>{"ms-settings:taskbar"});
  EXPECT_TRUE(reports.WaitFor("first run: taskbar settings opened").has_value());
  // Unlike Open, the taskbar button leaves the welcome window open.
  EXPECT_TRUE(welcome.Open());
}

TEST_F(FirstRunViewTest, Screenshots) {
  HostedView<FirstRunView> welcome(model_, QStringLiteral("Welcome to Mossquill"), 560);
  const QImage light = welcome.Grab();
  // The same pixel check as the about view: light at first, and dark once the theme change has
  // reached the rendering.
  EXPECT_GT(light.pixelColor(20, 60).lightness(), 200);
  SaveShot(light, QStringLiteral("welcome-light"));
  desktop_.SetTheme(ElementTheme::Dark);
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  QImage dark;
  ASSERT_TRUE(PumpUntil([&] {
    dark = welcome.Grab();
    return dark.pixelColor(20, 60).lightness() < 100;
  }));
  SaveShot(dark, QStringLiteral("welcome-dark"));
}

}  // namespace
}  // namespace Mossquill::Tests
