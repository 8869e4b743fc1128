#pragma once

#include <string>

namespace Mossquill::Core {

// The program's facts that every report upload carries.
struct AppFacts {
  std::string Version;  // "1.0"
  std::string Build;    // "28"
  std::string Os;       // "10.0.19045"

  bool operator==(const AppFacts&) const = default;
  std::string ToString() const {
    return "AppFacts { Version = " + Version + ", Build = " + Build + ", Os = " + Os + " }";
  }
};

}  // namespace Mossquill::Core
