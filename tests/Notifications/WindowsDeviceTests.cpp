// The device registration over the local service: the real API client and live connection, the UI queue's
// manual clock for every wait, and hooks that record what would reach the notifier.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Settings.h"
#include "LiveFixture.h"
#include "Notifications/Api.h"
#include "Notifications/NoticeTaker.h"
#include "Notifications/WindowsDevice.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/WebView/WebViewCookieFile.h"
#include "Platform/WebView/WebViewCookieManager.h"
#include "Platform/WebView/WebViewHarness.h"
#include "Support/Running.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// The registration endpoint; counting requests to it shows how often the device registered.
constexpr std::string_view RegisterPath = "/api/me/windows-device";

// Wraps a ready value in an already finished task, so a hook can give a fixed header, or none.
QCoro::Task<std::optional<std::string>> Give(std::optional<std::string> header) {
  co_return header;
}

// The service's cookies in the engine's mirror as one header, as the web controller gives them.
QCoro::Task<std::optional<std::string>> MirrorHeader(WebViewCore* core) {
  // Joins every cookie for the service's base address as name=value pairs separated by a semicolon
  // and space; no cookies give an empty string, not nullopt.
  const auto cookies = co_await core->CookieManager().GetCookiesAsync(Config::Base().ToString());
  std::string header;
  for (const auto& cookie : cookies)
    header += (header.empty() ? "" : "; ") + cookie.Name + "=" + cookie.Value;
  co_return header;
}

// One Tell call as received: its title, body and optional link.
struct Told {
  std::string Title;
  std::string Body;
  std::optional<Core::Uri> Uri;
};

// What the device hands on to the notifier, kept by kind in the order it came.
struct Taken : NoticeTaker {
  void RefreshPermission() override { ++Refreshes; }
  void Show(const Core::Notice& notice) override { Shown.push_back(notice); }
  void ShowMissed(const std::vector<Core::Notice>& list) override { ShownMissed.push_back(list); }
  // Records the kind, then runs OnShowTest if it is set, which lets a test react to the welcome,
  // even by throwing back into the device.
  void ShowTest(std::optional<Core::Uri>, std::string_view kind) override {
    Tests.emplace_back(kind);
    if (OnShowTest) OnShowTest();
  }
  void Tell(std::string title, std::string body, std::optional<Core::Uri> uri) override {
    Messages.push_back({std::move(title), std::move(body), std::move(uri)});
  }
  void ClearAll() override { ++Clears; }

  // Counters for RefreshPermission and ClearAll, whose calls carry no data worth keeping.
  int Refreshes = 0;
  int Clears = 0;
  std::vector<Core::Notice> Shown;
  std::vector<std::vector<Core::Notice>> ShownMissed;
  std::vector<std::string> Tests;
  std::function<void()> OnShowTest;
  std::vector<Told> Messages;
};

class WindowsDeviceTest : public LiveFixture {
 protected:
  // Clears the stored device id, removed mark and welcomed flag so each test starts as a fresh
  // install.
  void SetUp() override {
    LiveFixture::SetUp();
    for (const auto key : {WindowsDevice::DeviceIdKey, WindowsDevice::RemovedKey, WindowsDevice::WelcomedKey})
      Settings::Set(key, std::nullopt);
  }
  // The device is destroyed before the simulated network is reset and the live fixture torn down,
  // since it may still use both.
  void TearDown() override {
    device_.reset();
    NetworkAvailability::Simulate(std::nullopt);
    LiveFixture::TearDown();
  }

  WindowsDevice& MakeDevice() {
    WindowsDeviceHooks hooks;
    // Each read counts in reads_. With an engine set, the header comes from its cookie mirror;
    // otherwise it comes from cookie_, or is nullopt while readFails_ is set, which the device
    // sees as a failed read.
    hooks.CookieHeaderAsync = [this] {
      ++reads_;
      if (core_) return MirrorHeader(core_);
      return Give(readFails_ ? std::nullopt : std::optional<std::string>(cookie_));
    };
    // Gives the device the test's wall clock, which only TickAfter moves, so wake detection
    // depends on now_ alone.
    hooks.Now = [this] { return now_; };
    device_ = std::make_unique<WindowsDevice>(model_, taken_, api_, std::move(hooks), *queue_);
    return *device_;
  }

  // A session check, run to its end.
  void Check() {
    device_->SessionMayHaveChanged();
    // SessionMayHaveChanged only schedules the read; advancing the queue's clock by SettleTime
    // lets that wait run out.
    Advance(WindowsDevice::SettleTime);
  }
  std::size_t Registrations() { return Service().Requests(RegisterPath).size(); }
  // Counts live ticket requests for one device id; a new connection or a wake asks for one.
  static std::size_t TicketsOf(const std::string& id) {
    return Service().Requests("/api/me/windows-device/" + id + "/live").size();
  }
  // Pumps until the model's delivery reaches the given state, and gives false if it never does.
  bool WaitFor(Delivery delivery) {
    return PumpUntil([&] { return model_.Delivery() == delivery; });
  }
  // Signs in on the service and lets the device register and go live; gives the device id.
  std::string SignInAndGoLive(std::string_view user = "ada") {
    cookie_ = Service().SignIn(user);
    Check();
    EXPECT_TRUE(WaitFor(Delivery::On)) << ToString(model_.Delivery());
    // The device id the registration stored in settings, or empty if there is none.
    return Settings::Get(WindowsDevice::DeviceIdKey).value_or("");
  }
  // One timer tick, the wall clock having moved by `gap` since the last.
  void TickAfter(std::chrono::seconds gap) {
    // Moving now_ before the tick lets the device measure the gap between this tick and the last.
    now_ += gap;
    Advance(WindowsDevice::TickInterval);
  }
  // Asks the live service to push a notice to one device; the notice JSON travels quoted as a
  // string inside the outer body.
  std::string PushTo(const std::string& device, const std::string& notice) {
    return Live("push", R"({"device":")" + device + R"(","notice":)" + Core::JsonWriter::Quote(notice) + "}");
  }
  std::size_t Named(std::string_view name) const { return reports_.Named(name).size(); }

  AppModel model_;
  WebViewCore* core_ = nullptr;  // when set, the cookies come from this engine's mirror
  std::unique_ptr<WindowsDevice> device_;
  std::string cookie_;
  bool readFails_ = false;
  int reads_ = 0;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  Taken taken_;
  // The API client and the device read the same cookies, as the composition root wires them.
  const Api api_{[this] { return core_ ? MirrorHeader(core_) : Give(cookie_); }};
};

// Each change restarts the wait. Changes at 0, 500 and 900 ms give one read at 1900 ms, and with
// no cookie the device stays signed out and never registers.
TEST_F(WindowsDeviceTest, ABurstOfChangesLeadsToOneCookieReadASecondAfterTheLast) {
  MakeDevice();
  device_->SessionMayHaveChanged();
  Advance(500ms);
  device_->SessionMayHaveChanged();
  Advance(400ms);
  device_->SessionMayHaveChanged();
  Advance(999ms);
  EXPECT_EQ(reads_, 0);
  Advance(1ms);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);
  // Five more seconds bring no second read, because nothing new asked for one.
  Advance(5s);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(Registrations(), 0u);
}

// The whole road through the real engine: signing in and out on the page drives the device.
TEST_F(WindowsDeviceTest, SigningInAndOutOnThePageTurnsDeliveryOnAndOff) {
  // Attaching to a real engine leads to one read after SettleTime, before any page has loaded.
  Tests::WebViewHarness harness;
  core_ = &harness.Start();
  MakeDevice();
  device_->Attach(*core_);
  Advance(WindowsDevice::SettleTime);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);

  // Signed in means the engine's mirrored cookies contain the session token cookie.
  const auto signedIn = [&] {
    const auto header = Tests::Await(MirrorHeader(core_));
    return header && header->find("mq_session_token=") != std::string::npos;
  };
  ASSERT_TRUE(harness.Load(Service().BaseUrl() + "/signin?user=ada").IsSuccess);
  ASSERT_TRUE(PumpUntil(signedIn));
  Advance(WindowsDevice::SettleTime);
  EXPECT_EQ(reads_, 2) << "the completed navigation asked for a check";
  ASSERT_TRUE(WaitFor(Delivery::On)) << ToString(model_.Delivery());
  EXPECT_EQ(Registrations(), 1u);

  ASSERT_TRUE(harness.Load(Service().BaseUrl() + "/signout").IsSuccess);
  ASSERT_TRUE(PumpUntil([&] { return !signedIn(); }));
  Advance(WindowsDevice::SettleTime);
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);
  // After sign-out the device holds no connection.
  EXPECT_EQ(device_->Connection(), nullptr);
  // The device is destroyed before core_ is cleared, since it was attached to that engine.
  device_.reset();
  core_ = nullptr;
}

// A restart of the program: the engine's profile keeps the session, and the device turns on again at once
// as the same device, before any page has loaded.
TEST_F(WindowsDeviceTest, ASessionOutlivesARestartOfTheEngine) {
  Tests::WebViewHarness harness;
  core_ = &harness.Start();
  MakeDevice();
  device_->Attach(*core_);
  ASSERT_TRUE(harness.Load(Service().BaseUrl() + "/signin?user=ada").IsSuccess);
  ASSERT_TRUE(PumpUntil([&] { return Tests::Await(MirrorHeader(core_)).value_or("").size() > 0; }));
  Advance(WindowsDevice::SettleTime);
  ASSERT_TRUE(WaitFor(Delivery::On));
  const auto id = Settings::Get(WindowsDevice::DeviceIdKey);
  const auto header = Tests::Await(MirrorHeader(core_));

  // The first device and engine go, then the test waits until the engine's cookie file on disk has
  // content before restarting.
  device_.reset();
  core_ = nullptr;
  harness.Destroy();
  // The engine writes its store as it ends, on a thread of its own.
  ASSERT_TRUE(
      PumpUntil([&] { return !WebViewCookieFile::Read(harness.Folder() + "/Profile/Cookies").empty(); }));
  // Resets delivery by hand, so reaching On again shows the new device turned it on.
  model_.SetDelivery(Delivery::SignedOut);

  core_ = &harness.Restart();
  // The restarted engine's mirror gives the same header, so the session survived.
  EXPECT_EQ(Tests::Await(MirrorHeader(core_)), header);
  MakeDevice();
  device_->Attach(*core_);
  Advance(WindowsDevice::SettleTime);
  ASSERT_TRUE(WaitFor(Delivery::On)) << ToString(model_.Delivery());
  // The stored device id is unchanged across the restart.
  EXPECT_EQ(Settings::Get(WindowsDevice::DeviceIdKey), id);
  device_.reset();
  core_ = nullptr;
}

// A first sign-in posts the install id once and stores the device id the service returns. It opens
// a live connection under that id and reports turning on. State carries the permission, delivery,
// id and version.
TEST_F(WindowsDeviceTest, ANewSessionRegistersTheInstallAndGoesLive) {
  model_.SetNotificationPermission(NotificationPermission::NotAsked);
  MakeDevice();
  const std::string id = SignInAndGoLive();
  const auto requests = Service().Requests(RegisterPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Body, R"({"install":")" + Config::Install() + R"("})");
  EXPECT_FALSE(id.empty());
  ASSERT_NE(device_->Connection(), nullptr);
  EXPECT_EQ(device_->Connection()->DeviceId(), id);
  EXPECT_EQ(device_->State(), (Core::NotificationsState{"notAsked", "on", id, Config::Version()}));
  EXPECT_TRUE(reports_.WaitFor("windows device turned on"));
  // Not allowed yet: no welcome, and the welcome is still owed.
  EXPECT_TRUE(taken_.Tests.empty());
  EXPECT_FALSE(Settings::GetBool(WindowsDevice::WelcomedKey, false));

  // Nothing changes while the session stays the same.
  Check();
  Settle();
  EXPECT_EQ(Registrations(), 1u);
}

// The welcome needs a go-live while permission is Allowed, and the welcomed flag in settings keeps
// it to once. Under ada permission is not yet Allowed, so no welcome is shown there.
TEST_F(WindowsDeviceTest, TheWelcomeComesOnceWhenNotificationsAreAllowed) {
  MakeDevice();
  SignInAndGoLive("ada");
  EXPECT_TRUE(taken_.Tests.empty());
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  SignInAndGoLive("bo");
  EXPECT_EQ(taken_.Tests, std::vector<std::string>{"welcome"});
  EXPECT_TRUE(Settings::GetBool(WindowsDevice::WelcomedKey, false));
  SignInAndGoLive("cy");
  EXPECT_EQ(taken_.Tests.size(), 1u);
}

// A new session registers a second time and replaces the running connection. Signing out drops the
// connection and the id in State but keeps the device id stored in settings.
TEST_F(WindowsDeviceTest, AChangedSessionStopsTheConnectionAndRegistersAgainASignOutStopsDelivery) {
  MakeDevice();
  SignInAndGoLive("ada");
  LiveConnection* first = device_->Connection();
  SignInAndGoLive("bo");
  EXPECT_EQ(Registrations(), 2u);
  EXPECT_NE(device_->Connection(), first);
  EXPECT_TRUE(device_->Connection()->Running());

  cookie_.clear();
  Check();
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);
  EXPECT_EQ(device_->Connection(), nullptr);
  EXPECT_EQ(device_->State().Delivery, "signedOut");
  EXPECT_EQ(device_->State().DeviceId, std::nullopt);
  EXPECT_TRUE(Settings::Get(WindowsDevice::DeviceIdKey).has_value());
}

// ClearAll follows each change of session, both sign-out and sign-in. It does not follow the first
// check after start, which only learns the session, or a check that finds the session unchanged.
TEST_F(WindowsDeviceTest, EverySessionChangeButTheFirstCheckTakesTheNotificationsAway) {
  MakeDevice();
  cookie_ = Service().SignIn("ada");
  Check();
  ASSERT_TRUE(WaitFor(Delivery::On));
  EXPECT_EQ(taken_.Clears, 0) << "the first check after start only learns the session";
  Check();
  EXPECT_EQ(taken_.Clears, 0) << "the same session";

  cookie_.clear();
  Check();
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);
  EXPECT_EQ(taken_.Clears, 1) << "signed out";
  Check();
  EXPECT_EQ(taken_.Clears, 1) << "still signed out";

  SignInAndGoLive("bob");
  EXPECT_EQ(taken_.Clears, 2) << "signed in";
  SignInAndGoLive("ada");
  EXPECT_EQ(taken_.Clears, 3) << "another session";

  // Turning back on forgets the session to act whatever the cookie says; the session itself is the same.
  device_->TurnBackOn();
  Advance(WindowsDevice::SettleTime);
  EXPECT_TRUE(WaitFor(Delivery::On));
  // The session is unchanged, so turning back on clears nothing.
  EXPECT_EQ(taken_.Clears, 3);
}

// A read that gives nullopt is ignored: delivery, connection and ticket count stay as they were,
// and the next good read finds the old session and changes nothing either.
TEST_F(WindowsDeviceTest, ACookieReadThatGivesNothingChangesNothing) {
  MakeDevice();
  const std::string id = SignInAndGoLive();
  LiveConnection* connection = device_->Connection();
  const std::size_t tickets = TicketsOf(id);
  ASSERT_EQ(tickets, 1u);

  readFails_ = true;
  Check();
  Settle();
  EXPECT_EQ(model_.Delivery(), Delivery::On);
  EXPECT_EQ(device_->Connection(), connection);
  EXPECT_TRUE(connection->Running());

  // The next good read finds the same session: no re-registration, no new connection.
  readFails_ = false;
  Check();
  Settle();
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(device_->Connection(), connection);
  EXPECT_EQ(TicketsOf(id), tickets);
  EXPECT_EQ(model_.Delivery(), Delivery::On);
}

// A 503 and a 200 without a device id both count as failures. Retries wait 2 s and then 4 s, and
// the third attempt succeeds and resets the count.
TEST_F(WindowsDeviceTest, FailedRegistrationsWaitAndRetryWithTheBackOff) {
  struct Case {
    const char* Name;
    int Status;
    std::string_view Body;
  };
  for (const Case& c :
       {Case{"service trouble", 503, R"({"error":"busy"})"}, Case{"no device id", 200, "{}"}}) {
    SCOPED_TRACE(c.Name);
    Service().Clear();
    reports_.Mark();
    MakeDevice();
    cookie_ = Service().SignIn();
    // The final argument arms two failing answers, so the third registration goes through.
    Service().AnswerNextAs(RegisterPath, c.Status, "application/json", c.Body, 2);
    Check();
    ASSERT_TRUE(WaitFor(Delivery::Waiting));
    EXPECT_EQ(device_->RegistrationFailures(), 1);
    const auto warned = reports_.WaitFor("windows device not turned on");
    ASSERT_TRUE(warned);
    EXPECT_EQ(Prop(*warned, "failures"), "1");

    // The first retry waits 2 s: nothing at 1999 ms, the second attempt at 2000 ms.
    Advance(1999ms);
    EXPECT_EQ(Registrations(), 1u);
    Advance(1ms);
    ASSERT_TRUE(PumpUntil([&] { return device_->RegistrationFailures() == 2; }));
    // The second wait doubles to 4 s, so the third attempt comes at 4000 ms.
    Advance(3999ms);
    EXPECT_EQ(Registrations(), 2u);
    Advance(1ms);
    ASSERT_TRUE(WaitFor(Delivery::On));
    EXPECT_EQ(device_->RegistrationFailures(), 0);
    EXPECT_EQ(Registrations(), 3u);
    // Only the first failure in a row is reported.
    EXPECT_EQ(Named("windows device not turned on"), 1u);
    // Each pass ends with the device gone, so the next pass's MakeDevice starts fresh.
    device_.reset();
  }
}

// A 401 on registration means signed out: delivery becomes SignedOut, 20 s bring no retry and the
// failure count stays 0.
TEST_F(WindowsDeviceTest, ASignedOutAnswerStopsWithoutRetrying) {
  MakeDevice();
  cookie_ = Service().SignIn();
  Service().AnswerNext(RegisterPath, 401, 1, R"({"error":"signed_out"})");
  Check();
  ASSERT_TRUE(PumpUntil([&] { return Registrations() == 1; }));
  Settle();
  EXPECT_EQ(model_.Delivery(), Delivery::SignedOut);
  Advance(20s);
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(device_->RegistrationFailures(), 0);
}

// A held registration replaced by a newer session's is dropped when it finally fails. It counts no
// failure, reports nothing and leaves the newer connection in place.
TEST_F(WindowsDeviceTest, ASupersededRegistrationEndsQuietly) {
  MakeDevice();
  cookie_ = Service().SignIn("ada");
  Service().HangNext(RegisterPath);
  Check();
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  EXPECT_EQ(model_.Delivery(), Delivery::Starting);

  // A newer session's registration replaces the held one, which then fails.
  SignInAndGoLive("bo");
  LiveConnection* connection = device_->Connection();
  Service().Release(RegisterPath, 401);
  Settle();
  Advance(10s);
  EXPECT_EQ(model_.Delivery(), Delivery::On);
  EXPECT_EQ(device_->Connection(), connection);
  EXPECT_EQ(device_->RegistrationFailures(), 0);
  EXPECT_EQ(Named("windows device not turned on"), 0u);
  EXPECT_EQ(Registrations(), 2u);

  // A registration superseded by TurnOn itself starts no second connection either.
  Service().HangNext(RegisterPath);
  device_->TurnOn();
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  // The second TurnOn supersedes the held request and connects anew. Once released, the held one
  // must leave that newest connection alone; the count of 4 is two earlier registrations plus
  // these two.
  device_->TurnOn();
  ASSERT_TRUE(PumpUntil([&] { return Registrations() == 4; }));
  ASSERT_TRUE(PumpUntil([&] { return device_->Connection() != connection; }));
  LiveConnection* newest = device_->Connection();
  Service().Release(RegisterPath);
  Settle();
  EXPECT_EQ(device_->Connection(), newest);
  EXPECT_EQ(Named("windows device not turned on"), 0u);
}

// The welcome handler starts a newer registration with TurnOn and then throws, failing the older
// attempt. That failure must not count, report or disturb the newer one, so exactly two
// registrations happen.
TEST_F(WindowsDeviceTest, ARegistrationSupersededBeforeItFailsLeavesTheNewerOneAlone) {
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  MakeDevice();
  // The welcome starts a newer registration and then fails: the older one's failure is no longer news.
  taken_.OnShowTest = [this, once = std::make_shared<bool>(true)] {
    if (!std::exchange(*once, false)) return;
    device_->TurnOn();
    throw std::runtime_error("the notification centre went away");
  };
  cookie_ = Service().SignIn();
  Check();
  ASSERT_TRUE(PumpUntil([&] { return Registrations() == 2; }));
  ASSERT_TRUE(WaitFor(Delivery::On));
  Advance(10s);
  EXPECT_EQ(Registrations(), 2u);
  EXPECT_EQ(device_->RegistrationFailures(), 0);
  EXPECT_EQ(model_.Delivery(), Delivery::On);
  EXPECT_EQ(Named("windows device not turned on"), 0u);
  ASSERT_NE(device_->Connection(), nullptr);
  EXPECT_TRUE(device_->Connection()->Running());
}

// A 404 on the live ticket marks the device removed in settings, drops the connection and reports
// it. No session registers until TurnBackOn, which clears the mark and goes live with a second
// registration.
TEST_F(WindowsDeviceTest, ADeviceDroppedElsewhereWaitsForTurnBackOn) {
  MakeDevice();
  const std::string id = SignInAndGoLive("ada");
  const std::string ticket = "/api/me/windows-device/" + id + "/live";
  Service().AnswerNext(ticket, 404, 1, R"({"error":"device_not_found"})");
  // Nudge leads the connection to ask for a ticket, which gets the prepared 404.
  device_->Nudge();
  ASSERT_TRUE(WaitFor(Delivery::Removed));
  EXPECT_EQ(device_->Connection(), nullptr);
  EXPECT_TRUE(Settings::GetBool(WindowsDevice::RemovedKey, false));
  EXPECT_TRUE(reports_.WaitFor("windows device removed elsewhere"));

  // A new session does not register while the mark stands.
  cookie_ = Service().SignIn("bo");
  Check();
  Settle();
  EXPECT_EQ(model_.Delivery(), Delivery::Removed);
  EXPECT_EQ(Registrations(), 1u);

  device_->TurnBackOn();
  Advance(WindowsDevice::SettleTime);
  ASSERT_TRUE(WaitFor(Delivery::On));
  // With a default of true, this passes only if the mark is stored as false.
  EXPECT_FALSE(Settings::GetBool(WindowsDevice::RemovedKey, true));
  EXPECT_EQ(Registrations(), 2u);
  EXPECT_TRUE(reports_.WaitFor("windows device turned back on"));
}

// A 401 on the ticket means signed out: the connection is dropped, but no removed mark is set.
TEST_F(WindowsDeviceTest, ATicketRefusedAsSignedOutSetsSignedOut) {
  MakeDevice();
  const std::string id = SignInAndGoLive();
  Service().AnswerNext("/api/me/windows-device/" + id + "/live", 401, 1, R"({"error":"signed_out"})");
  device_->Nudge();
  ASSERT_TRUE(WaitFor(Delivery::SignedOut));
  EXPECT_EQ(device_->Connection(), nullptr);
  EXPECT_FALSE(Settings::GetBool(WindowsDevice::RemovedKey, false));
}

// A 60 s gap only refreshes permission. A 95 s gap counts as a wake: it resets failures, logs the
// wake and has the same connection fetch a new ticket.
TEST_F(WindowsDeviceTest, OnlyAGapOverNinetySecondsCountsAsAWake) {
  MakeDevice();
  const std::string id = SignInAndGoLive();
  LiveConnection* connection = device_->Connection();
  const int refreshes = taken_.Refreshes;

  // Preset failures make the reset visible: they stay at 3 after a normal tick and drop to 0 on a
  // wake.
  connection->SetFailures(3);
  const std::size_t tickets = TicketsOf(id);
  ASSERT_EQ(tickets, 1u);
  TickAfter(60s);
  EXPECT_EQ(connection->Failures(), 3);
  EXPECT_EQ(taken_.Refreshes, refreshes + 1);
  EXPECT_EQ(NewLog().find("notifications: the PC woke"), std::string::npos);
  Settle();
  EXPECT_EQ(TicketsOf(id), tickets);

  TickAfter(95s);
  EXPECT_EQ(connection->Failures(), 0);
  EXPECT_EQ(taken_.Refreshes, refreshes + 2);
  EXPECT_NE(NewLog().find("notifications: the PC woke"), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return TicketsOf(id) == tickets + 1; }));
  EXPECT_EQ(device_->Connection(), connection);
}

// With the network simulated off, a failed registration waits. The network coming back retries at
// once without advancing the clock, making two registrations.
TEST_F(WindowsDeviceTest, TheNetworkReturningRetriesAWaitingRegistrationAtOnce) {
  NetworkAvailability::Simulate(false);
  MakeDevice();
  cookie_ = Service().SignIn();
  Service().AnswerNext(RegisterPath, 503, 1, R"({"error":"busy"})");
  Check();
  ASSERT_TRUE(WaitFor(Delivery::Waiting));
  NetworkAvailability::Simulate(true);
  ASSERT_TRUE(WaitFor(Delivery::On));
  EXPECT_EQ(Registrations(), 2u);
}

// A test notice naming another device is dropped, while one naming this device or none gets
// through, and so does mail, all in arrival order.
TEST_F(WindowsDeviceTest, NoticesReachTheNotifierOnlyWhenMeantForThisDevice) {
  MakeDevice();
  const std::string id = SignInAndGoLive();
  PushTo(id, R"({"kind":"test","title":"T","body":"B","device":"another"})");
  PushTo(id, R"({"kind":"test","title":"T","body":"Mine","device":")" + id + R"("})");
  PushTo(id, R"({"kind":"test","title":"T","body":"Everyone"})");
  PushTo(id, MailNotice("m1"));
  ASSERT_TRUE(PumpUntil([&] { return taken_.Shown.size() >= 3; }));
  Settle();
  ASSERT_EQ(taken_.Shown.size(), 3u);
  EXPECT_EQ(taken_.Shown[0].As<Core::Notice::Test>()->Body, "Mine");
  EXPECT_EQ(taken_.Shown[1].As<Core::Notice::Test>()->Body, "Everyone");
  EXPECT_TRUE(taken_.Shown[2].Is<Core::Notice::Mail>());
  // Every connection catches up once it is live; the list goes on unfiltered.
  EXPECT_FALSE(taken_.ShownMissed.empty());
}

// The service's test route drops a mail for the signed-in user and answers with the delivered
// count. The notice's URL points at the local service.
TEST_F(WindowsDeviceTest, MailDroppedOnTheServiceByHandIsShown) {
  MakeDevice();
  SignInAndGoLive();
  // Let the connection's catch-up go first, so the drop is the only live notice.
  ASSERT_TRUE(PumpUntil([&] { return !taken_.ShownMissed.empty(); }));
  const auto answer = Service().Send("POST", "/_test/mail?subject=Lunch");
  ASSERT_EQ(answer.Status, 200) << answer.ToString();
  EXPECT_EQ(answer.Body, R"({"delivered":1})");
  ASSERT_TRUE(PumpUntil([&] { return taken_.Shown.size() == 1; }));
  const auto* mail = taken_.Shown[0].As<Core::Notice::Mail>();
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->Subject, "Lunch");
  EXPECT_EQ(mail->Url.Host, "127.0.0.1");
  EXPECT_EQ(mail->Url.Port, Service().Port());
}

// SendTest posts an empty body before any device id is known and this device's id once live. A
// service error is told to the user with no link. Without a session, the user is told to sign in
// first, with a link to the start page.
TEST_F(WindowsDeviceTest, SendTestAsksForThisDeviceAndTellsWhatWentWrong) {
  MakeDevice();
  cookie_ = Service().SignIn();
  {
    auto sending = Tests::Start(device_->SendTest());
    // Get waits for the task to finish, so the request has been made before the requests are read.
    sending.Get();
  }
  auto requests = Service().Requests("/api/me/push-devices/test");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Body, "{}");
  EXPECT_TRUE(reports_.WaitFor("test notification asked"));

  const std::string id = SignInAndGoLive();
  Tests::Start(device_->SendTest()).Get();
  requests = Service().Requests("/api/me/push-devices/test");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Body, R"({"deviceId":")" + id + R"("})");
  EXPECT_TRUE(taken_.Messages.empty());

  Service().AnswerNext("/api/me/push-devices/test", 500, 1, R"({"error":"broken","message":"It broke."})");
  Tests::Start(device_->SendTest()).Get();
  ASSERT_EQ(taken_.Messages.size(), 1u);
  EXPECT_EQ(taken_.Messages[0].Title, "The test notification didn't go");
  EXPECT_FALSE(taken_.Messages[0].Body.empty());
  EXPECT_EQ(taken_.Messages[0].Uri, std::nullopt);
  EXPECT_TRUE(reports_.WaitFor("test notification failed"));

  cookie_.clear();
  Tests::Start(device_->SendTest()).Get();
  ASSERT_EQ(taken_.Messages.size(), 2u);
  EXPECT_EQ(taken_.Messages[1].Title, "Sign in to Mossquill first");
  EXPECT_EQ(taken_.Messages[1].Body, "Then the test comes here.");
  EXPECT_EQ(taken_.Messages[1].Uri, Config::Start());
}

}  // namespace
}  // namespace Mossquill::Tests
