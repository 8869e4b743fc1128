#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Mossquill {

// The process-wide daily log. Any thread; failures to write are swallowed.
class Log {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static void Write(std::string_view level, std::string_view text);
  static void Info(std::string_view text) { Write("info", text); }
  static void Warn(std::string_view text) { Write("warn", text); }
  static void Error(std::string_view text) { Write("error", text); }

  // The line as written, without its CR LF: local time with offset, level, text.
  static std::string Line(std::chrono::system_clock::time_point now, std::string_view level,
                          std::string_view text);
  // "Mossquill-yyyyMMdd.log" of the local date.
  static std::string FileName(std::chrono::system_clock::time_point now);

  // Seams for tests: another folder (empty: the data folder's "logs"), with a new first write so pruning
  // runs again as in a new process; another clock (empty: the system's). Local time follows TZ.
  static void UseFolder(std::filesystem::path folder);
  static void UseClock(Clock clock);
};

}  // namespace Mossquill
