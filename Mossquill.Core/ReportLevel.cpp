#include "ReportLevel.h"

#include "Text.h"

namespace Mossquill::Core {

std::string_view ToString(ReportLevel level) {
  switch (level) {
    case ReportLevel::Step:
      return "Step";
    case ReportLevel::Warn:
      return "Warn";
    case ReportLevel::Error:
      return "Error";
  }
  return "Step";
}

std::string_view ReportLevelWord(ReportLevel level) {
  switch (level) {
    case ReportLevel::Step:
      return "step";
    case ReportLevel::Warn:
      return "warn";
    case ReportLevel::Error:
      return "error";
  }
  return "step";
}

std::optional<ReportLevel> ReportLevelFromWord(std::string_view word) {
  for (ReportLevel level : {ReportLevel::Step, ReportLevel::Warn, ReportLevel::Error}) {
    if (Text::EqualsIgnoreCase(word, ReportLevelWord(level))) return level;
  }
  return std::nullopt;
}

}  // namespace Mossquill::Core
