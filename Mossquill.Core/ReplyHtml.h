#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// Turns a reply typed into a notification into the body of a mail draft.
class ReplyHtml {
 public:
  ReplyHtml() = delete;

  // One paragraph per line of the escaped text (an empty line as a line break), then the draft's own markup.
  static std::string Compose(std::string_view text, std::optional<std::string_view> draft);
};

}  // namespace Mossquill::Core
