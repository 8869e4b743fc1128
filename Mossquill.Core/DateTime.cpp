#include "DateTime.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "Errors.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::int64_t TicksPerMillisecond = 10'000;
constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
constexpr std::int64_t MaxTicks = 3'652'059 * TicksPerDay - 1;  // 9999-12-31T23:59:59.9999999
constexpr std::int64_t UnixEpochTicks = 719'162 * TicksPerDay;  // 1970-01-01
constexpr int MaxOffsetMinutes = 14 * 60;

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int year, int month, int day) {
  static constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const std::int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + before[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0) +
         day - 1;
}

struct Civil {
  int Year, Month, Day;
};

Civil CivilFromDays(std::int64_t days) {
  // Shift to a year starting on 1 March so the leap day is the year's last (H. Hinnant's algorithm), with
  // 0000-03-01 as day zero.
  const std::int64_t z = days + 306;
  const std::int64_t era = z / 146'097;
  const std::int64_t dayOfEra = z - era * 146'097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

void CheckOffset(int offsetMinutes) {
  if (offsetMinutes < -MaxOffsetMinutes || offsetMinutes > MaxOffsetMinutes)
    throw std::out_of_range("UTC offset out of range: " + std::to_string(offsetMinutes) + " minutes");
}

void CheckTicks(std::int64_t ticks) {
  if (ticks < 0 || ticks > MaxTicks) throw std::out_of_range("Date out of range (years 1 to 9999)");
}

std::string Two(int value) {
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string OffsetText(int offsetMinutes) {
  const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return std::string(offsetMinutes < 0 ? "-" : "+") + Two(magnitude / 60) + ":" + Two(magnitude % 60);
}

// Reads the forms the program exchanges; nothing when the text is not one of them.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<DateTimeOffset> Read() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    std::int64_t fraction = 0;
    if (!Digits(4, year) || !Take('-') || !Digits(2, month) || !Take('-') || !Digits(2, day)) return {};
    if (pos_ < text_.size()) {
      if (!Take('T') && !Take(' ')) return {};
      if (!Digits(2, hour) || !Take(':') || !Digits(2, minute)) return {};
      if (Take(':')) {
        if (!Digits(2, second)) return {};
        if (Take('.') && !Fraction(fraction)) return {};
      }
      if (pos_ < text_.size() && !Offset(offset)) return {};
    }
    if (pos_ != text_.size()) return {};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return {};
    if (hour > 23 || minute > 59 || second > 59) return {};
    const std::int64_t clock = DaysFromCivil(year, month, day) * TicksPerDay + hour * 3600 * TicksPerSecond +
                               minute * TicksPerMinute + second * TicksPerSecond + fraction;
    const std::int64_t utc = clock - offset * TicksPerMinute;
    if (utc < 0 || utc > MaxTicks) return {};
    return DateTimeOffset(clock, offset);
  }

 private:
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool IsDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool Digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (!IsDigit()) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return true;
  }

  // Digits beyond the seventh are below the program's precision and are cut off, not rounded: rounding
  // could carry into the next day or past the last representable instant.
  bool Fraction(std::int64_t& ticks) {
    int count = 0;
    ticks = 0;
    for (; IsDigit(); ++pos_, ++count)
      if (count < 7) ticks = ticks * 10 + (text_[pos_] - '0');
    for (int i = count; i < 7; ++i) ticks *= 10;
    return count > 0;
  }

  // "Z", "+hh:mm", "+hhmm" or "+hh", optionally after one blank as in "2026-12-08 10:24:00 +01:00".
  bool Offset(int& minutes) {
    if (Take('Z') || Take('z')) return true;
    Take(' ');
    const bool negative = Take('-');
    if (!negative && !Take('+')) return false;
    int hours = 0, rest = 0;
    if (!Digits(2, hours)) return false;
    if (Take(':')) {
      if (!Digits(2, rest)) return false;
    } else if (IsDigit() && !Digits(2, rest)) {
      return false;
    }
    if (hours > 14 || rest > 59) return false;
    minutes = hours * 60 + rest;
    if (minutes > MaxOffsetMinutes) return false;
    if (negative) minutes = -minutes;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

DateTimeOffset::DateTimeOffset(std::int64_t clockTicks, int offsetMinutes)
    : clockTicks_(clockTicks), offsetMinutes_(offsetMinutes) {
  CheckOffset(offsetMinutes);
  CheckTicks(clockTicks);
  CheckTicks(UtcTicks());
}

DateTimeOffset DateTimeOffset::FromParts(int year, int month, int day, int hour, int minute, int second,
                                         std::int64_t fractionTicks, int offsetMinutes) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fractionTicks < 0 ||
      fractionTicks >= TicksPerSecond)
    throw std::out_of_range("Invalid date or time parts");
  return DateTimeOffset(DaysFromCivil(year, month, day) * TicksPerDay + hour * 3600 * TicksPerSecond +
                            minute * TicksPerMinute + second * TicksPerSecond + fractionTicks,
                        offsetMinutes);
}

DateTimeOffset DateTimeOffset::FromUnixMilliseconds(std::int64_t ms) {
  constexpr std::int64_t lowest = -UnixEpochTicks / TicksPerMillisecond;
  constexpr std::int64_t highest = (MaxTicks - UnixEpochTicks) / TicksPerMillisecond;
  if (ms < lowest || ms > highest) throw std::out_of_range("Unix time out of range: " + std::to_string(ms));
  return DateTimeOffset(UnixEpochTicks + ms * TicksPerMillisecond, 0);
}

DateTimeOffset DateTimeOffset::UtcNow() {
  const auto sinceEpoch =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return DateTimeOffset(UnixEpochTicks + sinceEpoch.count(), 0);
}

std::optional<DateTimeOffset> DateTimeOffset::TryParse(std::string_view text) {
  return Reader(Text::Trim(text)).Read();
}

DateTimeOffset DateTimeOffset::Parse(std::string_view text) {
  if (auto value = TryParse(text)) return *value;
  throw FormatError("Not a valid date and time: \"" + std::string(text) + "\"");
}

std::int64_t DateTimeOffset::UtcTicks() const noexcept {
  return clockTicks_ - static_cast<std::int64_t>(offsetMinutes_) * TicksPerMinute;
}

DateTimeOffset DateTimeOffset::ToUtc() const {
  return DateTimeOffset(UtcTicks(), 0);
}

DateTimeOffset DateTimeOffset::ToOffset(int offsetMinutes) const {
  CheckOffset(offsetMinutes);
  return DateTimeOffset(UtcTicks() + offsetMinutes * TicksPerMinute, offsetMinutes);
}

std::int64_t DateTimeOffset::ToUnixMilliseconds() const {
  // UTC ticks are never negative and the epoch is a whole millisecond, so this rounds toward the past.
  return UtcTicks() / TicksPerMillisecond - UnixEpochTicks / TicksPerMillisecond;
}

int DateTimeOffset::Year() const {
  return CivilFromDays(clockTicks_ / TicksPerDay).Year;
}
int DateTimeOffset::Month() const {
  return CivilFromDays(clockTicks_ / TicksPerDay).Month;
}
int DateTimeOffset::Day() const {
  return CivilFromDays(clockTicks_ / TicksPerDay).Day;
}
int DateTimeOffset::Hour() const {
  return static_cast<int>(clockTicks_ % TicksPerDay / (3600 * TicksPerSecond));
}
int DateTimeOffset::Minute() const {
  return static_cast<int>(clockTicks_ % (3600 * TicksPerSecond) / TicksPerMinute);
}
int DateTimeOffset::Second() const {
  return static_cast<int>(clockTicks_ % TicksPerMinute / TicksPerSecond);
}
int DateTimeOffset::Millisecond() const {
  return static_cast<int>(clockTicks_ % TicksPerSecond / TicksPerMillisecond);
}
std::int64_t DateTimeOffset::FractionTicks() const {
  return clockTicks_ % TicksPerSecond;
}

namespace {

std::string DateAndTime(const DateTimeOffset& value, char separator) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", value.Year(), value.Month(), value.Day(),
                separator, value.Hour(), value.Minute(), value.Second());
  return text;
}

}  // namespace

std::string DateTimeOffset::ToIso() const {
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%07lld", static_cast<long long>(FractionTicks()));
  return DateAndTime(*this, 'T') + fraction + OffsetText(offsetMinutes_);
}

std::string DateTimeOffset::ToUtcMillisecondsText() const {
  const DateTimeOffset utc = ToUtc();
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", utc.Millisecond());
  return DateAndTime(utc, 'T') + millis + "Z";
}

std::string DateTimeOffset::ToString() const {
  return DateAndTime(*this, ' ') + " " + OffsetText(offsetMinutes_);
}

DateTimeOffset DateTimeOffset::operator+(Ticks d) const {
  if ((d.count() > 0 && clockTicks_ > MaxTicks - d.count()) || (d.count() < 0 && clockTicks_ < -d.count()))
    throw std::out_of_range("Date out of range (years 1 to 9999)");
  return DateTimeOffset(clockTicks_ + d.count(), offsetMinutes_);
}

DateTimeOffset DateTimeOffset::operator-(Ticks d) const {
  if (d.count() == std::numeric_limits<std::int64_t>::min())
    throw std::out_of_range("Date out of range (years 1 to 9999)");
  return *this + Ticks(-d.count());
}

Ticks DateTimeOffset::operator-(const DateTimeOffset& other) const {
  return Ticks(UtcTicks() - other.UtcTicks());
}

}  // namespace Mossquill::Core
