#include "DateTime.h"

#include <gtest/gtest.h>

#include "Errors.h"

using namespace Mossquill::Core;

namespace Mossquill::Core {
void PrintTo(const DateTimeOffset& value, std::ostream* out) {
  *out << value.ToIso();
}
}  // namespace Mossquill::Core

TEST(DateTimeTests, ParsesTheExchangedForms) {
  struct Case {
    std::string Text;
    std::string Iso;  // ToIso of the result: clock time and offset as given
  };
  const Case cases[] = {
      {"2026-12-08", "2026-12-08T00:00:00.0000000+00:00"},
      {"2026-12-08T10:24", "2026-12-08T10:24:00.0000000+00:00"},
      {"2026-12-08T10:24:05", "2026-12-08T10:24:05.0000000+00:00"},
      {"2026-12-08 10:24:05", "2026-12-08T10:24:05.0000000+00:00"},
      {"2026-12-08T10:24:05Z", "2026-12-08T10:24:05.0000000+00:00"},
      {"2026-12-08t10:24:05z", ""},  // lower-case "t" is not a separator
      {"2026-12-08T10:24:05z", "2026-12-08T10:24:05.0000000+00:00"},
      {"2026-12-08T10:24:05.5Z", "2026-12-08T10:24:05.5000000+00:00"},
      {"2026-12-08T10:24:05.042Z", "2026-12-08T10:24:05.0420000+00:00"},
      {"2026-12-08T10:24:05.1234567+01:00", "2026-12-08T10:24:05.1234567+01:00"},
      {"2026-12-08T10:24:05.123456789Z", "2026-12-08T10:24:05.1234567+00:00"},  // cut, not rounded
      {"2026-12-08T10:24:05.99999999Z", "2026-12-08T10:24:05.9999999+00:00"},
      {"2026-12-08T10:24+05:30", "2026-12-08T10:24:00.0000000+05:30"},
      {"2026-12-08T10:24:05-0800", "2026-12-08T10:24:05.0000000-08:00"},
      {"2026-12-08T10:24:05+02", "2026-12-08T10:24:05.0000000+02:00"},
      {"2026-12-08T10:24:05+14:00", "2026-12-08T10:24:05.0000000+14:00"},
      {"2026-12-08T10:24:05-14:00", "2026-12-08T10:24:05.0000000-14:00"},
      {"2026-12-08 10:24:05 +01:00", "2026-12-08T10:24:05.0000000+01:00"},  // ToString's form
      {" \t2026-12-08T10:24Z\n", "2026-12-08T10:24:00.0000000+00:00"},
      {"2024-02-29", "2024-02-29T00:00:00.0000000+00:00"},
      {"2000-02-29", "2000-02-29T00:00:00.0000000+00:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.0000000+00:00"},
      {"9999-12-31T23:59:59.9999999Z", "9999-12-31T23:59:59.9999999+00:00"},
  };
  for (const auto& c : cases) {
    const auto value = DateTimeOffset::TryParse(c.Text);
    if (c.Iso.empty()) {
      EXPECT_FALSE(value) << c.Text;
      continue;
    }
    ASSERT_TRUE(value) << c.Text;
    EXPECT_EQ(value->ToIso(), c.Iso) << c.Text;
    EXPECT_EQ(DateTimeOffset::Parse(c.Text).ToIso(), c.Iso);
  }
}

TEST(DateTimeTests, RejectsInvalidDatesWithTheTextInTheMessage) {
  const char* cases[] = {
      "",
      "   ",
      "2026-02-30",
      "2025-02-29",  // not a leap year
      "1900-02-29",  // century, not a leap year
      "2026-13-01",
      "2026-00-10",
      "2026-04-31",
      "0000-01-01",
      "2026-12-08T24:00",
      "2026-12-08T23:60",
      "2026-12-08T23:59:60",
      "2026-12-08T10",
      "2026-12-08T10:24:05.",
      "2026-12-08T10:24.5",
      "2026-12-08T10:24:05+15:00",
      "2026-12-08T10:24:05+14:01",
      "2026-12-08T10:24:05+01:60",
      "2026-12-08T10:24:05+1",
      "2026-12-08T10:24:05+01:0",
      "2026-12-08T10:24:05+010",
      "2026-12-08T10:24:05ZZ",
      "2026-12-08T10:24:05 Z",
      "2026-12-08  10:24",
      "2026-12-08Z",
      "2026-12-8",
      "26-12-08",
      "2026/12/08",
      "2026-12-08T10:24:05Zjunk",
      "0001-01-01T00:30+01:00",                                  // before year 1 in UTC
      "9999-12-31T23:30-01:00",                                  // after year 9999 in UTC
      "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x96-12-08",  // full-width digits
  };
  for (const char* text : cases) {
    EXPECT_FALSE(DateTimeOffset::TryParse(text)) << text;
    try {
      DateTimeOffset::Parse(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
    }
  }
}

TEST(DateTimeTests, OffsetsCrossMidnightAndYearBoundaries) {
  struct Case {
    std::string Text, Utc;
  };
  const Case cases[] = {
      {"2026-01-01T00:30+01:00", "2025-12-31T23:30:00.000Z"},
      {"2025-12-31T23:30-01:00", "2026-01-01T00:30:00.000Z"},
      {"2024-03-01T05:00+14:00", "2024-02-29T15:00:00.000Z"},
      {"2023-03-01T05:00+14:00", "2023-02-28T15:00:00.000Z"},
      {"2024-02-28T20:00-14:00", "2024-02-29T10:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const auto value = DateTimeOffset::Parse(c.Text);
    EXPECT_EQ(value.ToUtcMillisecondsText(), c.Utc) << c.Text;
    EXPECT_EQ(value, DateTimeOffset::Parse(c.Utc)) << c.Text;
    EXPECT_EQ(value.ToUtc().ToOffset(value.OffsetMinutes()).ToIso(), value.ToIso());
  }
  EXPECT_EQ(DateTimeOffset::Parse("2026-06-15T12:00:00.0429999+05:45").ToUtcMillisecondsText(),
            "2026-06-15T06:15:00.042Z");  // milliseconds cut, not rounded
  const auto newYear = DateTimeOffset::Parse("2026-01-01T00:30+01:00");
  EXPECT_EQ(newYear.Year(), 2026);
  EXPECT_EQ(newYear.ToUtc().Year(), 2025);
  EXPECT_EQ(newYear.ToUtc().Month(), 12);
  EXPECT_EQ(newYear.ToUtc().Day(), 31);
  EXPECT_EQ(newYear.ToUtc().Hour(), 23);
}

TEST(DateTimeTests, EqualityAndOrderAreThoseOfInstants) {
  const auto a = DateTimeOffset::Parse("2026-12-08T10:00+01:00");
  const auto b = DateTimeOffset::Parse("2026-12-08T09:00Z");
  const auto c = DateTimeOffset::Parse("2026-12-08T09:30Z");
  EXPECT_EQ(a, b);
  EXPECT_NE(a.ToIso(), b.ToIso());  // the offset given is kept
  EXPECT_LT(a, c);
  EXPECT_GT(c, b);
  EXPECT_EQ(c - a, Ticks(std::chrono::minutes(30)));
}

TEST(DateTimeTests, PartsOfTheClockTime) {
  const auto value = DateTimeOffset::Parse("2024-02-29T23:59:58.1234567-03:30");
  EXPECT_EQ(value.Year(), 2024);
  EXPECT_EQ(value.Month(), 2);
  EXPECT_EQ(value.Day(), 29);
  EXPECT_EQ(value.Hour(), 23);
  EXPECT_EQ(value.Minute(), 59);
  EXPECT_EQ(value.Second(), 58);
  EXPECT_EQ(value.Millisecond(), 123);
  EXPECT_EQ(value.FractionTicks(), 1'234'567);
  EXPECT_EQ(value.OffsetMinutes(), -210);
  EXPECT_EQ(value.UtcTicks(), value.ClockTicks() + 210LL * 60 * 10'000'000);
  EXPECT_EQ(value, DateTimeOffset::FromParts(2024, 2, 29, 23, 59, 58, 1'234'567, -210));
}

TEST(DateTimeTests, CalendarMatchesDayCountsEverywhere) {
  // Walk day by day across leap years, centuries and the 400-year cycle; every day must read back.
  auto day = DateTimeOffset::FromParts(1899, 12, 25, 12, 0, 0);
  int year = 1899, month = 12, dayOfMonth = 25;
  const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < 200 * 366; ++i) {
    ASSERT_EQ(day.Year(), year);
    ASSERT_EQ(day.Month(), month);
    ASSERT_EQ(day.Day(), dayOfMonth);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int length = month == 2 && leap ? 29 : daysIn[month - 1];
    if (++dayOfMonth > length) {
      dayOfMonth = 1;
      if (++month > 12) month = 1, ++year;
    }
    day = day + Ticks(std::chrono::hours(24));
  }
  EXPECT_EQ(DateTimeOffset::FromParts(1, 1, 1, 0, 0, 0).ClockTicks(), 0);
  EXPECT_EQ(DateTimeOffset::FromParts(9999, 12, 31, 23, 59, 59, 9'999'999).ClockTicks(),
            3'155'378'975'999'999'999);
  EXPECT_EQ(DateTimeOffset::FromParts(9999, 12, 31, 0, 0, 0).Day(), 31);
}

TEST(DateTimeTests, TextForms) {
  const auto value = DateTimeOffset::Parse("2026-03-01T10:05:07.0429999+01:00");
  EXPECT_EQ(value.ToIso(), "2026-03-01T10:05:07.0429999+01:00");
  EXPECT_EQ(value.ToUtcMillisecondsText(), "2026-03-01T09:05:07.042Z");
  EXPECT_EQ(value.ToString(), "2026-03-01 10:05:07 +01:00");
  EXPECT_EQ(DateTimeOffset::Parse("2026-03-01T10:05-00:30").ToIso(), "2026-03-01T10:05:00.0000000-00:30");
  EXPECT_EQ(DateTimeOffset().ToIso(), "0001-01-01T00:00:00.0000000+00:00");
}

TEST(DateTimeTests, UnixMilliseconds) {
  EXPECT_EQ(DateTimeOffset::FromUnixMilliseconds(0).ToIso(), "1970-01-01T00:00:00.0000000+00:00");
  EXPECT_EQ(DateTimeOffset::FromUnixMilliseconds(1'767'225'600'123).ToUtcMillisecondsText(),
            "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(DateTimeOffset::FromUnixMilliseconds(-1).ToUtcMillisecondsText(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(DateTimeOffset::Parse("2026-01-01T01:00:00.1239999+01:00").ToUnixMilliseconds(),
            1'767'225'600'123);
  EXPECT_EQ(DateTimeOffset::Parse("1969-12-31T23:59:59.9995Z").ToUnixMilliseconds(), -1);  // toward the past
  EXPECT_EQ(DateTimeOffset::FromUnixMilliseconds(-62'135'596'800'000).ToIso(),
            "0001-01-01T00:00:00.0000000+00:00");
  EXPECT_THROW(DateTimeOffset::FromUnixMilliseconds(-62'135'596'800'001), std::out_of_range);
  EXPECT_THROW(DateTimeOffset::FromUnixMilliseconds(253'402'300'800'000), std::out_of_range);
}

TEST(DateTimeTests, ArithmeticKeepsTheOffsetAndChecksRange) {
  const auto value = DateTimeOffset::Parse("2026-12-31T23:59:59.9999999+02:00");
  const auto later = value + Ticks(1);
  EXPECT_EQ(later.ToIso(), "2027-01-01T00:00:00.0000000+02:00");
  EXPECT_EQ((later - Ticks(1)).ToIso(), value.ToIso());
  EXPECT_EQ(later - value, Ticks(1));
  EXPECT_THROW(DateTimeOffset::Parse("9999-12-31T23:59:59.9999999Z") + Ticks(1), std::out_of_range);
  EXPECT_THROW(DateTimeOffset() - Ticks(1), std::out_of_range);
  EXPECT_THROW(DateTimeOffset() - Ticks(std::numeric_limits<std::int64_t>::min()), std::out_of_range);
  EXPECT_THROW(DateTimeOffset() + Ticks(std::numeric_limits<std::int64_t>::max()), std::out_of_range);
}

TEST(DateTimeTests, ConstructionChecksRanges) {
  EXPECT_THROW(DateTimeOffset(0, 841), std::out_of_range);
  EXPECT_THROW(DateTimeOffset(0, 60), std::out_of_range);  // UTC instant before year 1
  EXPECT_THROW(DateTimeOffset(-1, 0), std::out_of_range);
  EXPECT_THROW(DateTimeOffset::FromParts(2026, 2, 29, 0, 0, 0), std::out_of_range);
  EXPECT_THROW(DateTimeOffset::FromParts(2026, 1, 1, 0, 0, 0, 10'000'000), std::out_of_range);
  EXPECT_THROW(DateTimeOffset().ToOffset(-60), std::out_of_range);
}

TEST(DateTimeTests, UtcNowIsUtcAndAgreesWithTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const auto now = DateTimeOffset::UtcNow();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(now.OffsetMinutes(), 0);
  const auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(now.ToUnixMilliseconds(), ms(before));
  EXPECT_LE(now.ToUnixMilliseconds(), ms(after));
}
