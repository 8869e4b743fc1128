/*
 * Tests for the about view. They move an AppModel through each update state and check which state
 * line, progress ring and action link the hosted view shows. They check that the link calls the
 * action matching the state at the moment of the click. They check that only update changes make
 * the view raise its notifications, and that opening and closing windows repeatedly leaves the
 * model one listener per open view. Launched records what the launcher was asked to open, Update
 * builds the states the table expects, and Screenshots grabs light and dark renderings.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "BuildConfig.h"
#include "Platform/Activation/Launcher.h"
#include "Support/ReportLog.h"
#include "UI/AboutView.h"
#include "UI/FirstRunView.h"
#include "ViewHost.h"

namespace Mossquill::Tests {
namespace {

// What the launcher was asked to open, from its worker thread.
class Launched {
 public:
  // The handler is installed through a static call and removed in the destructor, so a Launched
  // must outlive any click that launches something.
  Launched() {
    // Returning true tells the launcher the URI was handled; the lock is needed because the
    // handler runs on the launcher's worker thread.
    Launcher::UseHandlerForTests([this](const std::string& uri) {
      std::lock_guard guard(lock_);
      uris_.push_back(uri);
      return true;
    });
  }
  ~Launched() { Launcher::UseHandlerForTests(nullptr); }
  // Returns a copy taken under the lock, so a test can poll it while the worker may still be
  // appending.
  std::vector<std::string> Uris() const {
    std::lock_guard guard(lock_);
    return uris_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> uris_;
};

// One row per displayed case; Line is the expected text of all three state lines, shown or not.
struct AboutCase {
  UpdateKind Kind;
  const char* Line;
  const char* Look;  // which state line shows: "plain", "ok", "failed" or none
  bool Ring;
  const char* Action;     // the link's text, "" for no link
  // Only the second Manual row sets this false: Update then leaves Version empty, and the line
  // falls back to "A new version is out."
  bool Versioned = true;  // the state names the new version
};

const AboutCase AboutCases[] = {
    {UpdateKind::Idle, "", "", false, "Check for updates"},
    {UpdateKind::Checking, "Checking for updates…", "plain", true, ""},
    {UpdateKind::UpToDate, "✓ Up to date", "ok", false, "Check for updates"},
    {UpdateKind::Downloading, "Downloading version 1.1 (29)…", "plain", true, ""},
    {UpdateKind::Ready, "Version 1.1 (29) is ready.", "plain", false, "Restart to update"},
    {UpdateKind::Installing, "Installing version 1.1 (29)…", "plain", true, ""},
    {UpdateKind::Manual, "Version 1.1 (29) is out.", "plain", false, "Download update"},
    {UpdateKind::Manual, "A new version is out.", "plain", false, "Download update", false},
    {UpdateKind::Failed, "The update didn’t install.", "failed", false, "Try again"},
    {UpdateKind::Store, "Updates come from the Microsoft Store.", "plain", false, ""},
};

// The version "1.1 (29)" matches the table's strings. Failed carries a message, yet its row
// expects the view's own sentence, so the message is not what the state line shows.
UpdateState Update(UpdateKind kind, bool versioned = true) {
  UpdateState state;
  state.Kind = kind;
  if (versioned) state.Version = "1.1 (29)";
  if (kind == UpdateKind::Downloading) state.Progress = 0.4;
  if (kind == UpdateKind::Failed) state.Message = "The package's signature didn't match.";
  return state;
}

class AboutViewTest : public ::testing::Test {
 protected:
  StagedDesktop desktop_;
  AppModel model_;
};

TEST_F(AboutViewTest, EachUpdateStateShowsItsLineRingAndLink) {
  HostedView<AboutView> about(model_, QStringLiteral("About Mossquill"), 360);
  EXPECT_EQ(about.Text("Version"), QString::fromStdString("Version " + AppModel::VersionText()));
  EXPECT_TRUE(about.Model().Icon().isLocalFile()) << "AppIcon.png beside the program";
  EXPECT_EQ(about.Item("Icon").property("status").toInt(), 1) << "the icon loaded";

  for (const auto& c : AboutCases) {
    SCOPED_TRACE(ToString(c.Kind));
    model_.SetUpdate(Update(c.Kind, c.Versioned));
    const std::string look = c.Look;
    // At most one of the three lines is shown: Idle has no look and shows none, and every other
    // row names exactly one.
    EXPECT_EQ(about.Shown("StatePlain"), look == "plain");
    EXPECT_EQ(about.Shown("StateOk"), look == "ok");
    EXPECT_EQ(about.Shown("StateFailed"), look == "failed");
    // All three lines carry the same text, so for Idle, whose line is empty, each hidden line is
    // expected empty too.
    for (const char* line : {"StatePlain", "StateOk", "StateFailed"})
      EXPECT_EQ(about.Text(line), QString::fromUtf8(c.Line)) << line;
    EXPECT_EQ(about.Shown("Ring"), c.Ring);
    // The ring must be both visible and active, and only Checking, Downloading and Installing have
    // it.
    EXPECT_EQ(about.Item("Ring").property("active").toBool(), c.Ring);
    // The link is shown exactly when the row's action text is non-empty.
    EXPECT_EQ(about.Shown("Action"), *c.Action != '\0');
    EXPECT_EQ(about.Text("ActionText"), QString::fromUtf8(c.Action));
  }
  // The version line is read once: it is not the update's.
  EXPECT_EQ(about.Text("Version"), QString::fromStdString("Version " + AppModel::VersionText()));
}

TEST_F(AboutViewTest, TheLinkRestartsDownloadsOrChecksByTheStateAtTheClick) {
  int checks = 0, restarts = 0;
  model_.Actions().CheckForUpdate = [&] { ++checks; };
  model_.Actions().RestartToUpdate = [&] { ++restarts; };
  Launched launched;
  ReportLog reports;
  HostedView<AboutView> about(model_, QStringLiteral("About Mossquill"), 360);

  // Idle, UpToDate and Failed all route the link to CheckForUpdate, which makes three checks and
  // no restart.
  for (UpdateKind kind : {UpdateKind::Idle, UpdateKind::UpToDate, UpdateKind::Failed}) {
    model_.SetUpdate(Update(kind));
    about.Click("Action");
  }
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(restarts, 0);

  model_.SetUpdate(Update(UpdateKind::Ready));
  about.Click("Action");
  EXPECT_EQ(restarts, 1);

  model_.SetUpdate(Update(UpdateKind::Manual));
  about.Click("Action");
  // Manual opens the download page through the launcher's worker thread, so the test pumps events
  // until the handler has recorded it.
  ASSERT_TRUE(PumpUntil([&] { return !launched.Uris().empty(); }));
  EXPECT_EQ(launched.Uris(), std::vector<std::string>{Core::BuildConfig::DownloadPage});
  const auto step = reports.WaitFor("about: update download opened");
  ASSERT_TRUE(step.has_value());
  EXPECT_TRUE(step->Props.Empty());
  // The unchanged counters prove that the Manual click called neither model action.
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(restarts, 1);
}

TEST_F(AboutViewTest, OnlyTheUpdateRefreshesTheView) {
  // The view is built without a window so the test can count its Qt signal and its PropertyChanged
  // events directly.
  AboutView about(model_);
  int lines = 0;
  QObject::connect(&about, &AboutView::StateLineChanged, [&] { ++lines; });
  int raised = 0;
  const auto listening = about.PropertyChanged.Add([&](const QString& name) {
    // An empty name stands for a refresh of the whole view.
    EXPECT_TRUE(name.isEmpty());
    ++raised;
  });
  // Shortcut, permission and delivery changes must reach neither the signal nor the event.
  model_.SetShortcut(Core::Shortcut{75, Core::Modifiers::Win | Core::Modifiers::Alt});
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  model_.Changed(AppProperty::Delivery);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(raised, 0);
  // A single update raises exactly one signal and one event.
  model_.SetUpdate(Update(UpdateKind::Checking));
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(about.StateLine(), QStringLiteral("Checking for updates…"));
}

// Each open window listens once; a closed one ends with its view and leaves the model nothing.
template <typename View>
void OpenAndCloseFiftyTimes(AppModel& model, const QString& title, double width) {
  // The window named stays adds one listener, and each opened window adds another, so the count is
  // before + 2 while one extra is open and before + 1 once all fifty have closed.
  const std::size_t before = model.PropertyChanged.Count();
  HostedView<View> stays(model, title, width);
  for (int round = 0; round < 50; ++round) {
    auto opened = std::make_unique<HostedView<View>>(model, title, width);
    EXPECT_EQ(model.PropertyChanged.Count(), before + 2) << round;
    // A QPointer turns null when the view is destroyed, which lets the test see that the view
    // ended with its window.
    QPointer<View> view = opened->ModelPointer();
    WindowStyle::Close(view.data());
    // Closing finishes asynchronously, so the test pumps until the hosted window reports that it
    // is closed.
    ASSERT_TRUE(PumpUntil([&] { return !opened->Open(); })) << round;
    EXPECT_TRUE(view.isNull()) << "the view ends with its window";
  }
  EXPECT_EQ(model.PropertyChanged.Count(), before + 1);
  // After fifty views have ended, model changes still go out with only stays listening, and its
  // window stays open.
  model.SetUpdate(Update(UpdateKind::Checking));
  model.SetNotificationPermission(NotificationPermission::Denied);
  EXPECT_TRUE(stays.Open());
}

TEST_F(AboutViewTest, OpeningAndClosingFiftyTimesLeavesOneListenerPerOpenView) {
  OpenAndCloseFiftyTimes<AboutView>(model_, QStringLiteral("About Mossquill"), 360);
  OpenAndCloseFiftyTimes<FirstRunView>(model_, QStringLiteral("Welcome to Mossquill"), 560);
}

TEST_F(AboutViewTest, Screenshots) {
  model_.SetUpdate(Update(UpdateKind::Ready));
  HostedView<AboutView> about(model_, QStringLiteral("About Mossquill"), 360);
  const QImage light = about.Grab();
  // The pixel at (20, 60) must be light before the theme switch; the dark grab is repeated until
  // the switch has reached the rendering.
  EXPECT_GT(light.pixelColor(20, 60).lightness(), 200);
  SaveShot(light, QStringLiteral("about-light"));
  desktop_.SetTheme(ElementTheme::Dark);
  model_.SetUpdate(Update(UpdateKind::Downloading));
  QImage dark;
  ASSERT_TRUE(PumpUntil([&] {
    dark = about.Grab();
    return dark.pixelColor(20, 60).lightness() < 100;
  }));
  SaveShot(dark, QStringLiteral("about-dark"));
}

}  // namespace
}  // namespace Mossquill::Tests
