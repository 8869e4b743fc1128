#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// Durations at the program's precision of 100 ns.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// A point in time with the UTC offset it was given in, at 100 ns precision, years 1 to 9999.
// Equality and order are those of the instants: 10:00+01:00 equals 09:00Z.
class DateTimeOffset {
 public:
  DateTimeOffset() = default;
  // Clock time (ticks since 0001-01-01T00:00:00 on the clock of that offset) and offset in minutes
  // (-840..840).
  DateTimeOffset(std::int64_t clockTicks, int offsetMinutes);
  static DateTimeOffset FromParts(int year, int month, int day, int hour, int minute, int second,
                                  std::int64_t fractionTicks = 0, int offsetMinutes = 0);
  static DateTimeOffset FromUnixMilliseconds(std::int64_t ms);  // offset zero
  static DateTimeOffset UtcNow();

  // Culture-neutral forms: ISO 8601 "2026-12-08T10:24:00Z", "2026-12-08T10:24:00.1234567+01:00",
  // "2026-12-08 10:24:00", "2026-12-08T10:24", "2026-12-08" and the like. A text without an offset is
  // taken as UTC. FormatError when the text is no date.
  static DateTimeOffset Parse(std::string_view text);
  static std::optional<DateTimeOffset> TryParse(std::string_view text);

  std::int64_t ClockTicks() const noexcept { return clockTicks_; }
  std::int64_t UtcTicks() const noexcept;
  int OffsetMinutes() const noexcept { return offsetMinutes_; }
  DateTimeOffset ToUtc() const;
  DateTimeOffset ToOffset(int offsetMinutes) const;
  std::int64_t ToUnixMilliseconds() const;

  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Millisecond() const;
  std::int64_t FractionTicks() const;  // 0..9'999'999 within the second

  // "2026-12-08T10:24:00.0000000+01:00" (seven fractional digits, "+00:00" for UTC).
  std::string ToIso() const;
  // The instant in UTC as "2026-03-01T09:05:07.042Z" (milliseconds truncated).
  std::string ToUtcMillisecondsText() const;
  // Record text form: "2026-12-08 10:24:00 +01:00".
  std::string ToString() const;

  DateTimeOffset operator+(Ticks d) const;
  DateTimeOffset operator-(Ticks d) const;
  Ticks operator-(const DateTimeOffset& other) const;
  bool operator==(const DateTimeOffset& other) const noexcept { return UtcTicks() == other.UtcTicks(); }
  std::strong_ordering operator<=>(const DateTimeOffset& other) const noexcept {
    return UtcTicks() <=> other.UtcTicks();
  }

 private:
  std::int64_t clockTicks_ = 0;
  int offsetMinutes_ = 0;
};

}  // namespace Mossquill::Core
