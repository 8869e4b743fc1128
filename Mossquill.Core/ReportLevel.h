#pragma once

#include <optional>
#include <string_view>

namespace Mossquill::Core {

enum class ReportLevel { Step = 0, Warn = 1, Error = 2 };

// The member's name, as in "Warn".
std::string_view ToString(ReportLevel level);
// The word the report formats use: "step", "warn", "error".
std::string_view ReportLevelWord(ReportLevel level);
// A level word in any letter case; nothing when it names no level.
std::optional<ReportLevel> ReportLevelFromWord(std::string_view word);

}  // namespace Mossquill::Core
