#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// One failure that nobody handled: an error escaping a UI event handler, a background task that failed
// without an observer, or a crash.
struct Fault {
  std::string Name;                  // "unexpected error" or "crashed"
  std::exception_ptr Error;          // null when there is no thrown object (a fatal signal)
  std::optional<std::string> Where;  // "ui" or "task"
  std::optional<bool> Terminating;   // set for crashes
  std::string Signal;                // "SIGSEGV" and so on, for a fatal signal

  bool operator==(const Fault&) const = default;
  std::string ToString() const;
};

// The single route every error hook takes. Until the report sender exists the recorder writes a log line and
// saving the report queue does nothing; the report sender replaces both.
class Faults {
 public:
  using Recorder = std::function<void(const Fault&)>;
  using Saver = std::function<void()>;

  static void Record(const Fault& fault) noexcept;
  static void SaveReports() noexcept;

  // An error escaped a UI event handler; the program goes on.
  static void UnhandledUiError(std::exception_ptr error) noexcept;
  // A background task failed and nobody looked at its error.
  static void UnobservedTaskError(std::exception_ptr error) noexcept;
  // The process is ending: an uncaught error on any thread, or a fatal signal (then error is null).
  static void Crashed(std::exception_ptr error, std::string_view signal = {}) noexcept;

  // Null restores the log-line recorder and the no-op saver.
  static void SetRecorder(Recorder recorder);
  static void SetSaver(Saver saver);

  // "Kind: message", each nested cause after " ---> ".
  static std::string FullText(std::exception_ptr error);
};

}  // namespace Mossquill
