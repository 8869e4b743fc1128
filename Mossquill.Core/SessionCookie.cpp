#include "SessionCookie.h"

#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::string_view Suffix = "session_token";

}  // namespace

std::optional<std::string> SessionCookie::From(std::optional<std::string_view> cookieHeader) {
  if (!cookieHeader || cookieHeader->empty()) return std::nullopt;
  std::string_view rest = *cookieHeader;
  while (true) {
    const std::size_t end = rest.find(';');
    const std::string_view piece = Text::Trim(rest.substr(0, end));
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals != 0) {
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = piece.substr(equals + 1);
      // The suffix alone is 13 units long, so ending with it already meets the minimum name length.
      if (Text::EndsWith(name, Suffix) && !value.empty()) return std::string(value);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace Mossquill::Core
