#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Json.h"

namespace Mossquill::Core {

// The product has no use for the kinds' names; failures do.
static void PrintTo(JsonKind kind, std::ostream* out) {
  constexpr const char* names[] = {"Null", "False", "True", "Number", "String", "Array", "Object"};
  const auto index = static_cast<std::size_t>(kind);
  if (index < std::size(names))
    *out << names[index];
  else
    *out << index;
}

namespace {

using namespace std::string_literals;

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Arrays and objects alternating, `depth` containers deep.
std::string Mixed(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[0," : "{\"k\": ";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + "0" + close;
}

// --- Reader: which texts are JSON -------------------------------------------------------------------------

struct ValidCase {
  std::string Text;
  JsonKind Kind;
  std::string Raw;  // the root's raw text
};

TEST(JsonReaderTest, AcceptsStrictDocumentsAndKeepsTheRootRawText) {
  const std::vector<ValidCase> cases = {
      {"0", JsonKind::Number, "0"},
      {"-0", JsonKind::Number, "-0"},
      {"1e3", JsonKind::Number, "1e3"},
      {"-12.50E+03", JsonKind::Number, "-12.50E+03"},
      {"0.5e-7", JsonKind::Number, "0.5e-7"},
      {"true", JsonKind::True, "true"},
      {"false", JsonKind::False, "false"},
      {"null", JsonKind::Null, "null"},
      {"\"\"", JsonKind::String, "\"\""},
      {" \t\r\n\"a\\nb\" \n", JsonKind::String, "\"a\\nb\""},
      {"[]", JsonKind::Array, "[]"},
      {"{}", JsonKind::Object, "{}"},
      {"[ ]", JsonKind::Array, "[ ]"},
      {"{ }", JsonKind::Object, "{ }"},
      {"  {\"a\" : [1, 2 ] ,\"b\":{}}  ", JsonKind::Object, "{\"a\" : [1, 2 ] ,\"b\":{}}"},
      {"[[[]],{},\"x\",null]", JsonKind::Array, "[[[]],{},\"x\",null]"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", JsonKind::String,
       "\"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto document = JsonDocument::Parse(c.Text);
    EXPECT_EQ(document.Root().Kind(), c.Kind);
    EXPECT_EQ(document.Root().Raw(), c.Raw);
  }
}

struct InvalidCase {
  std::string Text;
  std::size_t Offset;
};

TEST(JsonReaderTest, RejectsEverythingOutsideStrictJsonAtTheRightOffset) {
  const std::vector<InvalidCase> cases = {
      {"", 0},
      {" \n\t", 3},
      {"{", 1},
      {"[", 1},
      {"]", 0},
      {"{}}", 2},
      {"[1,]", 3},
      {"{\"a\":1,}", 7},
      {"[1 2]", 3},
      {"{\"a\" 1}", 5},
      {"{a:1}", 1},
      {"{\"a\":}", 5},
      {"{1:2}", 1},
      {"01", 1},
      {"-01", 2},
      {"+1", 0},
      {".5", 0},
      {"1.", 2},
      {"1.e5", 2},
      {"1e", 2},
      {"1e+", 3},
      {"-", 1},
      {"- 1", 1},
      {"NaN", 0},
      {"Infinity", 0},
      {"-Infinity", 1},
      {"True", 0},
      {"nul", 0},
      {"truex", 4},
      {"'a'", 0},
      {"1 2", 2},
      {"\"a\"\"b\"", 3},
      {"/* c */ 1", 0},
      {"1 // c", 2},
      {"\xEF\xBB\xBF{}", 0},  // byte-order mark
      {"\f1", 0},             // form feed is not JSON white space
      {"\xC2\xA0"
       "1",
       0},              // nor is U+00A0
      {"\"a\tb\"", 2},  // raw tab inside a string
      {"\"\x01\"", 1},
      {"\"\x1F\"", 1},
      {"\"abc", 0},
      {"\"abc\\", 0},
      {"\"\\x\"", 1},
      {"\"\\u12G4\"", 5},
      {"\"\\u12", 5},
      {"\"\\ud800\"", 1},
      {"\"\\udc00\"", 1},
      {"\"\\uDBFF\\u0041\"", 1},
      {"\"\\ud800x\"", 1},
      {"\"\\ud800\\ud800\"", 1},
      {"\"\\udc00\\ud800\"", 1},
      {"\"\xC0\xAF\"", 1},          // overlong '/'
      {"\"\xE0\x80\xAF\"", 1},      // overlong, three bytes
      {"\"\xF0\x80\x80\xAF\"", 1},  // overlong, four bytes
      {"\"\xED\xA0\x80\"", 1},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", 1},  // above U+10FFFF
      {"\"\xF5\x80\x80\x80\"", 1},
      {"\"ab\xE2\x82\"", 3},  // truncated
      {"\"\xE2\x82", 1},      // truncated at the end of the text
      {"\"\x80\"", 1},        // stray continuation byte
      {"\"\xFF\"", 1},
      {"[\"ok\",\xC3\xA9]", 6},  // non-ASCII outside a string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text));
    try {
      JsonDocument::Parse(c.Text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.Offset(), c.Offset) << e.what();
      EXPECT_NE(std::string(e.what()).find("byte " + std::to_string(c.Offset)), std::string::npos)
          << e.what();
    }
  }
}

TEST(JsonReaderTest, ErrorMessagesNameTheProblem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"[1,]", "expected a value"},
      {"\"\\ud800\"", "surrogate"},
      {"\"\xC0\xAF\"", "UTF-8"},
      {"01", "zero"},
      {"\"\x01\"", "control character"},
      {Nested("[", "]", 65), "nesting"},
  };
  for (const auto& [text, word] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    try {
      JsonDocument::Parse(text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
}

TEST(JsonReaderTest, JsonErrorIsAnErrorButNotAFormatError) {
  try {
    JsonDocument::Parse("[");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(dynamic_cast<const JsonError*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const FormatError*>(&e), nullptr);
  }
}

// --- Reader: nesting limit ---------------------------------------------------------------------------------

TEST(JsonReaderTest, AcceptsTheDepthLimitAndRejectsOneMore) {
  std::string objects64 = "1";
  for (int i = 0; i < 64; ++i) objects64 = "{\"a\":" + objects64 + "}";
  const std::string objects65 = "{\"a\":" + objects64 + "}";
  EXPECT_NO_THROW(JsonDocument::Parse(Nested("[", "]", 64)));
  EXPECT_NO_THROW(JsonDocument::Parse(objects64));
  EXPECT_THROW(JsonDocument::Parse(Nested("[", "]", 65)), JsonError);
  EXPECT_THROW(JsonDocument::Parse(objects65), JsonError);
  EXPECT_NO_THROW(JsonDocument::Parse(Mixed(64)));
  EXPECT_THROW(JsonDocument::Parse(Mixed(65)), JsonError);

  const auto depth64 = JsonDocument::Parse(objects64);
  const JsonValue* value = &depth64.Root();
  for (int i = 0; i < 64; ++i) value = value->Find("a");
  EXPECT_EQ(value->Raw(), "1");
}

TEST(JsonReaderTest, DepthLimitCanBeChosen) {
  EXPECT_NO_THROW(JsonDocument::Parse("[[1]]", 2));
  EXPECT_THROW(JsonDocument::Parse("[[[1]]]", 2), JsonError);
  EXPECT_NO_THROW(JsonDocument::Parse("7", 0));
  EXPECT_THROW(JsonDocument::Parse("[]", 0), JsonError);
}

TEST(JsonReaderTest, VeryDeepInputStopsAtTheLimit) {
  try {
    JsonDocument::Parse(std::string(100000, '['));
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.Offset(), 64u);
  }
  // A large limit must not turn deep input into deep recursion either.
  const std::string deep = Nested("[", "]", 100000);
  const auto document = JsonDocument::Parse(deep, 1'000'000);
  EXPECT_EQ(document.Root().Raw().size(), deep.size());
  // Failing after a deep value was complete releases it without recursion.
  EXPECT_THROW(JsonDocument::Parse("[" + deep + " x]", 1'000'000), JsonError);
}

// --- Reader: strings -------------------------------------------------------------------------------------

TEST(JsonReaderTest, DecodesStringsToUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", "a\0b"s},
      {R"("\uFFFD")", "\xEF\xBF\xBD"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/\x7F"},
      {R"("x\ud83d\ude00y\n")", "x\xF0\x9F\x98\x80y\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto document = JsonDocument::Parse(text);
    EXPECT_EQ(document.Root().String(), expected);
    EXPECT_EQ(document.Root().Raw(), text);
  }
}

// --- Reader: raw text, members, items ----------------------------------------------------------------------

TEST(JsonReaderTest, NestedValuesKeepTheirExactSourceText) {
  const auto document = JsonDocument::Parse(
      R"({"type":"data","event":{"kind": "mail" , "n":[ 1 ,2 ]},"s":"a\u0041","x":null})");
  const JsonValue& root = document.Root();
  EXPECT_EQ(root.Find("event")->Raw(), R"({"kind": "mail" , "n":[ 1 ,2 ]})");
  EXPECT_EQ(root.Find("event")->Find("n")->Raw(), "[ 1 ,2 ]");
  EXPECT_EQ(root.Find("event")->Find("n")->Items()[0].Raw(), "1");
  EXPECT_EQ(root.Find("s")->Raw(), R"("a\u0041")");
  EXPECT_EQ(root.Find("s")->String(), "aA");
  EXPECT_EQ(root.Find("x")->Raw(), "null");
}

TEST(JsonReaderTest, RepeatedNamesKeepSourceOrderAndTheLastOneIsFound) {
  const auto document =
      JsonDocument::Parse(R"({"id":"a","do":"allow","x":[1,2],"do":"escape","\u0064o":"last"})");
  const JsonValue& root = document.Root();
  const auto& members = root.Members();
  ASSERT_EQ(members.size(), 5u);
  const std::vector<std::string> names = {"id", "do", "x", "do", "do"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(members[i].first, names[i]);
  EXPECT_EQ(members[1].second.String(), "allow");
  EXPECT_EQ(root.Find("do")->String(), "last");
  EXPECT_EQ(root.Find("id")->String(), "a");
  EXPECT_EQ(root.Find("missing"), nullptr);
  EXPECT_EQ(root.Find("Id"), nullptr);  // exact, case-sensitive
  EXPECT_EQ(root.Find("x")->Items().size(), 2u);
}

TEST(JsonReaderTest, MemberNamesAreDecoded) {
  const auto document = JsonDocument::Parse(R"({"a\"b":1,"\u00e9":2,"":3})");
  EXPECT_EQ(document.Root().Find("a\"b")->NumberText(), "1");
  EXPECT_EQ(document.Root().Find("\xC3\xA9")->NumberText(), "2");
  EXPECT_EQ(document.Root().Find("")->NumberText(), "3");
}

// --- Reader: numbers -------------------------------------------------------------------------------------

struct NumberCase {
  std::string Text;
  double Double;
  std::optional<std::int32_t> Int32;
  std::optional<std::int64_t> Int64;
};

TEST(JsonReaderTest, ReadsNumbers) {
  const std::vector<NumberCase> cases = {
      {"-2", -2, -2, -2},
      {"0", 0, 0, 0},
      {"7.50", 7.5, std::nullopt, std::nullopt},
      {"3.5", 3.5, std::nullopt, std::nullopt},
      {"1e3", 1000, std::nullopt, std::nullopt},
      {"1.0", 1, std::nullopt, std::nullopt},
      {"0.1", 0.1, std::nullopt, std::nullopt},
      {"2147483647", 2147483647.0, 2147483647, 2147483647},
      {"2147483648", 2147483648.0, std::nullopt, 2147483648},
      {"-2147483648", -2147483648.0, std::numeric_limits<std::int32_t>::min(), -2147483648},
      {"-2147483649", -2147483649.0, std::nullopt, -2147483649},
      {"4294967296", 4294967296.0, std::nullopt, 4294967296},
      {"9223372036854775807", 9223372036854775807.0, std::nullopt, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", -9223372036854775808.0, std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt, std::nullopt},
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), std::nullopt, std::nullopt},
      {"4.9e-324", std::numeric_limits<double>::denorm_min(), std::nullopt, std::nullopt},
      {"1e-400", 0, std::nullopt, std::nullopt},
      {"0e999999", 0, std::nullopt, std::nullopt},
      {"9007199254740993", 9007199254740992.0, std::nullopt, 9007199254740993},  // nearest double
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto document = JsonDocument::Parse(c.Text);
    EXPECT_EQ(document.Root().NumberText(), c.Text);
    EXPECT_EQ(document.Root().Double(), c.Double);
    EXPECT_EQ(document.Root().TryInt32(), c.Int32);
    EXPECT_EQ(document.Root().TryInt64(), c.Int64);
  }
}

TEST(JsonReaderTest, NegativeZeroKeepsItsSign) {
  const auto document = JsonDocument::Parse("[-0,-0.0,-1e-400]");
  for (const auto& item : document.Root().Items()) {
    SCOPED_TRACE(item.Raw());
    EXPECT_TRUE(std::signbit(item.Double()));
  }
  EXPECT_EQ(document.Root().Items()[0].TryInt32(), 0);
  EXPECT_EQ(document.Root().Items()[0].TryInt64(), 0);
}

TEST(JsonReaderTest, NumbersBeyondDoubleRangeOverflow) {
  for (const std::string text :
       {"1e400", "-1e400", "1e99999999999999999999",
        "179769313486231580793728971405303415079934"
        "13241381606546232823001497398740215098406001405765843447402133818640637848478416640"
        "48614063327326012968869124818649163419924017024126427698318919232542440208046838839"
        "86853862437087626101015211104236286542512124536811493302213045327094768224838271584"
        "6059090963776240000000000000000000000000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(text);
    const auto document = JsonDocument::Parse(text);
    EXPECT_THROW(document.Root().Double(), OverflowError);
    EXPECT_EQ(document.Root().TryInt64(), std::nullopt);
  }
}

// --- Reader: accessors of the wrong kind -------------------------------------------------------------------

TEST(JsonReaderTest, AccessorsOfTheWrongKindRaiseInvalidOperation) {
  const auto document = JsonDocument::Parse(R"([null,true,1,"s",[],{}])");
  const auto& items = document.Root().Items();
  const std::vector<std::pair<JsonKind, std::function<void(const JsonValue&)>>> accessors = {
      {JsonKind::String, [](const JsonValue& v) { (void)v.String(); }},
      {JsonKind::True, [](const JsonValue& v) { (void)v.Bool(); }},
      {JsonKind::Number, [](const JsonValue& v) { (void)v.NumberText(); }},
      {JsonKind::Number, [](const JsonValue& v) { (void)v.Double(); }},
      {JsonKind::Number, [](const JsonValue& v) { (void)v.TryInt32(); }},
      {JsonKind::Number, [](const JsonValue& v) { (void)v.TryInt64(); }},
      {JsonKind::Object, [](const JsonValue& v) { (void)v.Members(); }},
      {JsonKind::Object, [](const JsonValue& v) { (void)v.Find("a"); }},
      {JsonKind::Array, [](const JsonValue& v) { (void)v.Items(); }},
  };
  for (std::size_t a = 0; a < accessors.size(); ++a) {
    for (const auto& item : items) {
      SCOPED_TRACE("accessor " + std::to_string(a) + " on " + std::string(item.Raw()));
      if (item.Kind() == accessors[a].first) {
        EXPECT_NO_THROW(accessors[a].second(item));
      } else {
        EXPECT_THROW(accessors[a].second(item), InvalidOperationError);
      }
    }
  }
  EXPECT_FALSE(JsonDocument::Parse("false").Root().Bool());
}

// --- Reader: the document owns its text --------------------------------------------------------------------

TEST(JsonReaderTest, ValuesStayValidWhenTheDocumentMovesOrTheInputDies) {
  std::vector<JsonDocument> documents;
  {
    std::string text = "[\"a\", 1]";  // short enough to live inside a string object
    documents.push_back(JsonDocument::Parse(text));
    text.assign(text.size(), 'x');
  }
  for (int i = 0; i < 20; ++i) documents.push_back(JsonDocument::Parse("{ }"));  // forces reallocation
  JsonDocument moved = std::move(documents.front());
  documents.clear();
  EXPECT_EQ(moved.Root().Raw(), "[\"a\", 1]");
  EXPECT_EQ(moved.Root().Items()[0].Raw(), "\"a\"");
  EXPECT_EQ(moved.Root().Items()[1].NumberText(), "1");
}

// --- Writer: escaping --------------------------------------------------------------------------------------

TEST(JsonWriterTest, QuotesStringsTheOneWay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text 123 /:;?=!", R"("plain text 123 /:;?=!")"},
      {"\"\\", R"("\u0022\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1F"s + '\0', R"("\u0001\u001F\u0000")"},
      {"\x7F", R"("\u007F")"},
      {"&'+<>`", R"("\u0026\u0027\u002B\u003C\u003E\u0060")"},
      {"\xC3\xA9", R"("\u00E9")"},
      {"\xE2\x82\xAC", R"("\u20AC")"},
      {"\xEF\xBF\xBF", R"("\uFFFF")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
      {"<script>alert('x')</script>", R"("\u003Cscript\u003Ealert(\u0027x\u0027)\u003C/script\u003E")"},
      // Invalid UTF-8 becomes U+FFFD, one per bad byte, never a lone surrogate.
      {"a\xFF"
       "b",
       R"("a\uFFFDb")"},
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
      {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
      {"x\xE2\x82", R"("x\uFFFD\uFFFD")"},
      {"\xE2\x82"
       "A",
       R"("\uFFFD\uFFFDA")"},
      {"\x80", R"("\uFFFD")"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(JsonWriter::Quote(input), expected);
    JsonWriter writer;
    writer.String(input);
    EXPECT_EQ(writer.Text(), expected);
  }
}

// --- Writer: numbers ---------------------------------------------------------------------------------------

TEST(JsonWriterTest, FormatsNumbersShortestWithTheExponentOutsideTheRange) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {42, "42"},
      {1500, "1500"},
      {0.25, "0.25"},
      {3.1, "3.1"},
      {0.1, "0.1"},
      {-60, "-60"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {9.999999999999999e14, "999999999999999.9"},
      {1e15, "1E+15"},
      {-1e15, "-1E+15"},
      {1.5e15, "1.5E+15"},
      {1e16, "1E+16"},
      {1e21, "1E+21"},
      {9007199254740992.0, "9.007199254740992E+15"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-0.0001, "-0.0001"},
      {0.00009999, "9.999E-05"},
      {1e-5, "1E-05"},
      {1.5e-5, "1.5E-05"},
      {1.234e-7, "1.234E-07"},
      {1e-100, "1E-100"},
      {1e308, "1E+308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(JsonWriter::FormatNumber(value), expected);
  }
}

TEST(JsonWriterTest, FormattedNumbersReadBackAsTheSameDouble) {
  std::mt19937_64 random(20260301);
  std::vector<double> values = {0.1, 0.2 + 0.1, 1e23, 5e-324, 2.2250738585072014e-308, 123.456};
  while (values.size() < 20000) {
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  std::uniform_real_distribution<double> everyday(-1e6, 1e6);
  for (int i = 0; i < 5000; ++i) values.push_back(everyday(random));
  for (const double value : values) {
    const std::string text = JsonWriter::FormatNumber(value);
    const auto document = JsonDocument::Parse(text);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(document.Root().Double()), std::bit_cast<std::uint64_t>(value))
        << text;
  }
}

// --- Writer: structure -------------------------------------------------------------------------------------

TEST(JsonWriterTest, WritesCompactStructures) {
  JsonWriter writer;
  writer.StartObject();
  writer.String("id", "7");
  writer.Key("answer");
  writer.StartObject();
  writer.String("permission", "allowed");
  writer.Null("deviceId");
  writer.EndObject();
  writer.Key("list");
  writer.StartArray();
  writer.Integer(std::numeric_limits<std::int64_t>::min());
  writer.Integer(std::numeric_limits<std::int64_t>::max());
  writer.Number(0.25);
  writer.Bool(true);
  writer.StartArray();
  writer.EndArray();
  writer.StartObject();
  writer.EndObject();
  writer.RawValue(R"({"kind": "mail"})");
  writer.Null();
  writer.EndArray();
  writer.Bool("on", false);
  writer.Number("n", 1e15);
  writer.Integer("code", -5);
  writer.Key("a<b");
  writer.String("");
  writer.EndObject();
  EXPECT_EQ(writer.Text(),
            R"({"id":"7","answer":{"permission":"allowed","deviceId":null},"list":[-9223372036854775808,)"
            R"(9223372036854775807,0.25,true,[],{},{"kind": "mail"},null],"on":false,"n":1E+15,"code":-5,)"
            R"("a\u003Cb":""})");
  EXPECT_EQ(writer.Take(),
            R"({"id":"7","answer":{"permission":"allowed","deviceId":null},"list":[-9223372036854775808,)"
            R"(9223372036854775807,0.25,true,[],{},{"kind": "mail"},null],"on":false,"n":1E+15,)"
            R"("code":-5,"a\u003Cb":""})");
}

TEST(JsonWriterTest, ScalarRoots) {
  const std::vector<std::pair<std::function<void(JsonWriter&)>, std::string>> cases = {
      {[](JsonWriter& w) { w.String("x"); }, R"("x")"},
      {[](JsonWriter& w) { w.Null(); }, "null"},
      {[](JsonWriter& w) { w.Integer(0); }, "0"},
      {[](JsonWriter& w) { w.Number(-0.0); }, "-0"},
      {[](JsonWriter& w) { w.RawValue("[1, 2]"); }, "[1, 2]"},
  };
  for (const auto& [write, expected] : cases) {
    JsonWriter writer;
    write(writer);
    EXPECT_EQ(writer.Text(), expected);
  }
}

TEST(JsonWriterTest, MisuseRaisesInvalidOperation) {
  const std::vector<std::pair<std::string, std::function<void(JsonWriter&)>>> cases = {
      {"value in an object without a key",
       [](JsonWriter& w) {
         w.StartObject();
         w.String("x");
       }},
      {"container in an object without a key",
       [](JsonWriter& w) {
         w.StartObject();
         w.StartArray();
       }},
      {"key at the root", [](JsonWriter& w) { w.Key("a"); }},
      {"key in an array",
       [](JsonWriter& w) {
         w.StartArray();
         w.Key("a");
       }},
      {"two keys",
       [](JsonWriter& w) {
         w.StartObject();
         w.Key("a");
         w.Key("b");
       }},
      {"end object with a dangling key",
       [](JsonWriter& w) {
         w.StartObject();
         w.Key("a");
         w.EndObject();
       }},
      {"end without start", [](JsonWriter& w) { w.EndObject(); }},
      {"end array of an object",
       [](JsonWriter& w) {
         w.StartObject();
         w.EndArray();
       }},
      {"end object of an array",
       [](JsonWriter& w) {
         w.StartArray();
         w.EndObject();
       }},
      {"one end too many",
       [](JsonWriter& w) {
         w.StartArray();
         w.EndArray();
         w.EndArray();
       }},
      {"second root",
       [](JsonWriter& w) {
         w.StartObject();
         w.EndObject();
         w.Null();
       }},
      {"second scalar root",
       [](JsonWriter& w) {
         w.Integer(1);
         w.Integer(2);
       }},
  };
  for (const auto& [name, misuse] : cases) {
    SCOPED_TRACE(name);
    JsonWriter writer;
    EXPECT_THROW(misuse(writer), InvalidOperationError);
  }
}

// --- Round trip
// ----------------------------------------------------------------------------------------------

TEST(JsonRoundTripTest, WrittenTextReadsBackTheSame) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "\"quoted\" \\ back/slash",
      "\n\r\t\b\f\x01\x1F\x7F"s + '\0',
      "&'+<>`",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD",
      "mixed \xF0\x9F\x93\xA7 mail <a@b.example>",
  };
  JsonWriter writer;
  writer.StartObject();
  for (std::size_t i = 0; i < texts.size(); ++i) writer.String(texts[i], texts[i]);
  writer.Key("list");
  writer.StartArray();
  for (const auto& text : texts) writer.String(text);
  writer.EndArray();
  writer.EndObject();

  const auto document = JsonDocument::Parse(writer.Text());
  const auto& members = document.Root().Members();
  ASSERT_EQ(members.size(), texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(texts[i]));
    EXPECT_EQ(members[i].first, texts[i]);
    EXPECT_EQ(members[i].second.String(), texts[i]);
    EXPECT_EQ(document.Root().Find("list")->Items()[i].String(), texts[i]);
    EXPECT_EQ(JsonWriter::Quote(members[i].second.String()), members[i].second.Raw());
  }
}

TEST(JsonRoundTripTest, InvalidUtf8IsWrittenAsReplacementCharacters) {
  const auto document = JsonDocument::Parse(JsonWriter::Quote("a\xED\xA0\x80z\xC3"));
  EXPECT_EQ(document.Root().String(), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
}  // namespace Mossquill::Core
