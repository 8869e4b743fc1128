// Page recovery over the real web controller and the local service; its timer runs on the UI queue's manual
// clock, its local time is a clock of the test's, and the network is the platform layer's simulated one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "Support/Printers.h"
#include "Web/PageRecovery.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;
using Tests::Await;
using Tests::Service;
using Tests::Text;
using Tests::WaitUntil;

// The retries written to the log since the mark, each as its bracket: "timer, try 1".
class RetryLog {
 public:
  RetryLog() { Mark(); }
  void Mark() { offset_ = Tests::LogText().size(); }
  std::vector<std::string> Lines() const {
    static const std::string prefix = "page: trying again (";
    const std::string text = Tests::LogText();
    std::vector<std::string> found;
    for (auto at = text.find(prefix, offset_); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const auto start = at + prefix.size();
      found.push_back(text.substr(start, text.find(")\r\n", start) - start));
    }
    return found;
  }

 private:
  std::size_t offset_ = 0;
};

using Lines = std::vector<std::string>;

class PageRecoveryTest : public Tests::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    Model().SetWindowVisible(false);
    Model().SetNextRetry(std::nullopt);
    DispatcherQueue::Ui()->UseManualTime(true);
    retries_.Mark();
  }

  void TearDown() override {
    recovery_.reset();
    DispatcherQueue::Ui()->UseManualTime(false);
    Model().SetWindowVisible(false);
    Model().SetNextRetry(std::nullopt);
    ControllerFixture::TearDown();
  }

  PageRecovery& MakeRecovery() {
    recovery_ =
        std::make_unique<PageRecovery>(Web(), Model(), *DispatcherQueue::Ui(), [this] { return now_; });
    return *recovery_;
  }
  PageRecovery& Recovery() { return *recovery_; }
  void EndRecovery() { recovery_.reset(); }

  // Local time and the queue's timers move together.
  void Advance(std::chrono::milliseconds by) {
    now_ = now_ + by;
    DispatcherQueue::Ui()->AdvanceTime(by);
  }

  // A page of the service that answers 500 once.
  void FailPage() {
    Service().AnswerNext("/inbox/compose", 500);
    LoadAfter([&] { Web().Open("/inbox/compose"); });
    ASSERT_EQ(Model().Page(), PageState::Failed);
  }

  std::optional<Core::DateTimeOffset> In(std::chrono::seconds delay) const { return now_ + delay; }

  RetryLog retries_;
  // A local time with an offset of its own, so the offset is seen to be kept.
  Core::DateTimeOffset now_ = Core::DateTimeOffset::FromParts(2026, 12, 8, 10, 24, 0, 0, 60);

 private:
  std::unique_ptr<PageRecovery> recovery_;
};

TEST_F(PageRecoveryTest, FailingWhileVisiblePlansAReloadFiveSecondsAheadAndTheTickReloads) {
  StartAndLoad();
  MakeRecovery();
  Model().SetWindowVisible(true);
  EXPECT_EQ(Model().NextRetry(), std::nullopt) << "a ready page needs nothing";

  FailPage();
  ASSERT_EQ(Model().NextRetry(), In(5s));
  EXPECT_EQ(Model().NextRetry()->OffsetMinutes(), 60);
  Advance(4999ms);
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(retries_.Lines(), Lines{});

  const auto asked = Service().Requests("/inbox").size();
  const auto reloaded = LoadAfter([&] {
    Advance(1ms);
    EXPECT_TRUE(Model().Reloading());
    EXPECT_EQ(Model().NextRetry(), std::nullopt);
  });
  EXPECT_EQ(retries_.Lines(), Lines{"timer, try 1"});
  EXPECT_TRUE(reloaded.Success);
  EXPECT_EQ(reloaded.Source, Config::Start().ToString()) << "a failed page is replaced by the start page";
  EXPECT_EQ(Service().Requests("/inbox").size(), asked + 1);
  EXPECT_EQ(Model().Page(), PageState::Ready);
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
}

TEST_F(PageRecoveryTest, AHiddenPanelPlansNothingAndShowingItReloadsAtOnce) {
  StartAndLoad();
  MakeRecovery();
  FailPage();
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
  Advance(10min);
  EXPECT_FALSE(Model().Reloading());

  // Shown: the reload starts at once and leaves nothing planned; it fails again, so the next is planned.
  std::vector<std::optional<Core::DateTimeOffset>> announced;
  auto watching = Model().PropertyChanged.Add([&](AppProperty property) {
    if (property == AppProperty::NextRetry) announced.push_back(Model().NextRetry());
  });
  Service().AnswerNext("/inbox", 500);
  const auto first = LoadAfter([&] {
    Model().SetWindowVisible(true);
    EXPECT_TRUE(Model().Reloading());
    EXPECT_EQ(Model().NextRetry(), std::nullopt);
  });
  watching.Reset();
  EXPECT_EQ(retries_.Lines(), Lines{"window opened, try 1"});
  EXPECT_FALSE(first.Success);
  // The planned retry was cancelled by the reload at once, and the failed reload plans the next.
  EXPECT_EQ(announced, (std::vector<std::optional<Core::DateTimeOffset>>{In(5s), std::nullopt, In(10s)}));

  // Hiding drops the planned retry and its timer.
  Model().SetWindowVisible(false);
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
  Advance(10min);
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(retries_.Lines(), Lines{"window opened, try 1"});

  const auto second = LoadAfter([&] { Model().SetWindowVisible(true); });
  EXPECT_EQ(retries_.Lines(), (Lines{"window opened, try 1", "window opened, try 2"}));
  EXPECT_TRUE(second.Success);
  EXPECT_EQ(Model().Page(), PageState::Ready);
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
}

TEST_F(PageRecoveryTest, RetriesThatFailAgainWaitLongerUntilThePageIsReady) {
  StartAndLoad();
  MakeRecovery();
  Model().SetWindowVisible(true);
  Service().AnswerNext("/inbox", 500, 4);
  FailPage();

  struct Step {
    std::chrono::seconds Delay;
    bool Loads;
  };
  const Step steps[] = {{5s, false}, {10s, false}, {20s, false}, {60s, false}, {60s, true}};
  Lines expected;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("retry " + std::to_string(i + 1));
    if (i == 3) {
      // After three failed attempts, the page turning from Failed to Offline plans afresh, 60 s ahead.
      Advance(30s);
      Model().SetPage(PageState::Offline);
      EXPECT_EQ(Model().NextRetry(), In(60s));
    }
    EXPECT_EQ(Model().NextRetry(), In(steps[i].Delay));
    Advance(steps[i].Delay - 1ms);
    EXPECT_FALSE(Model().Reloading()) << "not before its time";
    const auto result = LoadAfter([&] { Advance(1ms); });
    expected.push_back("timer, try " + std::to_string(i + 1));
    EXPECT_EQ(retries_.Lines(), expected);
    EXPECT_EQ(result.Success, steps[i].Loads);
  }
  EXPECT_EQ(Model().Page(), PageState::Ready);
  EXPECT_EQ(Model().NextRetry(), std::nullopt);

  // Ready starts the ladder again.
  FailPage();
  EXPECT_EQ(Model().NextRetry(), In(5s));
  LoadAfter([&] { Advance(5s); });
  EXPECT_EQ(retries_.Lines().back(), "timer, try 1");
}

TEST_F(PageRecoveryTest, OnlineFollowsTheNetworkAndItsReturnReloadsOnlyAPageThatNeedsIt) {
  StartAndLoad();
  NetworkAvailability::Simulate(false);
  MakeRecovery();
  EXPECT_FALSE(Model().Online());

  // Back while the page is ready: reported, nothing reloaded.
  NetworkAvailability::Simulate(true);
  ASSERT_TRUE(WaitUntil([&] { return Model().Online(); }));
  auto back = reports_.Named("back online");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Text(back[0].Props.Find("page")), "Ready");
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(retries_.Lines(), Lines{});

  // Losing it only tells the model.
  reports_.Mark();
  NetworkAvailability::Simulate(false);
  ASSERT_TRUE(WaitUntil([&] { return !Model().Online(); }));
  EXPECT_TRUE(reports_.Named("back online").empty());
  EXPECT_EQ(retries_.Lines(), Lines{});

  // Offline for real: the service cannot be reached and the system has no network.
  Config::UseBase(ServiceProcess::ClosedAddress());
  LoadAfter([&] { Web().Open("/inbox"); });
  ASSERT_EQ(Model().Page(), PageState::Offline);
  Config::UseBase(Service().BaseUrl());

  reports_.Mark();
  const auto reloaded = LoadAfter([&] { NetworkAvailability::Simulate(true); });
  EXPECT_TRUE(Model().Online());
  back = reports_.Named("back online");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Text(back[0].Props.Find("page")), "Offline");
  EXPECT_EQ(retries_.Lines(), Lines{"back online, try 1"});
  EXPECT_TRUE(reloaded.Success);
  EXPECT_EQ(Model().Page(), PageState::Ready);

  // Only a return from offline counts: a notice that finds the model online already reports nothing.
  NetworkAvailability::Simulate(false);
  ASSERT_TRUE(WaitUntil([&] { return !Model().Online(); }));
  Model().SetOnline(true);
  reports_.Mark();
  NetworkAvailability::Simulate(true);
  bool handled = false;
  DispatcherQueue::Ui()->TryEnqueue([&] { handled = true; });
  ASSERT_TRUE(WaitUntil([&] { return handled; }));
  EXPECT_TRUE(reports_.Named("back online").empty());
}

TEST_F(PageRecoveryTest, TryingAgainDuringAReloadOnlyDropsThePlannedRetry) {
  StartAndLoad();
  MakeRecovery();
  Model().SetWindowVisible(true);
  FailPage();
  ASSERT_EQ(Model().NextRetry(), In(5s));

  // A reload from elsewhere (the menu's) hangs at the service.
  Service().HangNext("/inbox");
  const auto asked = Service().Requests("/inbox").size();
  Web().Reload();
  Service().WaitForRequests("/inbox", asked + 1);
  ASSERT_TRUE(Model().Reloading());
  ASSERT_EQ(Model().NextRetry(), In(5s));

  Recovery().TryNow();
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
  EXPECT_EQ(retries_.Lines(), Lines{});
  Advance(10min);
  EXPECT_EQ(retries_.Lines(), Lines{}) << "the timer was stopped";

  // The reload fails; no try was counted, so the next retry is still the first.
  LoadAfter([&] { Service().Release("/inbox", 500); });
  ASSERT_EQ(Model().Page(), PageState::Failed);
  EXPECT_EQ(Model().NextRetry(), In(5s));
  const auto retried = LoadAfter([&] { Recovery().TryNow(); });
  EXPECT_EQ(retries_.Lines(), Lines{"try again, try 1"});
  EXPECT_TRUE(retried.Success);
}

// A server that takes the request and never answers held the reload, and "Trying again…" with it, for as
// long as it held the request. The reload times out (its limit shortened once the request is in), the
// failure is back with its countdown, and the retry loads once the server answers.
TEST_F(PageRecoveryTest, AReloadThatGetsNoAnswerTimesOutAndIsRetried) {
  NetworkAvailability::Simulate(true);
  StartAndLoad();
  MakeRecovery();
  Model().SetWindowVisible(true);
  FailPage();

  Service().HangNext("/inbox");
  const auto asked = Service().Requests("/inbox").size();
  Recovery().TryNow();
  Service().WaitForRequests("/inbox", asked + 1);
  ASSERT_TRUE(Model().Reloading());
  const auto timedOut = LoadAfter([&] { Core().SetNavigationTimeLimitForTests(100ms); });
  EXPECT_FALSE(timedOut.Success);
  EXPECT_EQ(timedOut.Status, WebErrorStatus::Timeout);
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(Model().Page(), PageState::Failed);
  EXPECT_EQ(Model().FailureMessage(), "Mossquill didn't answer.");
  EXPECT_EQ(Model().LoadError(), "Timeout (0)");
  EXPECT_EQ(Model().NextRetry(), In(10s));

  Core().SetNavigationTimeLimitForTests(WebViewCore::NavigationTimeLimit);
  const auto retried = LoadAfter([&] { Advance(10s); });
  EXPECT_EQ(retries_.Lines(), (Lines{"try again, try 1", "timer, try 2"}));
  EXPECT_TRUE(retried.Success);
  EXPECT_EQ(Model().Page(), PageState::Ready);
  Service().Release();
}

TEST_F(PageRecoveryTest, WithoutAWebViewNothingIsEverReloaded) {
  WebViewRuntime::SetMissingForTests(true);
  NetworkAvailability::Simulate(false);
  MakeRecovery();
  EXPECT_FALSE(Await(Web().StartAsync()));
  ASSERT_EQ(Model().Page(), PageState::NoWebView);

  Model().SetWindowVisible(true);
  Recovery().TryNow();
  NetworkAvailability::Simulate(true);
  ASSERT_TRUE(WaitUntil([&] { return Model().Online(); }));
  Advance(10min);

  const auto back = reports_.Named("back online");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Text(back[0].Props.Find("page")), "NoWebView");
  EXPECT_EQ(retries_.Lines(), Lines{});
  EXPECT_EQ(Model().NextRetry(), std::nullopt);
  EXPECT_FALSE(Recovery().NeedsLoad());
}

TEST_F(PageRecoveryTest, AGoneRecoveryHearsNothingMore) {
  NetworkAvailability::Simulate(false);
  const auto listeners = Model().PropertyChanged.Count();
  MakeRecovery();
  EXPECT_EQ(Model().PropertyChanged.Count(), listeners + 1);

  // The network's notice is queued, and the recovery goes before the queue runs it.
  NetworkAvailability::Simulate(true);
  EndRecovery();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Model().Online());
  EXPECT_EQ(Model().PropertyChanged.Count(), listeners);
  EXPECT_TRUE(reports_.Named("back online").empty());
}

}  // namespace
}  // namespace Mossquill
