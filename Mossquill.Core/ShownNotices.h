#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill::Core {

// The ids of the notices already shown, oldest first, so that a notice that arrives twice (live and again
// in a catch-up) shows once. Kept as text in the settings by its owner.
class ShownNotices {
 public:
  static constexpr std::size_t Capacity = 300;

  // A memory from its stored text; absent, empty, broken or foreign text gives an empty memory.
  static ShownNotices Load(std::optional<std::string_view> text);

  // Remembers the id and tells whether it was new; the oldest ids go beyond the capacity.
  bool FirstTime(std::string_view id);
  // The stored text: a compact JSON array of the ids, oldest first.
  std::string Save() const;

  const std::vector<std::string>& Ids() const noexcept { return ids_; }

 private:
  ShownNotices() = default;
  std::vector<std::string> ids_;
};

}  // namespace Mossquill::Core
