#pragma once

#include <string_view>

namespace Mossquill {

// The process-wide daily log. Any thread; failures to write are swallowed.
class Log {
 public:
  static void Write(std::string_view level, std::string_view text);
  static void Info(std::string_view text) { Write("info", text); }
  static void Warn(std::string_view text) { Write("warn", text); }
  static void Error(std::string_view text) { Write("error", text); }
};

}  // namespace Mossquill
