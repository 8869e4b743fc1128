// The stored shortcut comes from a file the user may edit: reading it never fails, and whatever it accepts
// writes back to a text that reads as the same shortcut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Shortcut.h"

using Mossquill::Core::Shortcut;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto shortcut = Shortcut::FromStorage(text);
  if (!shortcut) return 0;
  const auto stored = Shortcut::ToStorage(*shortcut);
  if (Shortcut::FromStorage(stored) != shortcut ||
      Shortcut::ToStorage(*Shortcut::FromStorage(stored)) != stored) {
    std::abort();
  }
  const auto parts = Shortcut::Parts(*shortcut);
  if (parts.empty() || parts.back().empty()) std::abort();
  const Shortcut::TypedText typed = [&](std::int32_t) { return std::optional<std::string>(text); };
  (void)Shortcut::Problem(*shortcut, typed);
  (void)Shortcut::KnownClash(*shortcut);
  return 0;
}
