/*
 * Tests the two steps of HttpCharset. Of pulls the charset parameter out of a Content-Type value.
 * Decode turns a body's bytes into UTF-8 text by that charset and gives no text for a name it does
 * not know.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Network/HttpCharset.h"

namespace Mossquill::Tests {
namespace {

TEST(HttpCharset, FindsTheCharsetParameter) {
  struct Case {
    std::string ContentType;
    std::optional<std::string> Charset;
  };
  // Of matches the parameter only as a whole name, so xcharset is skipped. It trims the spaces and
  // quotes around the value, and it keeps a bare "charset" with no '=' (nullopt) apart from one
  // with an empty value (an empty string).
  const Case cases[] = {
      {"application/json", std::nullopt},
      {"", std::nullopt},
      {"application/json; charset=utf-8", "utf-8"},
      {"text/html;charset=ISO-8859-1", "ISO-8859-1"},
      {"text/plain; format=flowed; Charset = \"UTF-16LE\" ", "UTF-16LE"},
      {"text/plain; charset", std::nullopt},
      {"text/plain; xcharset=utf-16; charset=latin1", "latin1"},
      {"text/plain; charset=", ""},
  };
  for (const auto& [type, charset] : cases) EXPECT_EQ(HttpCharset::Of(type), charset) << type;
}

TEST(HttpCharset, DecodesByTheNamedSetAndRefusesUnknownOnes) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string ContentType;
    std::optional<std::string> Text;
  };
  // UTF-8 is the fallback only when no charset is named. A named but empty name, like an unknown
  // one or Qt's "locale", decodes to nullopt, so a caller can tell an unreadable body from an
  // empty one.
  const Case cases[] = {
      {"UTF-8 when none is named", "Zo\xC3\xAB", "application/json", "Zoë"},
      {"a byte-order mark dropped", "\xEF\xBB\xBFok", "text/plain; charset=utf-8", "ok"},
      {"bad UTF-8 as U+FFFD",
       "a\xFF"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"ISO-8859-1", "\xE9\xA0", "text/plain; charset=iso-8859-1", "é\xC2\xA0"},
      {"latin1", "\xFC", "text/plain; charset=latin1", "ü"},
      {"windows-1252", "\x80\x93\x9F\xE9", "text/plain; charset=windows-1252", "€“Ÿé"},
      {"US-ASCII read as the web reads it", "a\x92", "text/plain; charset=us-ascii", "a’"},
      {"UTF-16 with its mark", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-16", "hi"},
      {"UTF-16BE", std::string("\0h\0i", 4), "text/plain; charset=UTF-16BE", "hi"},
      {"UTF-32LE", std::string("h\0\0\0", 4), "text/plain; charset=utf-32le", "h"},
      {"unknown", "ok", "text/plain; charset=x-klingon", std::nullopt},
      {"Qt's locale is no charset", "ok", "text/plain; charset=locale", std::nullopt},
      {"empty name", "ok", "text/plain; charset=", std::nullopt},
  };
  for (const auto& [name, body, type, text] : cases) EXPECT_EQ(HttpCharset::Decode(body, type), text) << name;
}

}  // namespace
}  // namespace Mossquill::Tests
