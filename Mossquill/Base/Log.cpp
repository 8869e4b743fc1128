#include "Base/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "Base/Config.h"
#include "Platform/Files/FileDescriptor.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

constexpr auto PruneAge = std::chrono::hours(24 * 5);
// Kept free at the end of a full day's file for the lines that say how many were dropped.
constexpr std::uint64_t NoteRoom = 1024;
// Kinds counted in one second; lines of further kinds in that second are not limited (the day's bound
// still holds), so that a flood of different lines cannot grow the count without end.
constexpr std::size_t MaxKinds = 256;

// Lines of one kind in the current second.
struct Kind {
  std::string Level;
  std::string Start;
  int Written = 0;
  std::uint64_t LeftOut = 0;
};

struct LogState {
  std::mutex Lock;
  bool Pruned = false;
  std::optional<fs::path> Folder;  // set by tests; otherwise the data folder's "logs"
  Log::Clock Now;
  Log::Limits Limits;

  // The file last written to and the time of that line; what is noted about the file carries that time.
  fs::path Target;
  SystemClock::time_point LastTime;
  std::uint64_t Dropped = 0;  // lines the day's bound kept out of Target, not noted yet
  std::int64_t Second = 0;    // the clock's second that Kinds counts
  std::map<std::string, Kind, std::less<>> Kinds;
};

void FlushAtExit();

// Never destroyed: threads may still log while the process ends, and the last counts are written then.
LogState& State() {
  static LogState* state = [] {
    auto* made = new LogState;
    std::atexit(FlushAtExit);
    return made;
  }();
  return *state;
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

// False when the file would grow past the limit; the line is then not written. The size on disk counts, so
// the bound holds for all the processes that write the day's file.
bool Append(const fs::path& file, const std::string& bytes, std::uint64_t limit) {
  const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // A line the system refuses is lost: logging never fails its caller.
  if (fd.Get() < 0) return true;
  struct stat info {};
  if (::fstat(fd.Get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) + bytes.size() > limit)
    return false;
  (void)WriteAll(fd.Get(), bytes);
  return true;
}

std::uint64_t LineLimit(const Log::Limits& limits) {
  return limits.DayFile > NoteRoom ? limits.DayFile - NoteRoom : 0;
}

// Under the lock, as are all that follow.
void AppendLine(LogState& state, SystemClock::time_point time, std::string_view level,
                std::string_view text) {
  std::string bytes = Log::Line(time, level, text);
  bytes += "\r\n";
  if (!Append(state.Target, bytes, LineLimit(state.Limits))) ++state.Dropped;
}

// The counts of the second that is over, and a fresh count.
void NoteLeftOut(LogState& state) {
  for (const auto& [key, kind] : state.Kinds) {
    if (kind.LeftOut == 0) continue;
    AppendLine(state, state.LastTime, kind.Level,
               "log: lines like \"" + kind.Start + "\" left out: " + std::to_string(kind.LeftOut));
  }
  state.Kinds.clear();
}

void NoteDropped(LogState& state) {
  if (state.Dropped == 0) return;
  std::string bytes =
      Log::Line(state.LastTime, "warn",
                "log: lines dropped, the day's file reached " + std::to_string(state.Limits.DayFile) +
                    " bytes: " + std::to_string(state.Dropped));
  bytes += "\r\n";
  (void)Append(state.Target, bytes, state.Limits.DayFile);
  state.Dropped = 0;
}

void FlushLocked(LogState& state) {
  if (state.Target.empty()) return;
  NoteLeftOut(state);
  NoteDropped(state);
}

void FlushAtExit() {
  Log::Flush();
}

// The text's first bytes, not cutting a UTF-8 sequence in two.
std::string_view StartOf(std::string_view text) {
  if (text.size() <= Log::KindLength) return text;
  std::size_t cut = Log::KindLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// False for a line of a kind that had its share of the current second.
bool Admit(LogState& state, std::string_view level, std::string_view text) {
  const std::string_view start = StartOf(text);
  std::string key(level);
  key += ' ';
  key += start;
  auto found = state.Kinds.find(key);
  if (found == state.Kinds.end()) {
    if (state.Kinds.size() >= MaxKinds) return true;
    found = state.Kinds.emplace(std::move(key), Kind{std::string(level), std::string(start)}).first;
  }
  Kind& kind = found->second;
  if (kind.Written < state.Limits.Repeats) {
    ++kind.Written;
    return true;
  }
  ++kind.LeftOut;
  return false;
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
    const fs::path target = *folder / file;
    if (target != state.Target) {
      // What is still to be said about the last file goes into it.
      FlushLocked(state);
      state.Target = target;
    }
    const auto second = std::chrono::floor<std::chrono::seconds>(today).time_since_epoch().count();
    if (second != state.Second) {
      NoteLeftOut(state);
      state.Second = second;
    }
    state.LastTime = today;
    if (Admit(state, level, text) && !Append(target, bytes, LineLimit(state.Limits))) ++state.Dropped;
    if (!state.Pruned) {
      state.Pruned = true;
      Prune(*folder, file, today);
    }
  } catch (...) {
    // A log line is never worth a failure of its caller.
  }
}

void Log::Flush() {
  try {
    LogState& state = State();
    std::lock_guard lock(state.Lock);
    FlushLocked(state);
  } catch (...) {
    // As for any line: lost rather than failing the caller.
  }
}

void Log::UseFolder(fs::path folder) {
  LogState& state = State();
  std::lock_guard lock(state.Lock);
  // What the last folder's file is owed goes there, as at the end of a process.
  FlushLocked(state);
  state.Target.clear();
  state.Folder = folder.empty() ? std::nullopt : std::optional<fs::path>(std::move(folder));
  state.Pruned = false;
}

void Log::UseClock(Clock clock) {
  LogState& state = State();
  std::lock_guard lock(state.Lock);
  state.Now = std::move(clock);
}

void Log::UseLimits(Limits limits) {
  LogState& state = State();
  std::lock_guard lock(state.Lock);
  state.Limits = limits;
}

std::string Log::Limits::ToString() const {
  return "Log::Limits { DayFile = " + std::to_string(DayFile) + ", Repeats = " + std::to_string(Repeats) +
         " }";
}

}  // namespace Mossquill
