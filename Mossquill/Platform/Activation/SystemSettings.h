#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill {

// The system's settings pages behind "ms-settings:" addresses. The notifications, taskbar and start-up
// programs pages have desktop counterparts: the first known settings program found on the search path, run
// with an argument list (never through a shell). Every other page, or no such program, opens nothing. Any
// thread.
class SystemSettings {
 public:
  // The program and arguments that would open the page; nothing when none applies.
  static std::optional<std::vector<std::string>> CommandFor(std::string_view uri);
  // Starts that command; false when there is none or it did not start.
  static bool Open(std::string_view uri);

  // Test seam: look for the settings programs in these folders only (empty: the PATH again).
  static void UseSearchPath(std::vector<std::filesystem::path> folders);
};

}  // namespace Mossquill
