/*
 * Tests how the notifier registers with the notification centre and what it reports when that goes
 * wrong. The fixture's Make builds the notifier against a test centre, and each test can switch
 * that centre's support, failures and setting. reports_ collects the reported events, and model_
 * shows the resulting permission. A failed registration stays silent until a notifier instance
 * exists. Failed setting reads are reported only at intervals, a failed unregister goes only to
 * the log, and opening the settings page goes through a launcher handler the test replaces.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "Base/Log.h"
#include "NotifierFixture.h"
#include "Platform/Activation/Launcher.h"

namespace Mossquill::Tests {
namespace {

// Adds nothing to NotifierFixture; it only gives these tests their own suite name.
class NotifierRegistrationTest : public NotifierFixture {};

// A healthy registration passes a file URI to the app's own icon and starts with permission
// Allowed. It reports no event, and End withdraws the registration again.
TEST_F(NotifierRegistrationTest, RegistersWithNameAndIconAndReportsOnlyWhatWentWrong) {
  Make();
  const auto registration = Centre().Registrations();
  EXPECT_TRUE(registration.Registered);
  EXPECT_EQ(registration.DisplayName, "Mossquill");
  EXPECT_TRUE(registration.IconUri.starts_with("file:///")) << registration.IconUri;
  EXPECT_TRUE(registration.IconUri.ends_with("/Assets/AppIcon.png")) << registration.IconUri;
  EXPECT_EQ(model_.NotificationPermission(), NotificationPermission::Allowed);
  EXPECT_TRUE(reports_.Events().empty());
  registration_->End();
  EXPECT_FALSE(Centre().Registrations().Registered);
}

TEST_F(NotifierRegistrationTest, AFailedOrUnsupportedRegistrationIsReportedByTheInstance) {
  struct Case {
    const char* Name;
    bool Supported;
    bool Fails;
    const char* Report;
    Core::ReportLevel Level;
  };
  // Each case rebuilds from scratch: the old notifier is dropped, a new NotifierRegistration wraps
  // the centre, the centre's test state is reset, and reports_ is marked so Events only sees this
  // pass.
  for (const auto& [name, supported, fails, report, level] :
       {Case{"fails", true, true, "notifications not registered", Core::ReportLevel::Error},
        Case{"unsupported", false, false, "notifications not supported", Core::ReportLevel::Warn}}) {
    SCOPED_TRACE(name);
    notifier_.reset();
    registration_ = std::make_unique<NotifierRegistration>(Centre());
    Centre().ResetForTests();
    reports_.Mark();
    Centre().SetSupported(supported);
    if (fails) Centre().FailRegister(std::make_exception_ptr(std::runtime_error("centre refused")));
    // Begin runs with the failure armed or support off, yet no report may appear until the
    // notifier instance below exists.
    registration_->Begin();  // never raises
    EXPECT_TRUE(reports_.Events().empty()) << "nothing is reported before the instance";
    // Building the instance is what delivers the one report, at Error for a failed registration
    // and at Warn for an unsupported one.
    Make(false);
    const auto events = reports_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Name, report);
    EXPECT_EQ(events[0].Level, level);
    // Only the unsupported case is checked for an elevated property, which is expected as the text
    // False.
    if (!fails) {
      EXPECT_EQ(Prop(events[0], "elevated"), "False");
    }
    EXPECT_EQ(model_.NotificationPermission(), NotificationPermission::Denied);
    // Listed gives -1 when registration did not succeed, matching the not-registered show test.
    EXPECT_EQ(Run(registration_->Listed()), -1);
  }
}

// Two refreshes that both see the app disabled report the turn-off only once. Re-enabling brings
// back Allowed, and no setting-read failure is reported along the way.
TEST_F(NotifierRegistrationTest, PermissionFollowsTheSettingAndReportsTurningOffOnce) {
  Make();
  ASSERT_EQ(model_.NotificationPermission(), NotificationPermission::Allowed);
  Centre().SetSetting(AppNotificationSetting::DisabledForApplication);
  notifier_->RefreshPermission();
  notifier_->RefreshPermission();
  EXPECT_EQ(model_.NotificationPermission(), NotificationPermission::Denied);
  EXPECT_EQ(registration_->Setting(), "DisabledForApplication");
  Centre().SetSetting(AppNotificationSetting::Enabled);
  notifier_->RefreshPermission();
  EXPECT_EQ(model_.NotificationPermission(), NotificationPermission::Allowed);
  // Sequence filters the reports to the two given names in order, so the result holds one turn-off
  // report and no read failure.
  EXPECT_EQ(reports_.Sequence({"notifications turned off in windows", "notification setting not read"}),
            std::vector<std::string>{"notifications turned off in windows"});
}

// With every read failing, 20 refreshes report at failures 1, 10 and 20. Permission keeps its last
// good value, and Setting shows the exception's type name.
TEST_F(NotifierRegistrationTest, AnUnreadableSettingIsReportedAtTheFirstAndEveryTenthFailureInARow) {
  Make();
  Centre().FailSetting(std::make_exception_ptr(std::runtime_error("setting unreadable")));
  for (int i = 0; i < 20; ++i) notifier_->RefreshPermission();
  EXPECT_EQ(Named("notification setting not read").size(), 3u) << "the 1st, 10th and 20th";
  EXPECT_EQ(model_.NotificationPermission(), NotificationPermission::Allowed) << "left unchanged";
  EXPECT_EQ(registration_->Setting(), "runtime_error");
  // One good read ends the run of failures, so the next failure counts as the first again and is
  // reported, taking the count from 3 to 4.
  Centre().FailSetting(nullptr);
  notifier_->RefreshPermission();
  Centre().FailSetting(std::make_exception_ptr(std::runtime_error("again")));
  notifier_->RefreshPermission();
  EXPECT_EQ(Named("notification setting not read").size(), 4u)
      << "a new run of failures starts counting again";
}

// The unregister failure must appear as a line in the current log file, flushed first so it can be
// read back, and never in reports_.
TEST_F(NotifierRegistrationTest, UnregisteringThatFailsIsLoggedNotReported) {
  Make();
  Centre().FailUnregister(std::make_exception_ptr(std::runtime_error("centre gone")));
  registration_->End();
  registration_->UnregisterAll();
  Log::Flush();
  // The log file's name is derived from the current time, so this reads the file being written
  // now.
  const auto log = ReadText(Config::Folder() / "logs" / Log::FileName(std::chrono::system_clock::now()));
  EXPECT_NE(log.find("notifications not unregistered: centre gone"), std::string::npos);
  EXPECT_TRUE(reports_.Events().empty());
}

TEST_F(NotifierRegistrationTest, OpeningTheSettingsAsksForTheNotificationsPageAndReports) {
  // The launch runs on a worker.
  std::mutex lock;
  std::vector<std::string> asked;
  // The handler is called on the worker while the test thread polls asked, so both sides take the
  // mutex.
  Launcher::UseHandlerForTests([&](const std::string& uri) {
    std::lock_guard guard(lock);
    asked.push_back(uri);
    return false;
  });
  Notifier::OpenWindowsSettings();
  PumpUntil([&] {
    std::lock_guard guard(lock);
    return !asked.empty();
  });
  // Restores the default launcher so the capturing lambda, which refers to locals of this test, is
  // not called once they are gone.
  Launcher::UseHandlerForTests(nullptr);
  std::lock_guard guard(lock);
  // Copied under the lock before comparing, so the check reads a stable list.
  const auto launched = asked;
  EXPECT_EQ(launched, std::vector<std::string>{"ms-settings:notifications"});
  EXPECT_EQ(Named("notification settings opened").size(), 1u);
}

}  // namespace
}  // namespace Mossquill::Tests
