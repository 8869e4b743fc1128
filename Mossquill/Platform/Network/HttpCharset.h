#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Mossquill {

// An HTTP body's text by the character set its Content-Type names. Known sets: the Unicode forms (UTF-8,
// UTF-16 and UTF-32 with their LE and BE variants), ISO-8859-1 (latin1) and windows-1252, under which
// US-ASCII is read as the web reads it. Any thread.
class HttpCharset {
 public:
  // The "charset" parameter of a Content-Type value, quotes taken off; nothing when there is none.
  static std::optional<std::string> Of(std::string_view contentType);
  // The body as UTF-8: decoded by the named set, UTF-8 when none is named; a byte-order mark at the start is
  // dropped and bytes the set cannot read become U+FFFD. Nothing when the set is not one of the known ones.
  static std::optional<std::string> Decode(std::string_view body, std::string_view contentType);
};

}  // namespace Mossquill
