#include "ReportEvent.h"

#include "Text.h"

namespace Mossquill::Core {

ReportEvent ReportEvent::Make(ReportLevel level, std::string_view name, const ReportProps& props,
                              std::exception_ptr error) {
  return MakeAt(DateTimeOffset::UtcNow(), level, name, props, std::move(error));
}

ReportEvent ReportEvent::MakeAt(DateTimeOffset at, ReportLevel level, std::string_view name,
                                const ReportProps& props, std::exception_ptr error) {
  ReportEvent event;
  event.Level = level;
  event.Name = Utf16::Cut(name, MaxNameLength);
  event.At = at.ToUtc();
  std::size_t taken = 0;
  for (const auto& [key, value] : props) {
    if (taken++ == MaxProps) break;
    // Two keys that meet after the cut: the first one stays.
    std::string cutKey = Utf16::Cut(key, MaxKeyLength);
    if (event.Props.Find(cutKey) == nullptr) event.Props.Set(std::move(cutKey), value);
  }
  if (error) event.Error = ReportError::From(std::move(error));
  return event;
}

std::string ReportEvent::ToString() const {
  return "ReportEvent { Level = " + std::string(Core::ToString(Level)) + ", Name = " + Name +
         ", At = " + At.ToIso() + ", Props = " + Props.ToString() +
         ", Error = " + (Error ? Error->ToString() : "(none)") + " }";
}

}  // namespace Mossquill::Core
