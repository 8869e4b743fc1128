#include "UserAgent.h"

#include <algorithm>
#include <string_view>

namespace Mossquill::Core {

namespace {

std::string_view Major(const std::optional<std::string>& runtimeVersion) {
  if (!runtimeVersion) return UserAgent::FallbackMajor;
  const std::string_view version = *runtimeVersion;
  const std::string_view first = version.substr(0, version.find_first_of(". "));
  const bool digits =
      !first.empty() && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? first : UserAgent::FallbackMajor;
}

}  // namespace

std::string UserAgent::For(const std::optional<std::string>& runtimeVersion,
                           const std::optional<std::string>& programVersion) {
  const std::string major(Major(runtimeVersion));
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + major +
         ".0.0.0 Safari/537.36 Edg/" + major + ".0.0.0 MossquillWindows/" + programVersion.value_or("");
}

}  // namespace Mossquill::Core
