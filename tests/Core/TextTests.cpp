#include "Text.h"

#include <gtest/gtest.h>

using namespace Mossquill::Core;

namespace {

// "😀" U+1F600 (two UTF-16 units), "é" U+00E9, "€" U+20AC.
const std::string Grin = "\xF0\x9F\x98\x80";
const std::string EAcute = "\xC3\xA9";
const std::string Euro = "\xE2\x82\xAC";

}  // namespace

TEST(TextTests, Utf16LengthCountsCodeUnits) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {EAcute, 1},
      {Euro, 1},
      {Grin, 2},
      {"a" + Grin + "b", 4},
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 5},  // 👨‍👩: pair, ZWJ, pair
      {"\xFF", 1},                                          // invalid byte
      {"\xE2\x82", 2},                                      // truncated sequence: each byte one unit
      {"\xED\xA0\x80", 3},                                  // encoded surrogate is invalid
  };
  for (const auto& [text, units] : cases) EXPECT_EQ(Utf16::Length(text), units) << text;
}

TEST(TextTests, CutNeverSplitsASurrogatePair) {
  const std::string text = "ab" + Grin + "c" + EAcute;  // units: a b [pair] c é = 6
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},          {1, "a"},
      {2, "ab"},        {3, "ab"},  // would fall inside the pair: the emoji is dropped whole
      {4, "ab" + Grin}, {5, "ab" + Grin + "c"},
      {6, text},        {100, text},
  };
  for (const auto& [units, expected] : cases) {
    const std::string cut = Utf16::Cut(text, units);
    EXPECT_EQ(cut, expected) << units;
    EXPECT_LE(Utf16::Length(cut), units);
    EXPECT_TRUE(Utf8::IsValid(cut));
  }
  EXPECT_EQ(Utf16::Cut(Grin + Grin, 1), "");
  EXPECT_EQ(Utf16::Cut(Grin + Grin, 3), Grin);
  EXPECT_EQ(Utf16::Cut(Euro + Euro, 1), Euro);  // never cuts inside a multi-byte sequence
}

TEST(TextTests, Utf16ConversionRoundTripsAndReplacesInvalid) {
  const std::string text = "a" + EAcute + Euro + Grin;
  const std::u16string utf16 = Utf16::ToUtf16(text);
  EXPECT_EQ(utf16, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16::FromUtf16(utf16), text);

  EXPECT_EQ(Utf16::ToUtf16("a\xFF"
                           "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16::FromUtf16(std::u16string{0xD83D}), replacement);              // lone high
  EXPECT_EQ(Utf16::FromUtf16(std::u16string{0xDE00, u'x'}), replacement + "x");  // lone low
  EXPECT_EQ(Utf16::FromUtf16(std::u16string{0xD83D, u'x'}), replacement + "x");  // high then no low
  EXPECT_EQ(Utf16::FromUtf16(std::u16string{0xD83D, 0xD83D, 0xDE00}), replacement + Grin);
}

TEST(TextTests, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {EAcute + Euro + Grin, true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xF0\x80\x80\xAF", false},  // overlong "/"
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},  // truncated
      {"\xC3", false},
      {"\xFE", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(Utf8::IsValid(text), valid) << testing::PrintToString(text);
}

TEST(TextTests, Utf8AppendAndNext) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, EAcute},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, Euro},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, Grin},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [codePoint, utf8] : cases) {
    std::string out;
    Utf8::Append(out, codePoint);
    EXPECT_EQ(out, utf8) << static_cast<std::uint32_t>(codePoint);
  }

  const std::string text = "a\xFF" + Grin + "\xE2\x82" + "z";
  std::size_t pos = 0;
  const std::pair<char32_t, std::size_t> steps[] = {{U'a', 1},   {0xFFFD, 2}, {0x1F600, 6},
                                                    {0xFFFD, 7}, {0xFFFD, 8}, {U'z', 9}};
  for (const auto& [codePoint, after] : steps) {
    EXPECT_EQ(Utf8::Next(text, pos), codePoint);
    EXPECT_EQ(pos, after);
  }
}

TEST(TextTests, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(Text::IsWhiteSpace(c)) << static_cast<std::uint32_t>(c);
  // Look-alikes outside the set: zero-width space, BOM, Mongolian vowel separator, next to the ranges.
  for (char32_t c :
       {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0xFEFF, 0x180E, 0x1FFF, 0x2027, 0x202A, 0x3001})
    EXPECT_FALSE(Text::IsWhiteSpace(c)) << static_cast<std::uint32_t>(c);
}

TEST(TextTests, TrimRemovesUnicodeWhiteSpaceOnly) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  struct Case {
    std::string Text, Start, End, Both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {nbsp + "x" + ideographic, "x" + ideographic, nbsp + "x", "x"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {" " + Grin + " ", Grin + " ", " " + Grin, Grin},
      {"\xFF ", "\xFF ", "\xFF", "\xFF"},  // invalid bytes are kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::TrimStart(c.Text), c.Start) << c.Text;
    EXPECT_EQ(Text::TrimEnd(c.Text), c.End) << c.Text;
    EXPECT_EQ(Text::Trim(c.Text), c.Both) << c.Text;
  }
}

TEST(TextTests, CaseMappingIsAsciiOnly) {
  EXPECT_EQ(Text::ToLowerAscii("HeLLo-123 " + std::string("\xC3\x89")), "hello-123 \xC3\x89");  // É unchanged
  EXPECT_EQ(Text::ToUpperAscii("straße"), "STRAßE");
  EXPECT_TRUE(Text::EqualsIgnoreCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(Text::EqualsIgnoreCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(Text::EqualsIgnoreCase("\xC3\xA9", "\xC3\x89"));  // é vs É: not folded
  EXPECT_FALSE(Text::EqualsIgnoreCase("@", "`"));                // differ by the case bit but are no letters
  EXPECT_TRUE(Text::EqualsIgnoreCase("", ""));
}

TEST(TextTests, StartsAndEndsWith) {
  EXPECT_TRUE(Text::StartsWith("https://x", "https:"));
  EXPECT_FALSE(Text::StartsWith("http", "https"));
  EXPECT_TRUE(Text::EndsWith("a.mossquill.example", ".mossquill.example"));
  EXPECT_FALSE(Text::EndsWith("mossquill.example", ".mossquill.example"));
  EXPECT_TRUE(Text::StartsWith("x", ""));
  EXPECT_FALSE(Text::EndsWith("A", "a"));  // case matters
}
