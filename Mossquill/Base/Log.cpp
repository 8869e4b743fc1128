#include "Base/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "Base/Config.h"
#include "Platform/FileDescriptor.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

constexpr auto PruneAge = std::chrono::hours(24 * 5);

struct LogState {
  std::mutex Lock;
  bool Pruned = false;
  std::optional<fs::path> Folder;  // set by tests; otherwise the data folder's "logs"
  Log::Clock Now;
};

LogState& State() {
  static LogState state;
  return state;
}

struct LocalTime {
  std::tm Parts{};
  int Milliseconds = 0;
};

LocalTime ToLocal(SystemClock::time_point now) {
  LocalTime local;
  const auto sinceEpoch = now.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  local.Milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
  const std::time_t time = static_cast<std::time_t>(seconds.count());
  localtime_r(&time, &local.Parts);
  return local;
}

bool IsLogFileName(const std::string& name) {
  static constexpr std::string_view prefix = "Mossquill-";
  static constexpr std::string_view suffix = ".log";
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Append(const fs::path& file, const std::string& bytes) {
  const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // A line the system refuses is lost: logging never fails its caller.
  if (fd.Get() < 0) return;
  (void)WriteAll(fd.Get(), bytes);
}

// `current` is the file just written to, young whatever clock the times come from.
void Prune(const fs::path& folder, const std::string& current, SystemClock::time_point now) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  const auto limit = now - PruneAge;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!IsLogFileName(name) || name == current) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (written < limit) ::unlink(entry.path().c_str());
  }
}

}  // namespace

std::string Log::Line(SystemClock::time_point now, std::string_view level, std::string_view text) {
  const LocalTime local = ToLocal(now);
  const long offset = local.Parts.tm_gmtoff;
  const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld:%02ld",
                local.Parts.tm_year + 1900, local.Parts.tm_mon + 1, local.Parts.tm_mday, local.Parts.tm_hour,
                local.Parts.tm_min, local.Parts.tm_sec, local.Milliseconds, offset < 0 ? '-' : '+',
                offsetMinutes / 60, offsetMinutes % 60);
  std::string line(stamp);
  line += ' ';
  line += level;
  line += ' ';
  line += text;
  return line;
}

std::string Log::FileName(SystemClock::time_point now) {
  const LocalTime local = ToLocal(now);
  char name[64];
  std::snprintf(name, sizeof name, "Mossquill-%04d%02d%02d.log", local.Parts.tm_year + 1900,
                local.Parts.tm_mon + 1, local.Parts.tm_mday);
  return name;
}

void Log::Write(std::string_view level, std::string_view text) {
  try {
    LogState& state = State();
    std::optional<fs::path> folder;
    Clock clock;
    {
      std::lock_guard lock(state.Lock);
      folder = state.Folder;
      clock = state.Now;
    }
    const auto now = [&clock] { return clock ? clock() : SystemClock::now(); };
    // Resolved before the lock: the log calls nothing while it holds it.
    if (!folder) folder = Config::Folder() / "logs";
    std::string bytes = Line(now(), level, text);
    bytes += "\r\n";

    std::lock_guard lock(state.Lock);
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return;
    const auto today = now();
    const std::string file = FileName(today);
    Append(*folder / file, bytes);
    if (!state.Pruned) {
      state.Pruned = true;
      Prune(*folder, file, today);
    }
  } catch (...) {
    // A log line is never worth a failure of its caller.
  }
}

void Log::UseFolder(fs::path folder) {
  LogState& state = State();
  std::lock_guard lock(state.Lock);
  state.Folder = folder.empty() ? std::nullopt : std::optional<fs::path>(std::move(folder));
  state.Pruned = false;
}

void Log::UseClock(Clock clock) {
  LogState& state = State();
  std::lock_guard lock(state.Lock);
  state.Now = std::move(clock);
}

}  // namespace Mossquill
