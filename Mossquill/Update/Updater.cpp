#include "Update/Updater.h"

#include <QDateTime>
#include <charconv>
#include <coroutine>
#include <fstream>
#include <system_error>

#include "AppFolders.h"
#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "BuildConfig.h"
#include "DateTime.h"
#include "Errors.h"
#include "Platform/Input/UserIdle.h"
#include "Platform/Runtime/Delay.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/DispatcherQueueTimer.h"
#include "Platform/Runtime/Process.h"
#include "Platform/Runtime/Tasks.h"
#include "Update/BuildFolders.h"
#include "UpdateTiming.h"
#include "Uri.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using namespace Core;

std::string DefaultFeed() {
  return std::string("https://download.") + BuildConfig::WebDomain + "/windows/latest.json";
}

// "28", " +28 " and "-3" read as numbers; anything else as 0.
std::int32_t BuildNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t build = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  return build;
}

std::string VersionText(const UpdateFeed& feed) {
  return feed.Version + " (" + std::to_string(feed.Build) + ")";
}

// The core keeps only UTC; the offset is the system zone's at that instant.
DateTimeOffset LocalTime(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return DateTimeOffset::FromUnixMilliseconds(ms).ToOffset(
      QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc() / 60);
}

bool SamePlace(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto left = fs::weakly_canonical(a, error);
  if (error) return a == b;
  const auto right = fs::weakly_canonical(b, error);
  if (error) return a == b;
  return left == right;
}

}  // namespace

Updater::Copy Updater::Copy::FromConfig() {
  std::error_code error;
  const auto program = fs::read_symlink("/proc/self/exe", error);
  return {Config::Packaged(), Config::IsInstalled(), Config::LaunchPath(), error ? fs::path() : program,
          Config::Build()};
}

std::string Updater::Copy::ToString() const {
  return std::string("Copy { Packaged = ") + (Packaged ? "true" : "false") +
         ", Installed = " + (Installed ? "true" : "false") + ", LaunchPath = " + LaunchPath.string() +
         ", Program = " + Program.string() + ", Build = " + Build + " }";
}

Updater::Updater(AppModel& model, DispatcherQueue& queue, bool testMode, std::optional<std::string> feed,
                 std::optional<std::string> key, Seams seams)
    : model_(model),
      queue_(queue),
      test_(testMode),
      copy_(seams.Facts ? *seams.Facts : Copy::FromConfig()),
      seams_(std::move(seams)),
      feed_(DefaultFeed()),
      key_(UpdateFeed::BuiltInKey) {
  if (test_ && feed && Uri::TryParse(*feed)) feed_ = *feed;
  if (test_ && key && !key->empty()) key_ = *key;
  if (seams_.Feed) feed_ = *seams_.Feed;
  if (seams_.Key) key_ = *seams_.Key;
  timer_ = queue_.CreateTimer();
  timer_->SetInterval(TickInterval);
  timer_->SetRepeating(true);
  timer_->OnTick([this] { Tick(); });
}

Updater::~Updater() {
  lifetime_.End();
  timer_->Stop();
  http_.Cancel();
}

fs::path Updater::Root() const {
  return copy_.LaunchPath.parent_path();
}

std::chrono::system_clock::time_point Updater::Now() const {
  return seams_.Now ? seams_.Now() : std::chrono::system_clock::now();
}

std::chrono::milliseconds Updater::SinceInput() const {
  return UserIdle::SinceInput();
}

UpdateState Updater::StateOf(UpdateKind kind, std::optional<std::string> version) {
  UpdateState state;
  state.Kind = kind;
  state.Version = std::move(version);
  return state;
}

void Updater::Publish(UpdateState state) {
  model_.SetUpdate(std::move(state));
}

void Updater::Start() {
  if (copy_.Packaged) {
    Publish(StateOf(UpdateKind::Store));
    return;
  }
  if (!copy_.Installed) {
    Publish(StateOf(UpdateKind::Manual));
    return;
  }
  timer_->Start();
  if (test_) Tasks::Forget(Check(false));
  cleaningUp_ = true;
  Tasks::Forget(RemoveOldBuilds());
}

void Updater::Tick() {
  if (model_.Update().Kind == UpdateKind::Ready) {
    if (UpdateTiming::QuietMoment(model_.WindowVisible(), SinceInput(), false)) Restart("quiet moment");
    return;
  }
  if (!lastCheck_ || Now() - *lastCheck_ >= CheckEvery) Tasks::Forget(Check(false));
}

QCoro::Task<std::string> Updater::FetchFeed() {
  HttpRequestMessage request;
  request.Method = "GET";
  request.Uri = feed_;
  request.BodyMode = HttpBodyMode::Text;
  request.Inactivity = seams_.Inactivity.value_or(Inactivity);
  // Download hosts hand packages on to where they are kept; never from https to http.
  request.FollowRedirects = true;
  // Each task is made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
  auto sending = http_.SendAsync(std::move(request));
  const auto response = co_await std::move(sending);
  if (!response.Error.empty() || response.TimedOut)
    throw HttpRequestError(response.TimedOut ? "the update feed didn't come in time" : response.Error);
  if (response.StatusCode < 200 || response.StatusCode > 299)
    throw HttpRequestError("the update feed's answer was " + std::to_string(response.StatusCode));
  co_return response.Body;
}

QCoro::Task<void> Updater::Check(bool asked) {
  if (busy_ || !copy_.Installed) co_return;
  const auto alive = lifetime_.Watch();
  busy_ = true;
  lastCheck_ = Now();
  const UpdateState previous = model_.Update();
  if (asked) Publish(StateOf(UpdateKind::Checking));

  std::exception_ptr failure;
  try {
    auto fetching = FetchFeed();
    const auto text = co_await std::move(fetching);
    if (!alive) co_return;
    const auto feed = UpdateFeed::Parse(text, test_ || seams_.LocalPackages);
    if (!feed.SignedBy(key_)) throw InvalidDataError("the update's feed isn't signed by Mossquill");
    if (BuildNumber(copy_.Build) >= feed.Build && !test_) {
      auto upToDate = StateOf(UpdateKind::UpToDate);
      upToDate.Checked = LocalTime(Now());
      Publish(std::move(upToDate));
      if (asked) Reporter::Shared().Step("update checked", {{"result", "up to date"}});
      busy_ = false;
      co_return;
    }
    const auto folder = Root() / AppFolders::Name(feed.Build);
    // The running build is never replaced or removed from under itself.
    if (SamePlace(folder, copy_.Program.parent_path()))
      throw InvalidOperationError("the offered build " + std::to_string(feed.Build) + " is the one running");
    if (fs::is_regular_file(folder / AppFolders::CompleteFile)) {
      Ready(feed);
    } else {
      Reporter::Shared().Step("update found",
                              {{"build", feed.Build}, {"from", copy_.Build}, {"asked", asked}});
      auto downloading = Download(feed);
      co_await std::move(downloading);
      if (!alive) co_return;
      Ready(feed);
      Reporter::Shared().Step("update downloaded", {{"build", feed.Build}});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) Failed(failure, asked, previous);
  busy_ = false;
}

void Updater::Failed(std::exception_ptr error, bool asked, const UpdateState& previous) {
  bool bad = false;
  try {
    std::rethrow_exception(error);
  } catch (const InvalidDataError&) {
    bad = true;
  } catch (...) {
  }
  const auto feed = Uri::TryParse(feed_);
  const ReportProps props{{"feed", feed ? feed->Host : std::string()}};
  if (bad) {
    Reporter::Shared().Error("update failed", error, props);
  } else {
    Reporter::Shared().Warn("update check failed", error, props);
  }
  if (!bad && !asked) {
    Publish(previous);
  } else {
    auto failed = StateOf(UpdateKind::Failed);
    failed.Message = bad ? BadUpdateText : ReachText;
    Publish(std::move(failed));
  }
}

void Updater::Ready(const UpdateFeed& feed) {
  Publish(StateOf(UpdateKind::Ready, VersionText(feed)));
  if (test_) Restart("test");
}

void Updater::Restart(std::string_view source) {
  if (model_.Update().Kind != UpdateKind::Ready) return;
  try {
    std::vector<std::string> arguments{"--after", std::to_string(Process::CurrentId())};
    if (!model_.WindowVisible()) arguments.emplace_back("--background");
    Process::Start(copy_.LaunchPath, arguments);
    Reporter::Shared().Step("update installing", {{"source", std::string(source)},
                                                  {"version", model_.Update().Version.value_or("")}});
    if (QuitAction) QuitAction();
  } catch (...) {
    Reporter::Shared().Error("update restart failed", std::current_exception());
    auto failed = StateOf(UpdateKind::Failed);
    failed.Message = RestartText;
    Publish(std::move(failed));
  }
}

QCoro::Task<void> Updater::RemoveOldBuilds() {
  const auto alive = lifetime_.Watch();
  auto waiting =
      Delay(test_ ? std::chrono::milliseconds(TestCleanUpDelay) : std::chrono::milliseconds(CleanUpDelay));
  co_await std::move(waiting);
  if (!alive) co_return;
  const auto root = Root();
  const auto current = copy_.Program.parent_path().filename().string();
  std::exception_ptr failure;
  try {
    auto removing = Tasks::RunOnWorker([root, current] { BuildFolders::RemoveOld(root, current); });
    co_await std::move(removing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  cleaningUp_ = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace Mossquill
