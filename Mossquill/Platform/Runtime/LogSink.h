#pragma once

#include <functional>
#include <string_view>

namespace Mossquill {

// Where the platform layer's own log lines go. The entry hands it the program's log; until then, and when
// the writer is cleared, lines go to standard error. Any thread; a writer that fails loses only its line.
class LogSink {
 public:
  using Writer = std::function<void(std::string_view level, std::string_view text)>;

  static void Set(Writer writer);

  static void Write(std::string_view level, std::string_view text) noexcept;
  static void Info(std::string_view text) noexcept { Write("info", text); }
  static void Warn(std::string_view text) noexcept { Write("warn", text); }
  static void Error(std::string_view text) noexcept { Write("error", text); }
};

}  // namespace Mossquill
