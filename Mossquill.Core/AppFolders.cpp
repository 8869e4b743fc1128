#include "AppFolders.h"

#include <charconv>
#include <limits>

namespace Mossquill::Core::AppFolders {

std::string Name(std::int32_t build) {
  return std::string(Prefix) + std::to_string(build);
}

std::optional<std::int32_t> BuildOf(std::string_view name) {
  if (!name.starts_with(Prefix)) return std::nullopt;
  const auto digits = name.substr(Prefix.size());
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t build = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return build;
}

std::vector<std::string> ToRemove(const std::vector<std::string>& names, std::string_view current) {
  const auto limit = BuildOf(current).value_or(std::numeric_limits<std::int32_t>::max());
  std::vector<std::string> result;
  for (const auto& name : names) {
    const auto build = BuildOf(name);
    if (build && *build < limit) result.push_back(name);
  }
  return result;
}

}  // namespace Mossquill::Core::AppFolders
