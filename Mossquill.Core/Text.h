#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// Text is UTF-8 everywhere in the program. Every "characters" limit counts UTF-16 code units, because the
// formats the program shares with its peers were defined in those units.
namespace Utf16 {
// UTF-16 code units of a UTF-8 text (an invalid byte counts as one unit, as U+FFFD would).
std::size_t Length(std::string_view utf8);
// The longest prefix of at most `units` UTF-16 units. A cut that would fall inside a surrogate pair drops
// that whole character, so no lone surrogate is ever produced.
std::string Cut(std::string_view utf8, std::size_t units);
// The text as UTF-16, invalid sequences as U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
// UTF-8 of UTF-16 text; lone surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view utf16);
}  // namespace Utf16

namespace Utf8 {
bool IsValid(std::string_view text);  // well-formed UTF-8 with no encoded surrogates
// Appends the UTF-8 form of a code point (surrogates and values above U+10FFFF as U+FFFD).
void Append(std::string& out, char32_t codePoint);
// Decodes the code point starting at `pos` and advances `pos`; an invalid sequence gives U+FFFD and
// advances one byte.
char32_t Next(std::string_view text, std::size_t& pos);
}  // namespace Utf8

namespace Text {
// The Unicode White_Space set (Zs, U+0009..U+000D, U+0085, U+2028, U+2029, U+00A0 ...).
bool IsWhiteSpace(char32_t c);
std::string_view Trim(std::string_view text);  // Unicode white space from both ends
std::string_view TrimStart(std::string_view text);
std::string_view TrimEnd(std::string_view text);
std::string ToLowerAscii(std::string_view text);  // only A-Z change
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);  // ASCII case folding
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
}  // namespace Text

}  // namespace Mossquill::Core
