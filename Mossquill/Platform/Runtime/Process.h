#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Mossquill {

// Starting other programs directly, never through a shell, and this process's own id. Any thread.
class Process {
 public:
  // Starts the program with the arguments, detached from this process; raises std::system_error when it is
  // not there or may not be run, and std::runtime_error when it could not be started otherwise.
  static void Start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  // Starts the program (a path, or a name looked up on the search path) with the arguments and its input
  // from /dev/null, and waits up to `wait` for its end: its exit code (128 + the signal when a signal ended
  // it, -1 when its end could not be learnt), or nothing while it still runs; it then runs on and is reaped
  // when it ends. Raises std::system_error when it could not be started.
  static std::optional<int> StartAndWait(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds wait);
  static std::int64_t CurrentId();
};

}  // namespace Mossquill
