// The updater against the local service: a feed signed with a key made for the run, packages built here,
// an install root in a temporary folder with a launcher stand-in that records how it was started, the clock
// and the user's idle time injected, the UI queue's timers on manual time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Platform/Input/UserIdle.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Process.h"
#include "ServiceProcess.h"
#include "Support/Packages.h"
#include "Support/ReportLog.h"
#include "Support/Running.h"
#include "Support/TestFiles.h"
#include "Update/Updater.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The package's program text; unpacked files are compared with it byte for byte.
constexpr const char* Program = "#!/bin/sh\necho new build\n";

// The service and the signing key are made once for the suite. Each test gets a fresh install
// root, a queue whose timers run only through Pass, and an idle time read from idle_.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    service_->Start();
    key_ = new FeedKey();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete key_;
  }

  void SetUp() override {
    root_ = fs::weakly_canonical(temp_.Path()) / "Mossquill";
    fs::create_directories(root_ / "app-28");
    WriteText(root_ / "app-28" / "Mossquill.exe", "the running build");
    WriteText(root_ / "app-28" / ".complete", "28");
    // The launcher stand-in writes its arguments where the test reads them.
    WriteText(root_ / "Mossquill.exe",
              "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/launched.tmp\"\n"
              "mv \"$(dirname \"$0\")/launched.tmp\" \"$(dirname \"$0\")/launched\"\n");
    fs::permissions(root_ / "Mossquill.exe", fs::perms::owner_all);
    queue_ = DispatcherQueue::GetForCurrentThread();
    // On manual time, the queue's timers fire only when AdvanceTime moves them.
    queue_->UseManualTime(true);
    // The lambda reads idle_ on every call, so a test can change the idle time between steps.
    UserIdle::UseForTests([this] { return idle_; });
    reports_.Mark();
  }
  void TearDown() override {
    // Waits until the updater is no longer busy before destroying it, then drops the model
    // subscription.
    if (updater_) {
      EXPECT_TRUE(PumpUntil([&] { return !updater_->Busy(); }));
    }
    updater_.reset();
    listener_.Reset();
    UserIdle::UseForTests(nullptr);
    queue_->UseManualTime(false);
  }

  // An installed, unpacked copy: the launcher, the app-28 program and build "28". The last test
  // flips Packaged or Installed from here to reach Store and Manual.
  Updater::Copy Installed() const {
    return {false, true, root_ / "Mossquill.exe", root_ / "app-28" / "Mossquill.exe", "28"};
  }

  // Each call replaces the updater and clears the recorded states. In test mode the Feed and Key
  // seams stay unset, leaving only the URL and key given to the constructor. QuitAction counts
  // quits instead of quitting, and the listener records every Update change in order.
  Updater& Make(bool testMode = false, std::optional<Updater::Copy> copy = std::nullopt) {
    Updater::Seams seams;
    seams.Facts = copy ? *copy : Installed();
    seams.Now = [this] { return now_; };
    seams.LocalPackages = true;
    seams.Inactivity = inactivity_;
    if (!testMode) {
      seams.Feed = service_->Url("/windows/latest.json").toString().toStdString();
      seams.Key = key_->Public();
    }
    updater_ = std::make_unique<Updater>(model_, *queue_, testMode,
                                         service_->Url("/windows/latest.json").toString().toStdString(),
                                         key_->Public(), std::move(seams));
    updater_->QuitAction = [this] { ++quits_; };
    states_.clear();
    listener_ = model_.PropertyChanged.Add([this](AppProperty property) {
      if (property == AppProperty::Update) states_.push_back(model_.Update());
    });
    return *updater_;
  }

  // Leaves the package and a feed for it, signed by the run's key unless another is given.
  Core::UpdateFeed Offer(const std::string& package, std::int32_t build = 29, const std::string& query = "",
                         const FeedKey* signer = nullptr, std::optional<std::int64_t> size = std::nullopt,
                         std::optional<std::string> digest = std::nullopt) {
    // Each offer uploads its package under a new name and replaces latest.json. Size and digest
    // default to the package's own, so passing either yields a feed that disagrees with the
    // download; the query is appended to the package's URL.
    const std::string name = "package-" + std::to_string(++offers_) + ".zip";
    service_->Send("PUT", "/updates/" + name, package);
    Core::UpdateFeed feed;
    feed.Version = "1.1";
    feed.Build = build;
    feed.Url = *Core::Uri::TryParse(service_->BaseUrl() + "/updates/" + name + query);
    feed.Size = size.value_or(std::int64_t(package.size()));
    feed.Sha256 = digest.value_or(Sha256Hex(package));
    feed.Signature = (signer ? signer : key_)->Sign(feed.SignedText());
    service_->Send("PUT", "/updates/latest.json", FeedJson(feed));
    return feed;
  }

  // A program with mode 0755 and a folder with one file inside: enough for the updater to accept.
  static std::string GoodPackage() {
    return ZipMaker()
        .Add("Mossquill.exe", Program, ZipMaker::File | 0755)
        .Add("Assets/", "", ZipMaker::Folder | 0755)
        .Add("Assets/AppIcon.png", "png")
        .Bytes();
  }

  // Get blocks until the check's task has finished.
  void RunCheck(bool asked) { Running<void>(updater_->Check(asked)).Get(); }

  std::optional<std::string> Launched() const {
    if (!fs::exists(root_ / "launched")) return std::nullopt;
    return ReadText(root_ / "launched");
  }
  // On a timeout the expectation fails and an empty text is returned.
  std::string WaitForLaunch() const {
    EXPECT_TRUE(PumpUntil([&] { return Launched().has_value(); })) << "the launcher was not started";
    return Launched().value_or("");
  }

  // Moves the injected clock and the UI queue's timers together.
  void Pass(std::chrono::milliseconds time) {
    now_ += time;
    queue_->AdvanceTime(time);
  }

  // Sorted, so the result can be compared with a fixed list whatever order the folder is read in.
  std::vector<std::string> RootNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Prop(const Core::ReportEvent& event, std::string_view key) {
    const auto* value = event.Props.Find(key);
    return value ? value->ToString() : "<missing>";
  }

  static ServiceProcess* service_;
  static FeedKey* key_;
  TempFolder temp_;
  fs::path root_;
  DispatcherQueue* queue_ = nullptr;
  AppModel model_;
  std::unique_ptr<Updater> updater_;
  std::vector<UpdateState> states_;
  ReportLog reports_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::chrono::milliseconds idle_{0};
  // Given to the updater in Make, so a test that changes it must do so before calling Make.
  std::chrono::milliseconds inactivity_ = 600s;
  Subscription listener_;
  int offers_ = 0;
  int quits_ = 0;
};

ServiceProcess* UpdaterTest::service_ = nullptr;
FeedKey* UpdaterTest::key_ = nullptr;

// Build 28 is the running one, so the result is UpToDate. A background check stamps Checked with
// now_ in milliseconds and reports nothing; an asked one passes through Checking and reports "up
// to date".
TEST_F(UpdaterTest, TheRunningBuildIsUpToDateAndOnlyAnAskedCheckReportsIt) {
  Offer(GoodPackage(), 28);
  Make();
  RunCheck(false);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::UpToDate);
  ASSERT_TRUE(model_.Update().Checked);
  EXPECT_EQ(model_.Update().Checked->ToUnixMilliseconds(),
            std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
  EXPECT_TRUE(reports_.Named("update checked").empty());

  RunCheck(true);
  ASSERT_GE(states_.size(), 2u);
  EXPECT_EQ(states_[states_.size() - 2].Kind, UpdateKind::Checking);
  const auto checked = reports_.Named("update checked");
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(Prop(checked[0], "result"), "up to date");
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"Mossquill.exe", "app-28"}));
}

TEST_F(UpdaterTest, ANewerBuildIsDownloadedVerifiedUnpackedAndMarkedComplete) {
  const auto package = GoodPackage();
  Offer(package);
  Make();
  RunCheck(true);

  EXPECT_EQ(model_.Update().Kind, UpdateKind::Ready);
  EXPECT_EQ(model_.Update().Version, "1.1 (29)");
  EXPECT_EQ(ReadText(root_ / "app-29" / "Mossquill.exe"), Program);
  EXPECT_EQ(ReadText(root_ / "app-29" / "Assets" / "AppIcon.png"), "png");
  EXPECT_EQ(ReadText(root_ / "app-29" / ".complete"), "29");
  // The exec bit comes from the 0755 mode stored in the package.
  EXPECT_TRUE((fs::status(root_ / "app-29" / "Mossquill.exe").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"Mossquill.exe", "app-28", "app-29"}));

  // Checking, then downloading from 0, installing and ready; progress never goes back.
  std::vector<UpdateKind> kinds;
  // Consecutive repeats are collapsed, since progress sends Downloading many times.
  for (const auto& state : states_)
    if (kinds.empty() || kinds.back() != state.Kind) kinds.push_back(state.Kind);
  EXPECT_EQ(kinds, (std::vector<UpdateKind>{UpdateKind::Checking, UpdateKind::Downloading,
                                            UpdateKind::Installing, UpdateKind::Ready}));
  // Starting at -1 lets a first progress of 0 pass the "never goes back" check.
  double last = -1;
  for (const auto& state : states_) {
    if (state.Kind != UpdateKind::Downloading) continue;
    ASSERT_TRUE(state.Progress);
    EXPECT_GE(*state.Progress, last);
    EXPECT_LE(*state.Progress, 1.0);
    last = *state.Progress;
  }
  EXPECT_EQ(reports_.Sequence({"update found", "update downloaded"}),
            (std::vector<std::string>{"update found", "update downloaded"}));
  const auto found = reports_.Named("update found");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Prop(found[0], "build"), "29");
  EXPECT_EQ(Prop(found[0], "from"), "28");
  EXPECT_EQ(Prop(found[0], "asked"), "True");

  // Offered again, the complete folder is taken as it is.
  const auto requests = service_->Requests().size();
  // app-29 is already complete, so this check fetches only the feed, one request, and makes no
  // second "found" report.
  RunCheck(false);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Ready);
  EXPECT_EQ(service_->Requests().size(), requests + 1) << "only the feed was fetched";
  EXPECT_EQ(reports_.Named("update found").size(), 1u);
}

TEST_F(UpdaterTest, TheTimerChecksAMinuteAfterStartThenEverySixHours) {
  Offer(GoodPackage(), 28);
  Make().Start();
  service_->Clear();
  Pass(59s);
  EXPECT_TRUE(service_->Requests("/windows/latest.json").empty());
  Pass(1s);
  ASSERT_TRUE(PumpUntil([&] { return model_.Update().Kind == UpdateKind::UpToDate; }));
  EXPECT_EQ(service_->Requests("/windows/latest.json").size(), 1u);
  for (int minute = 0; minute < 10; ++minute) Pass(60s);
  // Timeline: the first check comes at 1 min, the loop brings the clock to 11 min, and this jump
  // brings it to 6 h − 1 min. The next Pass reaches 6 h, only 5 h 59 min after the check, so no
  // fetch follows; one more minute makes it 6 h and brings the second fetch.
  now_ += 6h - 12min;
  Pass(60s);
  EXPECT_TRUE(PumpUntil([&] { return !updater_->Busy(); }));
  EXPECT_EQ(service_->Requests("/windows/latest.json").size(), 1u) << "checked before six hours passed";
  Pass(60s);
  EXPECT_TRUE(PumpUntil([&] { return service_->Requests("/windows/latest.json").size() == 2u; }));
}

TEST_F(UpdaterTest, AReadyBuildRestartsAtTheFirstQuietMomentThroughTheLauncher) {
  Offer(GoodPackage());
  Make().Start();
  Pass(60s);
  ASSERT_TRUE(PumpUntil([&] { return model_.Update().Kind == UpdateKind::Ready; }));

  // Visible, or not idle long enough: nothing.
  model_.SetWindowVisible(true);
  // Visible with 20 min idle, then hidden with 599 s idle: the first fails on visibility, the
  // second falls 1 s short of 600 s.
  idle_ = 20min;
  Pass(60s);
  model_.SetWindowVisible(false);
  idle_ = 599s;
  Pass(60s);
  // Pumps 200 ms so that a wrongly started launcher would have time to write its file.
  PumpUntil([] { return false; }, 200ms);
  EXPECT_FALSE(Launched());
  EXPECT_EQ(quits_, 0);

  // Exactly 600 s idle with the window hidden is enough: the launcher gets "--after", this
  // process's id and "--background", and the app quits once.
  idle_ = 600s;
  Pass(60s);
  EXPECT_EQ(WaitForLaunch(), "--after " + std::to_string(Process::CurrentId()) + " --background\n");
  EXPECT_EQ(quits_, 1);
  const auto installing = reports_.Named("update installing");
  ASSERT_EQ(installing.size(), 1u);
  EXPECT_EQ(Prop(installing[0], "source"), "quiet moment");
  EXPECT_EQ(Prop(installing[0], "version"), "1.1 (29)");
}

TEST_F(UpdaterTest, RestartOnRequestKeepsAVisiblePanelInFrontAndAFailedStartSaysSo) {
  Offer(GoodPackage());
  Make();
  // Before anything is ready, Restart neither quits nor launches.
  updater_->Restart("menu");
  EXPECT_EQ(quits_, 0) << "nothing is ready yet";
  RunCheck(false);
  ASSERT_EQ(model_.Update().Kind, UpdateKind::Ready);
  model_.SetWindowVisible(true);
  updater_->Restart("menu");
  // With the window visible, "--background" is left out, so the new build comes up with its panel
  // shown.
  EXPECT_EQ(WaitForLaunch(), "--after " + std::to_string(Process::CurrentId()) + "\n");
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(Prop(reports_.Named("update installing").at(0), "source"), "menu");

  // Without the launcher, Restart does not quit; it sets Failed with RestartText and reports once.
  fs::remove(root_ / "Mossquill.exe");
  updater_->Restart("menu");
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Failed);
  EXPECT_EQ(model_.Update().Message, Updater::RestartText);
  EXPECT_EQ(reports_.Named("update restart failed").size(), 1u);
}

TEST_F(UpdaterTest, BadUpdatesAreRefusedEvenInTheBackgroundAndLeaveNothingBehind) {
  const FeedKey other;
  const std::string outside = (temp_.Path() / "outside").string();
  const auto noProgram = ZipMaker().Add("Other.exe", Program).Bytes();
  struct Case {
    std::string Name;
    std::function<void()> Stage;
    std::string Error;
  };
  // The feed claims one byte fewer than the package holds.
  const std::string bigger = GoodPackage();
  const std::vector<Case> cases = {
      {"signed by another key", [&] { Offer(GoodPackage(), 29, "", &other); },
       "the update's feed isn't signed by Mossquill"},
      {"not signed at all",
       [&] {
         auto feed = Offer(GoodPackage());
         // The signature is replaced with a fixed text that the run's key did not make, and the
         // feed is uploaded again.
         feed.Signature = "bm90IGEgc2lnbmF0dXJl";
         service_->Send("PUT", "/updates/latest.json", FeedJson(feed));
       },
       "the update's feed isn't signed by Mossquill"},
      {"wrong digest", [&] { Offer(GoodPackage(), 29, "", nullptr, std::nullopt, Sha256Hex("other")); },
       "the update's download doesn't match its feed"},
      {"bigger than the feed says", [&] { Offer(bigger, 29, "", nullptr, std::int64_t(bigger.size() - 1)); },
       "the update is bigger than its feed says"},
      {"without the program", [&] { Offer(noProgram); }, "the update has no Mossquill.exe"},
      {"a name with ..", [&] { Offer(ZipMaker().Add("Mossquill.exe", Program).Add("../evil", "x").Bytes()); },
       ZipFile::RefusedText},
      {"an absolute name",
       [&] { Offer(ZipMaker().Add("Mossquill.exe", Program).Add(outside + "/evil", "x").Bytes()); },
       ZipFile::RefusedText},
      {"a link",
       [&] {
         Offer(ZipMaker().Add("Mossquill.exe", Program).Add("link", outside, ZipMaker::Link | 0777).Bytes());
       },
       ZipFile::RefusedText},
  };
  Make();
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.Name);
    reports_.Mark();
    bad.Stage();
    // Background checks too end Failed with BadUpdateText. Each case's own error is carried in the
    // report, the feed is given as its host alone, and the root and the temp folder stay as they
    // were.
    RunCheck(false);
    EXPECT_EQ(model_.Update().Kind, UpdateKind::Failed);
    EXPECT_EQ(model_.Update().Message, Updater::BadUpdateText);
    const auto failed = reports_.Named("update failed");
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(failed[0].Error);
    EXPECT_EQ(failed[0].Error->Message, bad.Error);
    EXPECT_EQ(Prop(failed[0], "feed"), "127.0.0.1");
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Mossquill.exe", "app-28"}));
    EXPECT_FALSE(fs::exists(temp_.Path() / "evil"));
    EXPECT_FALSE(fs::exists(temp_.Path() / "outside"));
  }
}

TEST_F(UpdaterTest, NetworkFailuresRestoreTheStateOfABackgroundCheckAndAnAskedOneFails) {
  Offer(GoodPackage(), 28);
  Make();
  RunCheck(false);
  ASSERT_EQ(model_.Update().Kind, UpdateKind::UpToDate);
  const auto upToDate = model_.Update();

  // A 503 on a background check puts back the previous UpToDate state unchanged.
  service_->AnswerNext("/windows/latest.json", 503);
  RunCheck(false);
  EXPECT_EQ(model_.Update(), upToDate);
  service_->AnswerNext("/windows/latest.json", 200, 1, "not json");
  // An asked check with a body that is not JSON fails with ReachText. Both failures report "check
  // failed", and neither reports "update failed", which the bad-update cases use.
  RunCheck(true);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Failed);
  EXPECT_EQ(model_.Update().Message, Updater::ReachText);
  EXPECT_EQ(reports_.Named("update check failed").size(), 2u);
  EXPECT_TRUE(reports_.Named("update failed").empty());
}

TEST_F(UpdaterTest, AStalledDownloadFailsAsANetworkFailure) {
  // A one-second inactivity limit: the stalled body fails as a network failure and leaves no
  // app-29 folder.
  inactivity_ = 1s;
  const auto package = GoodPackage();
  Offer(package, 29, "?stallAfter=10");
  Make();
  RunCheck(true);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Failed);
  EXPECT_EQ(model_.Update().Message, Updater::ReachText);
  const auto failed = reports_.Named("update check failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"Mossquill.exe", "app-28"}));

  // A slow body that keeps coming finishes.
  Offer(package, 29, "?pieces=6&gapMs=250");
  // Six pieces 250 ms apart never leave a gap of one second, so this download finishes.
  RunCheck(true);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Ready);
}

TEST_F(UpdaterTest, TestModeRefusesToReplaceTheRunningBuildAndLeavesItsFolderAlone) {
  Offer(GoodPackage(), 28);
  // In test mode, a feed whose build equals the running one is reported as a failed check, and
  // app-28 is left unchanged.
  Make(true).Start();
  ASSERT_TRUE(reports_.WaitFor("update check failed"));
  EXPECT_TRUE(PumpUntil([&] { return !updater_->Busy(); }));
  EXPECT_EQ(ReadText(root_ / "app-28" / "Mossquill.exe"), "the running build");
  EXPECT_EQ(ReadText(root_ / "app-28" / ".complete"), "28");
  EXPECT_FALSE(Launched());
  EXPECT_EQ(quits_, 0);

  // A newer build in test mode restarts into it at once.
  Offer(GoodPackage(), 29);
  // A newer build in test mode launches at once, with source "test".
  RunCheck(false);
  EXPECT_EQ(WaitForLaunch(), "--after " + std::to_string(Process::CurrentId()) + " --background\n");
  EXPECT_EQ(Prop(reports_.Named("update installing").at(0), "source"), "test");
}

TEST_F(UpdaterTest, OldBuildsAndOnlyBuildNamedOldFoldersAreRemovedAfterStart) {
  // app-26 is older than the running build, and app-27.old names a build; both go. app-29 is
  // newer, and notes.old, app-x.old and logs name no build, so all stay.
  for (const char* name : {"app-26", "app-27.old", "app-29", "notes.old", "app-x.old", "logs"})
    fs::create_directories(root_ / name / "inside");
  // This logs folder lies in temp_, apart from the "logs" folder under the root.
  Log::UseFolder(temp_ / "logs");
  Make().Start();
  // Cleanup runs 30 s after Start, so app-26 is still there at 29 s.
  Pass(29s);
  EXPECT_TRUE(fs::exists(root_ / "app-26"));
  Pass(1s);
  ASSERT_TRUE(PumpUntil([&] { return !updater_->CleaningUp(); }));
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"Mossquill.exe", "app-28", "app-29", "app-x.old", "logs",
                                                   "notes.old"}));
  EXPECT_TRUE(reports_.Named("old build not removed").empty());
  std::string log;
  for (const auto& file : fs::directory_iterator(temp_ / "logs")) log += ReadText(file.path());
  Log::UseFolder({});
  // Each log line ends in "\r\n".
  EXPECT_NE(log.find(" info updates: removed app-26\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" info updates: removed app-27.old\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("updates: removed app-x.old"), std::string::npos) << log;
}

TEST_F(UpdaterTest, CopiesThatAreNotInstalledNeverTouchTheFeed) {
  service_->Clear();
  auto packaged = Installed();
  packaged.Packaged = true;
  // A packaged copy shows Store and an uninstalled one Manual. Neither an asked check nor six
  // hours of timers fetches the feed, which the earlier Clear leaves with no recorded requests.
  Make(false, packaged).Start();
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Store);
  auto manual = Installed();
  manual.Installed = false;
  Make(false, manual).Start();
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Manual);
  RunCheck(true);
  Pass(6h);
  EXPECT_EQ(model_.Update().Kind, UpdateKind::Manual);
  EXPECT_TRUE(service_->Requests("/windows/latest.json").empty());
}

}  // namespace
}  // namespace Mossquill::Tests
