/*
 * Records diagnostics as log lines and report events, delivered either as lines appended to a file
 * or through a saved queue uploaded in batches. Add queues an event and rewrites the queue file
 * under lock_, then Schedule arms one timer that posts OnDue to the worker. UploadLoop takes a
 * batch under the lock, fetches the cookie on the UI thread, posts it and removes the batch once
 * answered; failures go to Failed for a delayed retry. sending_ keeps one loop running, and
 * stopping_, set when the worker stops, ends it.
 */
#include "Base/Reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/ReporterHttpError.h"
#include "Base/ReporterTimers.h"
#include "Base/ReporterUpload.h"
#include "Base/ReporterWorker.h"
#include "Errors.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Network/NetworkAvailability.h"
#include "Platform/Runtime/Faults.h"
#include "Retry.h"
#include "Service.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;

// Stripped from the front of a queue file read back, so a file saved with a byte order mark still
// loads.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void ThrowErrno() {
  throw std::system_error(errno, std::generic_category());
}

// Absent when the file does not exist; raises on any other failure.
std::optional<std::string> ReadIfThere(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // A missing queue file is an ordinary first run; any other open failure is raised with errno's
    // reason.
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno();
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno();
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (std::string_view(text).substr(0, ByteOrderMark.size()) == ByteOrderMark)
    text.erase(0, ByteOrderMark.size());
  return text;
}

// No flush to the disk: the queue is rewritten after every event, often on the UI thread, and a lost queue
// costs only diagnostics.
void WriteReplacing(const fs::path& path, std::string_view bytes) {
  // queueFile_ stays empty when the constructor could not resolve the data folder; the save then
  // fails with a plain reason that SaveLocked logs.
  if (path.empty()) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  try {
    AtomicFile::Write(path, bytes, {.Subject = "reports", .Sync = false});
  } catch (const fs::filesystem_error& error) {
    // The log line names only the system's reason.
    throw std::system_error(error.code());
  }
}

// Each failing step, whether opening, writing or closing, raises with errno's reason; the close is
// done here so that its failure is seen.
void Append(const std::string& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (file.Get() < 0) ThrowErrno();
  if (!WriteAll(file.Get(), bytes)) ThrowErrno();
  if (::close(file.Release()) != 0) ThrowErrno();
}

std::string MessageOf(std::exception_ptr error) {
  return Core::Describe(error).Message;
}

// Pairs as key=value, space separated, in the props' order: {scheme: https, why: Download} gives
// "scheme=https why=Download".
std::string PropertyText(const Core::ReportProps& props) {
  std::string text;
  for (const auto& [key, value] : props) {
    if (!text.empty()) text += ' ';
    text += key;
    text += '=';
    text += value.ToString();
  }
  return text;
}

// Failures on the way to the service, which only a network can mend.
bool IsSendFailure(std::exception_ptr error) {
  // HTTP failures are tested before system errors; anything else counts as a defect, which Failed
  // logs as an error.
  try {
    std::rethrow_exception(error);
  } catch (const ReporterHttpError&) {
    return true;
  } catch (const std::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Reporter::CookieSlot& Reporter::CookieSlot::operator=(CookieFunction source) {
  // The function is swapped under the slot's mutex; Get hands back a copy, so the caller runs it
  // without the lock held.
  std::lock_guard lock(lock_);
  source_ = std::move(source);
  return *this;
}

Reporter::CookieFunction Reporter::CookieSlot::Get() const {
  std::lock_guard lock(lock_);
  return source_;
}

namespace {

// Read only by the first call of Shared; a change made after that does not reach the shared
// reporter.
std::optional<fs::path>& SharedLineFile() {
  static std::optional<fs::path> file;
  return file;
}

}  // namespace

void Reporter::UseLineFile(std::optional<fs::path> file) {
  SharedLineFile() = std::move(file);
}

Reporter& Reporter::Shared() {
  // Never destroyed: hooks may record while the process ends. Its worker ends when the application quits.
  static Reporter* shared = new Reporter({}, nullptr, SharedLineFile());
  return *shared;
}

Reporter::Reporter(fs::path folder, std::shared_ptr<ReporterTimers> timers, std::optional<fs::path> lineFile)
    : worker_(ReporterWorker::Make()) {
  timers_ = timers ? std::move(timers) : ReporterTimers::OnWorker(worker_);
  if (lineFile && !lineFile->empty()) lineFile_ = lineFile->string();

  std::optional<std::string> text;
  // If resolving the folder or reading fails, the warning is logged and the queue loads from no
  // text.
  try {
    queueFile_ = (folder.empty() ? Config::Folder() : folder) / "reports.json";
    text = ReadIfThere(queueFile_);
  } catch (...) {
    Log::Warn("reports unreadable: " + MessageOf(std::current_exception()));
  }
  // In line-file mode the queue stays empty, so no saved events are scheduled or sent.
  if (!lineFile_) queue_ = Core::ReportQueue::Load(text);

  // From here on, the loop stops at its next check of stopping_, and any upload in flight is
  // aborted.
  worker_->OnStop([this] {
    stopping_ = true;
    if (upload_) upload_->Abort();
    upload_.reset();
  });
  networkListener_ = NetworkAvailability::Subscribe([this](bool available) {
    if (available) Schedule(NetworkDelay);
  });

  // Events saved by an earlier run are sent after StartDelay even if nothing new is recorded.
  bool waiting = false;
  {
    std::lock_guard lock(lock_);
    waiting = !queue_.Events().empty();
  }
  if (waiting) Schedule(StartDelay);
}

Reporter::~Reporter() {
  // The listener goes first so that no network notice reaches Schedule while the worker stops.
  NetworkAvailability::Unsubscribe(networkListener_);
  worker_->Stop();
}

void Reporter::Step(std::string_view name, Core::ReportProps props) {
  Record(Core::ReportLevel::Step, name, nullptr, props);
}

void Reporter::Warn(std::string_view name, std::exception_ptr error, Core::ReportProps props) {
  Record(Core::ReportLevel::Warn, name, std::move(error), props);
}

void Reporter::Error(std::string_view name, std::exception_ptr error, Core::ReportProps props) {
  Record(Core::ReportLevel::Error, name, std::move(error), props);
}

void Reporter::SaveNow() {
  if (lineFile_) return;
  std::lock_guard lock(lock_);
  SaveLocked();
}

Core::AppFacts Reporter::Facts() const {
  return Core::AppFacts{Config::Version(), Config::Build(), Config::WindowsVersion()};
}

void Reporter::WaitForWorker() {
  worker_->WaitIdle();
}

void Reporter::Record(Core::ReportLevel level, std::string_view name, std::exception_ptr error,
                      const Core::ReportProps& props) {
  try {
    // The log line carries the properties as given, before the event's limits; it is written before the
    // reporter's lock is taken.
    const std::string text = PropertyText(props);
    switch (level) {
      case Core::ReportLevel::Step:
        Log::Info("step " + std::string(name) + " " + text);
        break;
      case Core::ReportLevel::Warn:
        Log::Warn(std::string(name) + " " + text + " " + (error ? Faults::FullText(error) : std::string()));
        break;
      case Core::ReportLevel::Error:
        Log::Error(std::string(name) + " " + text + " " + (error ? Faults::FullText(error) : std::string()));
        break;
    }
    Add(Core::ReportEvent::Make(level, name, props, error));
  } catch (...) {
    // Recording must never fail its caller.
  }
}

void Reporter::Add(Core::ReportEvent event) {
  if (lineFile_) return AppendLine(std::move(event));
  const auto delay = event.Level == Core::ReportLevel::Step ? StepDelay : WarnDelay;
  {
    std::lock_guard lock(lock_);
    queue_.Add(std::move(event));
    SaveLocked();
  }
  Schedule(delay);
}

void Reporter::AppendLine(Core::ReportEvent event) {
  std::string line;
  std::exception_ptr failure;
  try {
    // Read before the lock: the install id's first read goes to the settings store.
    const Core::AppFacts facts = Facts();
    const std::string install = Config::Install();
    Core::ReportQueue one;
    one.Add(std::move(event));
    line = one.Body(facts, install) + "\r\n";
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard lock(lock_);
  try {
    // A failure in building the line is raised here, under the lock, so it is logged in the same
    // warning format as a failed write.
    if (failure) std::rethrow_exception(failure);
    Append(*lineFile_, line);
  } catch (...) {
    Log::Warn("report not written to " + *lineFile_ + ": " + MessageOf(std::current_exception()));
  }
}

void Reporter::SaveLocked() {
  // The caller holds lock_; a failed save is only logged, and the events stay in memory for
  // upload.
  try {
    WriteReplacing(queueFile_, queue_.Save());
  } catch (...) {
    Log::Warn("reports not saved: " + MessageOf(std::current_exception()));
  }
}

void Reporter::Schedule(std::chrono::milliseconds delay) {
  if (lineFile_ || !worker_->CanRun()) return;
  {
    std::lock_guard lock(lock_);
    // Only one timer is pending at a time, and a shorter delay does not shorten it: a step arms 10
    // s, and a warning recorded 1 s later still waits the remaining 9 s.
    if (scheduled_) return;
    scheduled_ = true;
  }
  // The worker outlives no reporter: once it has stopped nothing reaches `this` any more.
  timers_->Start(ReporterTimers::Kind::Send, delay, [worker = std::weak_ptr(worker_), this] {
    if (auto alive = worker.lock()) alive->Post([this] { OnDue(); });
  });
}

void Reporter::OnDue() {
  {
    std::lock_guard lock(lock_);
    scheduled_ = false;
  }
  if (stopping_) return;
  auto loop = UploadLoop();
  (void)loop;
}

QCoro::Task<void> Reporter::UploadLoop() {
  // One loop at a time; the running one also sends what was added meanwhile.
  if (sending_.exchange(1) == 1) co_return;
  std::exception_ptr failure;
  try {
    for (;;) {
      const Core::AppFacts facts = Facts();
      const std::string install = Config::Install();
      std::string body;
      std::size_t count = 0;
      {
        std::lock_guard lock(lock_);
        if (queue_.Events().empty()) break;
        // count is what Sent removes after the answer: with 120 events and a BatchSize of 50 it is
        // 50, and the loop goes round again for the rest.
        count = std::min(Core::ReportQueue::BatchSize, queue_.Events().size());
        body = queue_.Body(facts, install);
      }

      std::optional<std::string> cookie;
      // The cookie comes from the UI thread; stopping_ is checked after each wait, since the
      // worker may have stopped meanwhile.
      if (CookieFunction source = CookieSource.Get()) cookie = co_await worker_->CallOnUi(std::move(source));
      if (stopping_) break;
      if (!upload_) upload_ = std::make_unique<ReporterUpload>(worker_, timers_);
      const int status = co_await upload_->Post(std::move(body), std::move(cookie));
      if (stopping_) break;

      // Retry throws, which leads to a back-off; Refused drops the batch with a warning; any other
      // answer counts as delivered.
      const Core::ReportAnswer answer = Core::Service::JudgeReport(status);
      if (answer == Core::ReportAnswer::Retry) {
        throw ReporterHttpError("Mossquill answered " + std::to_string(status) + " to reports.", status);
      }
      if (answer == Core::ReportAnswer::Refused) {
        Log::Warn("reports refused (" + std::to_string(status) + "), " + std::to_string(count) + " dropped");
      }
      {
        std::lock_guard lock(lock_);
        // Only the events of this batch go, however many were added or pushed out meanwhile.
        queue_.Sent(count);
        SaveLocked();
      }
      failures_ = 0;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure while stopping is not rescheduled; sending_ is then cleared so that the next OnDue
  // can start a loop again.
  if (failure && !stopping_) Failed(failure);
  sending_.exchange(0);
}

void Reporter::Failed(std::exception_ptr error) {
  if (failures_ < std::numeric_limits<std::int32_t>::max()) ++failures_;
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(Core::Retry::Delay(failures_));
  // Send failures are warnings; anything else is logged as an error with its full text and
  // rescheduled whether or not there is a network.
  if (IsSendFailure(error)) {
    Log::Warn("reports not sent (try " + std::to_string(failures_) + "): " + MessageOf(error));
    // Without a network the next network notice or the next event sends again.
    if (NetworkAvailability::IsAvailable()) Schedule(delay);
  } else {
    Log::Error("reports failed unexpectedly: " + Faults::FullText(error));
    Schedule(delay);
  }
}

}  // namespace Mossquill
