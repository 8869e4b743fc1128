#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include "Base/AppState.h"
#include "Platform/Files/ZipFile.h"
#include "Platform/Network/HttpClient.h"
#include "Platform/Runtime/Lifetime.h"
#include "UpdateFeed.h"

namespace Mossquill {

class AppModel;
class DispatcherQueue;
class DispatcherQueueTimer;

// Keeps an installed copy up to date: checks the signed feed a minute after start and then every six hours,
// downloads a newer build into the install layout while publishing its progress in AppModel::Update,
// verifies and unpacks it into its build folder, and restarts into it through the launcher at a quiet
// moment or when asked. Packaged copies and copies started from anywhere else only publish Store or Manual.
// UI thread; the unpacking and the removal of old builds run on workers and touch only files. Failures are
// reported and published, never raised.
class Updater {
 public:
  static constexpr std::chrono::seconds TickInterval{60};
  static constexpr std::chrono::hours CheckEvery{6};
  static constexpr std::size_t ReadSize = 64 * 1024;
  // No byte of the feed or the package for this long fails the exchange as a network failure.
  static constexpr std::chrono::seconds Inactivity{600};
  static constexpr std::chrono::seconds CleanUpDelay{30};
  static constexpr std::chrono::seconds TestCleanUpDelay{5};

  static constexpr const char* BadUpdateText =
      "The update didn’t check out, so it wasn’t used. Mossquill tries again later.";
  static constexpr const char* ReachText =
      "Mossquill couldn’t reach its update server. Check your connection and try again.";
  static constexpr const char* RestartText =
      "Mossquill couldn’t restart. Quit it and open it again to update.";

  // Where this copy runs and what it is; the configuration's unless a test gives its own.
  struct Copy {
    bool Packaged = false;
    bool Installed = false;
    std::filesystem::path LaunchPath;  // the launcher in the install root of an installed copy
    std::filesystem::path Program;     // the running executable
    std::string Build;                 // "28"

    static Copy FromConfig();
    bool operator==(const Copy&) const = default;
    std::string ToString() const;
  };

  // What tests replace.
  struct Seams {
    std::optional<Updater::Copy> Facts;
    std::function<std::chrono::system_clock::time_point()> Now;  // null: the system clock
    // A feed address and key in any mode, and packages over http from 127.0.0.1 outside update-test mode
    // too, for a local feed.
    std::optional<std::string> Feed;
    std::optional<std::string> Key;
    bool LocalPackages = false;
    std::optional<std::chrono::milliseconds> Inactivity;
    ZipFile::Limits Unpacking;
  };

  // In update-test mode the feed address and key come from `feed` and `key` when they are usable.
  Updater(AppModel& model, DispatcherQueue& queue, bool testMode, std::optional<std::string> feed,
          std::optional<std::string> key, Seams seams);
  Updater(AppModel& model, DispatcherQueue& queue, bool testMode, std::optional<std::string> feed = {},
          std::optional<std::string> key = {})
      : Updater(model, queue, testMode, std::move(feed), std::move(key), Seams()) {}
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void Start();
  // A check of the feed, and the download of a newer build; `asked` when the user asked for it.
  QCoro::Task<void> Check(bool asked);
  // Starts the launcher and quits, when a new build is ready; `source` says why.
  void Restart(std::string_view source);
  std::function<void()> QuitAction;

  // The install root: the launcher's folder.
  std::filesystem::path Root() const;
  bool Busy() const { return busy_; }
  // The removal of old builds that Start began, for tests to await.
  bool CleaningUp() const { return cleaningUp_; }

 private:
  void Tick();
  void Ready(const Core::UpdateFeed& feed);
  QCoro::Task<void> Download(Core::UpdateFeed feed);
  QCoro::Task<void> Fetch(const Core::UpdateFeed& feed, std::filesystem::path package);
  QCoro::Task<std::string> FetchFeed();
  QCoro::Task<void> RemoveOldBuilds();
  std::chrono::milliseconds SinceInput() const;
  std::chrono::system_clock::time_point Now() const;
  void Publish(UpdateState state);
  static UpdateState StateOf(UpdateKind kind, std::optional<std::string> version = std::nullopt);
  void Failed(std::exception_ptr error, bool asked, const UpdateState& previous);

  AppModel& model_;
  DispatcherQueue& queue_;
  bool test_;
  Copy copy_;
  Seams seams_;
  std::string feed_;
  std::string key_;
  std::unique_ptr<DispatcherQueueTimer> timer_;
  bool busy_ = false;
  bool cleaningUp_ = false;
  // Nothing until the first check, which the first tick therefore runs.
  std::optional<std::chrono::system_clock::time_point> lastCheck_;
  // One client for the feed and the packages.
  HttpClient http_;
  Lifetime lifetime_;
};

}  // namespace Mossquill
