#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include "AppFacts.h"
#include "ReportEvent.h"
#include "ReportProps.h"
#include "ReportQueue.h"

namespace Mossquill {

class ReporterTimers;
class ReporterUpload;
class ReporterWorker;

// The process-wide diagnostics recorder. Every call writes a log line and becomes a report event; the
// events are kept in "reports.json" in the data folder and sent to the service in batches by a worker
// thread. With MOSSQUILL_REPORTS set, each event is appended to that file as one line instead, and nothing
// is queued or sent. Any thread may call it; no error of the reporter reaches its callers.
class Reporter {
 public:
  using CookieFunction = std::function<QCoro::Task<std::optional<std::string>>()>;

  // The asynchronous source of the uploads' Cookie header; set and read from any thread.
  class CookieSlot {
   public:
    CookieSlot& operator=(CookieFunction source);
    CookieFunction Get() const;
    explicit operator bool() const { return static_cast<bool>(Get()); }

   private:
    mutable std::mutex lock_;
    CookieFunction source_;
  };

  static constexpr std::chrono::seconds StepDelay{10};
  static constexpr std::chrono::seconds WarnDelay{2};
  static constexpr std::chrono::seconds StartDelay{5};
  static constexpr std::chrono::seconds NetworkDelay{1};

  // The program's one reporter, created on first use.
  static Reporter& Shared();
  // Before the first use of the shared reporter: its reports go to this file as lines, one upload body each,
  // and are never sent (tests and the self-check).
  static void UseLineFile(std::optional<std::filesystem::path> file);

  // A reporter of its own, for tests: its queue file in `folder` (empty: the data folder), its delays on
  // `timers` (null: real timers on its worker thread) and its line file, if any.
  explicit Reporter(std::filesystem::path folder = {}, std::shared_ptr<ReporterTimers> timers = nullptr,
                    std::optional<std::filesystem::path> lineFile = std::nullopt);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Step(std::string_view name, Core::ReportProps props = {});
  void Warn(std::string_view name, std::exception_ptr error = nullptr, Core::ReportProps props = {});
  void Error(std::string_view name, std::exception_ptr error = nullptr, Core::ReportProps props = {});
  // Writes the queue file at once (not with the line file set: the file on disk keeps the events another
  // run queued).
  void SaveNow();
  Core::AppFacts Facts() const;

  CookieSlot CookieSource;

  // Test seam: returns once the worker has run what was handed to it before the call.
  void WaitForWorker();

 private:
  void Record(Core::ReportLevel level, std::string_view name, std::exception_ptr error,
              const Core::ReportProps& props);
  void Add(Core::ReportEvent event);
  void AppendLine(Core::ReportEvent event);
  void SaveLocked();
  void Schedule(std::chrono::milliseconds delay);

  // On the worker thread.
  void OnDue();
  QCoro::Task<void> UploadLoop();
  void Failed(std::exception_ptr error);

  mutable std::mutex lock_;  // queue_, the queue file, the line file, scheduled_
  std::filesystem::path queueFile_;
  std::optional<std::string> lineFile_;
  Core::ReportQueue queue_;
  bool scheduled_ = false;

  std::atomic<int> sending_{0};
  std::int32_t failures_ = 0;  // the running loop's only
  std::atomic<bool> stopping_{false};

  std::shared_ptr<ReporterWorker> worker_;
  std::shared_ptr<ReporterTimers> timers_;
  std::unique_ptr<ReporterUpload> upload_;  // made and used on the worker thread
  std::uint64_t networkListener_ = 0;
};

}  // namespace Mossquill
