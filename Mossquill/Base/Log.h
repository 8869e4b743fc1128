#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Mossquill {

// The process-wide daily log. Any thread; failures to write are swallowed. A flood of lines (a peer sending
// junk, a loop gone wrong) cannot fill the disk: lines of one kind are limited per second and a day's file
// stops growing at a bound, and what was left out is counted in a line of its own.
class Log {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A day's file grows no further than this. Later lines of the day are dropped; one line says how many, at
  // the latest when the day changes or the process ends.
  static constexpr std::uint64_t DayFileLimit = 10 * 1024 * 1024;
  // Lines of one kind (the same level and the same first KindLength bytes of text) beyond this many in one
  // second are left out; one line of that level says how many, with the first line after that second or at
  // the latest when the process ends.
  static constexpr int RepeatLimit = 20;
  static constexpr std::size_t KindLength = 32;

  struct Limits {
    std::uint64_t DayFile = DayFileLimit;
    int Repeats = RepeatLimit;

    bool operator==(const Limits&) const = default;
    std::string ToString() const;
  };

  static void Write(std::string_view level, std::string_view text);
  static void Info(std::string_view text) { Write("info", text); }
  static void Warn(std::string_view text) { Write("warn", text); }
  static void Error(std::string_view text) { Write("error", text); }

  // The line as written, without its CR LF: local time with offset, level, text.
  static std::string Line(std::chrono::system_clock::time_point now, std::string_view level,
                          std::string_view text);
  // "Mossquill-yyyyMMdd.log" of the local date.
  static std::string FileName(std::chrono::system_clock::time_point now);

  // Writes the counts of lines left out or dropped that are not written yet; also done when the process
  // ends.
  static void Flush();

  // Seams for tests: another folder (empty: the data folder's "logs"), with a new first write so pruning
  // runs again as in a new process; another clock (empty: the system's), other limits. Local time follows TZ.
  static void UseFolder(std::filesystem::path folder);
  static void UseClock(Clock clock);
  static void UseLimits(Limits limits);
};

}  // namespace Mossquill
