#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "DateTime.h"
#include "Errors.h"
#include "FuzzCheck.h"

using Mossquill::Core::DateTimeOffset;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = DateTimeOffset::TryParse(text);

  // Parse and TryParse agree; Parse fails only with a format error.
  try {
    const auto parsed = DateTimeOffset::Parse(text);
    Check(value && parsed.ToIso() == value->ToIso(), "Parse accepted what TryParse refused", text);
  } catch (const Mossquill::Core::FormatError&) {
    Check(!value, "Parse refused what TryParse accepted", text);
  }
  if (!value) return 0;

  Check(value->OffsetMinutes() >= -840 && value->OffsetMinutes() <= 840, "offset out of range", text);
  Check(value->Year() >= 1 && value->Year() <= 9999, "year out of range", text);
  Check(value->ToUtc().Year() >= 1 && value->ToUtc().Year() <= 9999, "UTC year out of range", text);

  const std::string iso = value->ToIso();
  const auto back = DateTimeOffset::TryParse(iso);
  Check(back.has_value(), "ToIso does not parse", text);
  Check(*back == *value && back->OffsetMinutes() == value->OffsetMinutes() &&
            back->ClockTicks() == value->ClockTicks() && back->ToIso() == iso,
        "ToIso does not round-trip", text);

  const auto record = DateTimeOffset::TryParse(value->ToString());
  Check(record && record->ClockTicks() == value->ClockTicks() - value->FractionTicks() &&
            record->OffsetMinutes() == value->OffsetMinutes(),
        "ToString does not round-trip", text);

  const auto utc = DateTimeOffset::TryParse(value->ToUtcMillisecondsText());
  Check(utc && utc->OffsetMinutes() == 0 && utc->UtcTicks() == value->UtcTicks() - value->UtcTicks() % 10'000,
        "ToUtcMillisecondsText does not round-trip", text);
  Check(DateTimeOffset::FromUnixMilliseconds(value->ToUnixMilliseconds()) == *utc,
        "Unix milliseconds disagree", text);
  return 0;
}
