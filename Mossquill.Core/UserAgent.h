#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// The user-agent text the web view presents: a current Edge on Windows, plus the program's own product token.
class UserAgent {
 public:
  static constexpr std::string_view FallbackMajor = "140";

  static std::string For(const std::optional<std::string>& runtimeVersion,
                         const std::optional<std::string>& programVersion);
};

}  // namespace Mossquill::Core
