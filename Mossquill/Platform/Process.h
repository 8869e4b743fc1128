#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Mossquill {

// Starting other programs directly, never through a shell, and this process's own id. Any thread.
class Process {
 public:
  // Starts the program with the arguments, detached from this process; raises std::system_error when it is
  // not there or may not be run, and std::runtime_error when it could not be started otherwise.
  static void Start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  static std::int64_t CurrentId();
};

}  // namespace Mossquill
