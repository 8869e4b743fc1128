#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "DateTime.h"
#include "ReportError.h"
#include "ReportLevel.h"
#include "ReportProps.h"

namespace Mossquill::Core {

// One diagnostic record. Its JSON form is written and read by ReportQueue.
struct ReportEvent {
  static constexpr std::size_t MaxNameLength = 80;  // UTF-16 units
  static constexpr std::size_t MaxProps = 20;
  static constexpr std::size_t MaxKeyLength = 40;

  ReportLevel Level = ReportLevel::Step;
  std::string Name;
  DateTimeOffset At;  // UTC
  ReportProps Props;
  std::optional<ReportError> Error;

  // An event of now, with the name and properties bounded; a null error means none.
  static ReportEvent Make(ReportLevel level, std::string_view name, const ReportProps& props = {},
                          std::exception_ptr error = nullptr);
  // The same at a given time (taken in UTC).
  static ReportEvent MakeAt(DateTimeOffset at, ReportLevel level, std::string_view name,
                            const ReportProps& props = {}, std::exception_ptr error = nullptr);

  bool operator==(const ReportEvent&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill::Core
