#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Mossquill {

// What the command line asks of this start.
struct LaunchOptions {
  bool Background = false;                 // start without showing the panel
  std::optional<std::string> CheckFolder;  // present: a self-check run writing to that folder
  std::vector<std::string> Args;           // the raw arguments, without the program path

  static LaunchOptions Parse(const std::vector<std::string>& args);

  bool operator==(const LaunchOptions&) const = default;
  // The arguments may hold a sign-in link, so only their number is shown.
  std::string ToString() const;
};

}  // namespace Mossquill
