#include "ReplyHtml.h"

#include "Text.h"

namespace Mossquill::Core {

namespace {

// The reply only ever lands in element content, where these four are all that can open markup or an entity.
// Invalid UTF-8 becomes U+FFFD so that no byte sequence can be read as markup by a lenient decoder.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = Utf8::Next(text, pos);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        Utf8::Append(out, c);
    }
  }
  return out;
}

void AppendParagraph(std::string& out, std::string_view line) {
  if (line.empty()) {
    out += "<p><br></p>";
  } else {
    out.append("<p>").append(line).append("</p>");
  }
}

}  // namespace

std::string ReplyHtml::Compose(std::string_view text, std::optional<std::string_view> draft) {
  std::string escaped = Escape(text);
  std::string html;
  html.reserve(escaped.size() + 16);
  std::string_view rest = escaped;
  for (;;) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      AppendParagraph(html, line);
      break;
    }
    // CR LF ends a line like LF; a lone CR stays in the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AppendParagraph(html, line);
    rest.remove_prefix(lf + 1);
  }
  if (draft) html.append(*draft);
  return html;
}

}  // namespace Mossquill::Core
