#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "DateTime.h"
#include "Errors.h"
#include "Json.h"
#include "ReportEvent.h"
#include "ReportQueue.h"
#include "ReportValue.h"
#include "Support/Printers.h"
#include "Text.h"

namespace Mossquill::Core {
namespace {

const std::string Emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

std::string MemberJson(const ReportValue& value) {
  JsonWriter writer;
  writer.StartObject();
  value.Write(writer, "v");
  writer.EndObject();
  return writer.Take();
}

std::string EventJson(const ReportEvent& event) {
  JsonWriter writer;
  ReportQueue::WriteEvent(writer, event);
  return writer.Take();
}

ReportEvent ReadEventText(const std::string& text) {
  const JsonDocument document = JsonDocument::Parse(text);
  return ReportQueue::ReadEvent(document.Root());
}

const DateTimeOffset Morning = DateTimeOffset::FromParts(2026, 3, 1, 9, 5, 7, 429'000);  // 07.0429 s

// ---- ReportValue -------------------------------------------------------------------------------------

struct ValueCase {
  const char* What;
  ReportValue Value;
  std::string Json;     // as the member "v"
  std::string Display;  // ToString
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.What; }
};

class ReportValueForms : public testing::TestWithParam<ValueCase> {};

TEST_P(ReportValueForms, WriteAndToString) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(MemberJson(c.Value), c.Json) << c.What;
  EXPECT_EQ(c.Value.ToString(), c.Display) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ReportValueForms,
    testing::Values(
        ValueCase{"nothing", ReportValue(), R"({"v":""})", ""},
        ValueCase{"text", ReportValue("tray"), R"({"v":"tray"})", "tray"},
        ValueCase{"escaped text", ReportValue("<a & 'b'>"), R"({"v":"\u003Ca \u0026 \u0027b\u0027\u003E"})",
                  "<a & 'b'>"},
        ValueCase{"std::string", ReportValue(std::string("x")), R"({"v":"x"})", "x"},
        ValueCase{"int32", ReportValue(std::int32_t{42}), R"({"v":42})", "42"},
        ValueCase{"negative int", ReportValue(-7), R"({"v":-7})", "-7"},
        ValueCase{"int64", ReportValue(std::int64_t{1500}), R"({"v":1500})", "1500"},
        ValueCase{"int64 beyond 2^53 takes the nearest double", ReportValue(std::int64_t{9007199254740993}),
                  R"({"v":9.007199254740992E+15})", "9.007199254740992E+15"},
        ValueCase{"size", ReportValue(std::size_t{3}), R"({"v":3})", "3"},
        ValueCase{"fraction", ReportValue(0.1), R"({"v":0.1})", "0.1"},
        ValueCase{"quarter", ReportValue(0.25), R"({"v":0.25})", "0.25"},
        ValueCase{"large", ReportValue(1e15), R"({"v":1E+15})", "1E+15"},
        ValueCase{"small", ReportValue(1e-5), R"({"v":1E-05})", "1E-05"},
        ValueCase{"NaN", ReportValue(std::nan("")), R"({"v":0})", "0"},
        ValueCase{"+infinity", ReportValue(std::numeric_limits<double>::infinity()), R"({"v":0})", "0"},
        ValueCase{"-infinity", ReportValue(-std::numeric_limits<double>::infinity()), R"({"v":0})", "0"},
        ValueCase{"true", ReportValue(true), R"({"v":true})", "True"},
        ValueCase{"false", ReportValue(false), R"({"v":false})", "False"}));

TEST(ReportValue, TextIsCutTo300Units) {
  const std::string exact(300, 'a');
  EXPECT_EQ(*ReportValue(exact).AsText(), exact);
  EXPECT_EQ(*ReportValue(std::string(301, 'a')).AsText(), exact);
  EXPECT_EQ(*ReportValue(std::string_view(std::string(301, 'a'))).AsText(), exact);
  // A pair that would straddle the limit goes whole rather than leaving half of it.
  const std::string straddling = std::string(299, 'a') + Emoji;
  EXPECT_EQ(*ReportValue(straddling).AsText(), std::string(299, 'a'));
  const std::string fitting = std::string(298, 'a') + Emoji + "b";
  EXPECT_EQ(*ReportValue(fitting).AsText(), std::string(298, 'a') + Emoji);
  // Units, not bytes: 300 two-byte characters stay whole.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(*ReportValue(accents).AsText(), accents);
}

TEST(ReportValue, EqualityAndHash) {
  EXPECT_EQ(ReportValue(), ReportValue(""));
  EXPECT_EQ(std::hash<ReportValue>{}(ReportValue()), std::hash<ReportValue>{}(ReportValue("")));
  EXPECT_EQ(ReportValue(42), ReportValue(42.0));
  EXPECT_EQ(std::hash<ReportValue>{}(ReportValue(42)), std::hash<ReportValue>{}(ReportValue(42.0)));
  EXPECT_EQ(ReportValue(std::nan("")), ReportValue(0));
  EXPECT_NE(ReportValue("1"), ReportValue(1));
  EXPECT_NE(ReportValue(true), ReportValue(1));
  EXPECT_NE(ReportValue(), ReportValue(0));
  EXPECT_NE(ReportValue(), ReportValue(false));
  EXPECT_NE(ReportValue("a"), ReportValue("b"));
}

struct ReadCase {
  std::string Json;
  std::optional<ReportValue> Value;  // nothing: a format error
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Json; }
};

class ReportValueRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ReportValueRead, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  const JsonDocument document = JsonDocument::Parse(c.Json);
  if (c.Value) {
    const ReportValue value = ReportValue::Read(document.Root());
    EXPECT_EQ(value, *c.Value) << c.Json;
    EXPECT_EQ(MemberJson(value), MemberJson(*c.Value)) << c.Json;  // the same kind, not just equal
  } else {
    EXPECT_THROW(ReportValue::Read(document.Root()), FormatError) << c.Json;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, ReportValueRead,
    testing::Values(ReadCase{"42", ReportValue(42)}, ReadCase{"0.1", ReportValue(0.1)},
                    ReadCase{"-1.5e3", ReportValue(-1500)}, ReadCase{"true", ReportValue(true)},
                    ReadCase{"false", ReportValue(false)}, ReadCase{R"("tray")", ReportValue("tray")},
                    ReadCase{R"("\u003C\uD83D\uDE00")", ReportValue("<" + Emoji)},
                    ReadCase{"null", ReportValue("")},
                    ReadCase{"\"" + std::string(301, 'x') + "\"", ReportValue(std::string(300, 'x'))},
                    ReadCase{"[1]", std::nullopt}, ReadCase{"[]", std::nullopt}, ReadCase{"{}", std::nullopt},
                    ReadCase{"1e400", std::nullopt}));

// ---- ReportProps -------------------------------------------------------------------------------------

TEST(ReportProps, KeepsTheCallersOrder) {
  const ReportProps props = {{"source", "tray"}, {"sinceLaunchMs", 1500}, {"first", true}, {"a", 0.5}};
  ASSERT_EQ(props.Size(), 4u);
  EXPECT_EQ(props.Entries()[0], (ReportProps::Entry{"source", "tray"}));
  EXPECT_EQ(props.Entries()[1], (ReportProps::Entry{"sinceLaunchMs", 1500}));
  EXPECT_EQ(props.Entries()[2], (ReportProps::Entry{"first", true}));
  EXPECT_EQ(props.Entries()[3], (ReportProps::Entry{"a", 0.5}));
  EXPECT_EQ(props.ToString(), "{ source = tray, sinceLaunchMs = 1500, first = True, a = 0.5 }");
}

TEST(ReportProps, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  ReportProps props = {{"a", 1}, {"b", 2}, {"a", 3}};
  ASSERT_EQ(props.Size(), 2u);
  EXPECT_EQ(props.Entries()[0], (ReportProps::Entry{"a", 3}));
  EXPECT_EQ(props.Entries()[1], (ReportProps::Entry{"b", 2}));
  props.Set("b", "x");
  props.Set("c", false);
  EXPECT_EQ(props.ToString(), "{ a = 3, b = x, c = False }");
  ASSERT_NE(props.Find("c"), nullptr);
  EXPECT_EQ(*props.Find("c"), ReportValue(false));
  EXPECT_EQ(props.Find("d"), nullptr);
}

// ---- ReportError -------------------------------------------------------------------------------------

template <typename Inner, typename Outer>
std::exception_ptr Nested(Inner inner, Outer outer) {
  try {
    throw inner;
  } catch (...) {
    try {
      std::throw_with_nested(outer);
    } catch (...) {
      return std::current_exception();
    }
  }
  return nullptr;
}

struct ErrorCase {
  const char* What;
  std::exception_ptr Error;
  ReportError Expected;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.What; }
};

class ReportErrorFrom : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReportErrorFrom, DescribesTheError) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(ReportError::From(c.Error), c.Expected)
      << c.What << ": " << ReportError::From(c.Error).ToString();
}

const auto EFail = static_cast<std::int32_t>(0x80004005u);

INSTANTIATE_TEST_SUITE_P(
    Errors, ReportErrorFrom,
    testing::Values(
        ErrorCase{"standard error",
                  std::make_exception_ptr(std::runtime_error("disk full")),
                  {"std::runtime_error", 0, "disk full", std::nullopt, std::nullopt}},
        ErrorCase{"own error with a code",
                  std::make_exception_ptr(FormatError("bad feed", 7)),
                  {"Mossquill::Core::FormatError", 7, "bad feed", std::nullopt, std::nullopt}},
        ErrorCase{
            "system error",
            std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "read")),
            {"std::system_error", EIO,
             std::system_error(std::make_error_code(std::errc::io_error), "read").what(), std::nullopt,
             std::nullopt}},
        ErrorCase{"inner error with a negative code",
                  Nested(Error("unspecified failure", EFail), InvalidDataError("update failed", 2)),
                  {"Mossquill::Core::InvalidDataError", 2, "update failed",
                   "Mossquill::Core::Error 0x80004005: unspecified failure", std::nullopt}},
        ErrorCase{"inner error with a small code",
                  Nested(Error("gone", 2), FormatError("outer")),
                  {"Mossquill::Core::FormatError", 0, "outer", "Mossquill::Core::Error 0x00000002: gone",
                   std::nullopt}},
        ErrorCase{"aggregate of one is its inner error",
                  std::make_exception_ptr(
                      AggregateError("several", {std::make_exception_ptr(FormatError("only one", 5))})),
                  {"Mossquill::Core::FormatError", 5, "only one", std::nullopt, std::nullopt}},
        ErrorCase{
            "aggregate of one keeps the inner error's cause",
            std::make_exception_ptr(AggregateError("several", {Nested(Error("cause", 1), Error("only"))})),
            {"Mossquill::Core::Error", 0, "only", "Mossquill::Core::Error 0x00000001: cause", std::nullopt}},
        ErrorCase{"aggregate of two stays itself",
                  std::make_exception_ptr(AggregateError("several", {std::make_exception_ptr(Error("a")),
                                                                     std::make_exception_ptr(Error("b"))})),
                  {"Mossquill::Core::AggregateError", 0, "several", std::nullopt, std::nullopt}},
        ErrorCase{"aggregate of none stays itself",
                  std::make_exception_ptr(AggregateError("none", {})),
                  {"Mossquill::Core::AggregateError", 0, "none", std::nullopt, std::nullopt}},
        ErrorCase{"not a std::exception",
                  std::make_exception_ptr(42),
                  {"unknown", 0, "", std::nullopt, std::nullopt}}));

TEST(ReportError, FromAReferenceMatchesFromAPointer) {
  const FormatError error("bad", 3);
  EXPECT_EQ(ReportError::From(error), ReportError::From(std::make_exception_ptr(error)));
  const AggregateError one("one", {std::make_exception_ptr(std::logic_error("inner"))});
  EXPECT_EQ(ReportError::From(one).Domain, "std::logic_error");
}

TEST(ReportError, MessageAndUnderlyingAreCutTo1000Units) {
  const std::string longText(1200, 'm');
  const ReportError error = ReportError::From(Nested(Error(longText, 1), Error(longText)));
  EXPECT_EQ(error.Message, std::string(1000, 'm'));
  ASSERT_TRUE(error.Underlying.has_value());
  EXPECT_EQ(Utf16::Length(*error.Underlying), 1000u);
  EXPECT_TRUE(error.Underlying->starts_with("Mossquill::Core::Error 0x00000001: mmm"));
  // Never half a surrogate pair at the cut.
  const ReportError pairs = ReportError::From(Error(std::string(999, 'm') + Emoji));
  EXPECT_EQ(pairs.Message, std::string(999, 'm'));
}

// ---- ReportEvent -------------------------------------------------------------------------------------

TEST(ReportEvent, MakeBoundsNameAndProperties) {
  ReportProps props;
  for (int i = 0; i < 25; ++i) props.Set("key" + std::to_string(i), i);
  const ReportEvent event = ReportEvent::MakeAt(Morning, ReportLevel::Warn, std::string(100, 'n'), props);
  EXPECT_EQ(event.Name, std::string(80, 'n'));
  ASSERT_EQ(event.Props.Size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(event.Props.Entries()[i], (ReportProps::Entry{"key" + std::to_string(i), i}));
  }
  EXPECT_EQ(event.Level, ReportLevel::Warn);
  EXPECT_FALSE(event.Error.has_value());
}

TEST(ReportEvent, MakeCutsKeysAndKeepsTheFirstOfKeysThatMeet) {
  const std::string stem(40, 'k');
  const ReportEvent event =
      ReportEvent::MakeAt(Morning, ReportLevel::Step, "x", {{stem + "a", 1}, {"short", 2}, {stem + "b", 3}});
  ASSERT_EQ(event.Props.Size(), 2u);
  EXPECT_EQ(event.Props.Entries()[0], (ReportProps::Entry{stem, 1}));
  EXPECT_EQ(event.Props.Entries()[1], (ReportProps::Entry{"short", 2}));
}

TEST(ReportEvent, MakeTakesTheTimeInUtc) {
  const DateTimeOffset inParis = DateTimeOffset::FromParts(2026, 3, 1, 10, 5, 7, 0, 60);
  const ReportEvent event = ReportEvent::MakeAt(inParis, ReportLevel::Step, "x");
  EXPECT_EQ(event.At, inParis);
  EXPECT_EQ(event.At.OffsetMinutes(), 0);
  EXPECT_EQ(event.At.Hour(), 9);

  const DateTimeOffset before = DateTimeOffset::UtcNow();
  const ReportEvent now = ReportEvent::Make(ReportLevel::Step, "now");
  const DateTimeOffset after = DateTimeOffset::UtcNow();
  EXPECT_LE(before, now.At);
  EXPECT_LE(now.At, after);
  EXPECT_EQ(now.At.OffsetMinutes(), 0);
}

TEST(ReportEvent, MakeDescribesTheError) {
  const ReportEvent event = ReportEvent::MakeAt(Morning, ReportLevel::Error, "page didn't load", {},
                                                std::make_exception_ptr(FormatError("bad", 9)));
  ASSERT_TRUE(event.Error.has_value());
  EXPECT_EQ(*event.Error,
            (ReportError{"Mossquill::Core::FormatError", 9, "bad", std::nullopt, std::nullopt}));
}

struct WriteCase {
  const char* What;
  ReportEvent Event;
  std::string Json;
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.What; }
};

class ReportEventWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ReportEventWrite, WritesTheEventObject) {
  EXPECT_EQ(EventJson(GetParam().Event), GetParam().Json) << GetParam().What;
}

ReportEvent WithError(ReportError error) {
  ReportEvent event = ReportEvent::MakeAt(Morning, ReportLevel::Error, "update failed");
  event.Error = std::move(error);
  return event;
}

INSTANTIATE_TEST_SUITE_P(
    Events, ReportEventWrite,
    testing::Values(
        WriteCase{"step with properties, milliseconds truncated",
                  ReportEvent::MakeAt(Morning, ReportLevel::Step, "opened",
                                      {{"source", "tray"}, {"sinceLaunchMs", 1500}, {"first", true}}),
                  R"({"level":"step","name":"opened","at":"2026-03-01T09:05:07.042Z",)"
                  R"("props":{"source":"tray","sinceLaunchMs":1500,"first":true}})"},
        WriteCase{
            "no properties", ReportEvent::MakeAt(Morning, ReportLevel::Warn, "page didn't load"),
            R"({"level":"warn","name":"page didn\u0027t load","at":"2026-03-01T09:05:07.042Z","props":{}})"},
        WriteCase{"numbers",
                  ReportEvent::MakeAt(Morning, ReportLevel::Step, "n",
                                      {{"nan", std::nan("")}, {"i", 42}, {"f", 0.1}, {"e", 1e15}}),
                  R"({"level":"step","name":"n","at":"2026-03-01T09:05:07.042Z",)"
                  R"("props":{"nan":0,"i":42,"f":0.1,"e":1E+15}})"},
        WriteCase{"text beyond the basic plane",
                  ReportEvent::MakeAt(Morning, ReportLevel::Step, "n", {{"t", "\xC3\xA9" + Emoji + "\n"}}),
                  R"({"level":"step","name":"n","at":"2026-03-01T09:05:07.042Z",)"
                  R"("props":{"t":"\u00E9\uD83D\uDE00\n"}})"},
        WriteCase{"error without cause and stack",
                  WithError({"Mossquill::Core::FormatError", -3, "bad", std::nullopt, std::nullopt}),
                  R"({"level":"error","name":"update failed","at":"2026-03-01T09:05:07.042Z","props":{},)"
                  R"("error":{"domain":"Mossquill::Core::FormatError","code":-3,"message":"bad"}})"},
        WriteCase{"error with cause and stack",
                  WithError({"std::runtime_error", 0, "m", "std::system_error 0x00000005: io", "at main"}),
                  R"({"level":"error","name":"update failed","at":"2026-03-01T09:05:07.042Z","props":{},)"
                  R"("error":{"domain":"std::runtime_error","code":0,"message":"m",)"
                  R"("underlying":"std::system_error 0x00000005: io","stack":"at main"}})"}));

struct ReadEventCase {
  const char* What;
  std::string Json;
  ReportEvent Expected;
  friend void PrintTo(const ReadEventCase& c, std::ostream* os) { *os << c.What; }
};

class ReportEventRead : public testing::TestWithParam<ReadEventCase> {};

TEST_P(ReportEventRead, ReadsTheEventObject) {
  const ReadEventCase& c = GetParam();
  const ReportEvent event = ReadEventText(c.Json);
  EXPECT_EQ(event, c.Expected) << c.What << ": " << event.ToString();
  EXPECT_EQ(event.Props.Entries(), c.Expected.Props.Entries()) << c.What;
  EXPECT_EQ(event.At.OffsetMinutes(), 0) << c.What;
}

ReportEvent Expect(ReportLevel level, std::string name, DateTimeOffset at, ReportProps props = {},
                   std::optional<ReportError> error = std::nullopt) {
  return ReportEvent{level, std::move(name), at, std::move(props), std::move(error)};
}

const DateTimeOffset MorningMs = DateTimeOffset::FromParts(2026, 3, 1, 9, 5, 7, 420'000);

INSTANTIATE_TEST_SUITE_P(
    Events, ReportEventRead,
    testing::Values(
        ReadEventCase{"level in capitals",
                      R"({"level":"STEP","name":"a","at":"2026-03-01T09:05:07.042Z","props":{}})",
                      Expect(ReportLevel::Step, "a", MorningMs)},
        ReadEventCase{
            "mixed case, any key order, extra keys",
            R"({"props":{"k":"v"},"extra":[1,{}],"at":"2026-03-01T09:05:07.042Z","name":"b","level":"Warn"})",
            Expect(ReportLevel::Warn, "b", MorningMs, {{"k", "v"}})},
        ReadEventCase{"null name, null property, repeated key",
                      R"({"level":"error","name":null,"at":"2026-03-01T09:05:07.042Z",)"
                      R"("props":{"a":null,"b":1,"a":true,"c":2.5}})",
                      Expect(ReportLevel::Error, "", MorningMs, {{"a", true}, {"b", 1}, {"c", 2.5}})},
        ReadEventCase{"time with an offset is taken in UTC",
                      R"({"level":"step","name":"a","at":"2026-03-01T10:05:07.042+01:00","props":{}})",
                      Expect(ReportLevel::Step, "a", MorningMs)},
        ReadEventCase{"keys and counts are not cut on reading",
                      R"({"level":"step","name":"a","at":"2026-03-01T09:05:07.042Z","props":{")" +
                          std::string(50, 'k') + R"(":1}})",
                      Expect(ReportLevel::Step, "a", MorningMs, {{std::string(50, 'k'), 1}})},
        ReadEventCase{"error with only the required members",
                      R"({"level":"error","name":"a","at":"2026-03-01T09:05:07.042Z","props":{},)"
                      R"("error":{"domain":"d","code":-2147467259,"message":"m"}})",
                      Expect(ReportLevel::Error, "a", MorningMs, {},
                             ReportError{"d", EFail, "m", std::nullopt, std::nullopt})},
        ReadEventCase{"error with all members",
                      R"({"level":"error","name":"a","at":"2026-03-01T09:05:07.042Z","props":{},)"
                      R"("error":{"stack":"s","underlying":"u","message":"m","code":4,"domain":"d"}})",
                      Expect(ReportLevel::Error, "a", MorningMs, {}, ReportError{"d", 4, "m", "u", "s"})}));

class ReportEventRefused : public testing::TestWithParam<std::string> {};

TEST_P(ReportEventRefused, IsAFormatError) {
  EXPECT_THROW(ReadEventText(GetParam()), FormatError) << GetParam();
}

const std::string At = R"("at":"2026-03-01T09:05:07.042Z")";

INSTANTIATE_TEST_SUITE_P(
    Events, ReportEventRefused,
    testing::Values(
        R"(["step"])", R"("step")", R"({"name":"a",)" + At + R"(,"props":{}})",
        R"({"level":"debug","name":"a",)" + At + R"(,"props":{}})",
        R"({"level":"","name":"a",)" + At + R"(,"props":{}})",
        R"({"level":1,"name":"a",)" + At + R"(,"props":{}})",
        R"({"level":null,"name":"a",)" + At + R"(,"props":{}})",
        R"({"level":"step",)" + At + R"(,"props":{}})",
        R"({"level":"step","name":5,)" + At + R"(,"props":{}})", R"({"level":"step","name":"a","props":{}})",
        R"({"level":"step","name":"a","at":"yesterday","props":{}})",
        R"({"level":"step","name":"a","at":5,"props":{}})", R"({"level":"step","name":"a",)" + At + "}",
        R"({"level":"step","name":"a",)" + At + R"(,"props":[]})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":null})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{"k":[1]}})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{"k":{}}})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{"k":1e400}})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{},"error":"boom"})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{},"error":null})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{},"error":{"domain":"d","message":"m"}})",
        R"({"level":"step","name":"a",)" + At +
            R"(,"props":{},"error":{"domain":"d","code":1.5,"message":"m"}})",
        R"({"level":"step","name":"a",)" + At +
            R"(,"props":{},"error":{"domain":"d","code":2147483648,"message":"m"}})",
        R"({"level":"step","name":"a",)" + At +
            R"(,"props":{},"error":{"domain":"d","code":"1","message":"m"}})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{},"error":{"code":1,"message":"m"}})",
        R"({"level":"step","name":"a",)" + At + R"(,"props":{},"error":{"domain":"d","code":1}})",
        R"({"level":"step","name":"a",)" + At +
            R"(,"props":{},"error":{"domain":"d","code":1,"message":"m","stack":7}})"));

}  // namespace
}  // namespace Mossquill::Core
