/*
 * Installs closures that call the reporter source only when a hook fires, turning faults, the
 * queue save on the way down and settings failures into reports; Uninstall clears all four hooks.
 */
#include "Base/ReporterHooks.h"

#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

void ReporterHooks::Install(ReporterSource reporter) {
  if (!reporter) reporter = []() -> Reporter& { return Reporter::Shared(); };
  Faults::SetRecorder([reporter](const Fault& fault) { Record(reporter(), fault); });
  Faults::SetSaver([reporter] { reporter().SaveNow(); });
  Settings::OnSaveFailed(
      [reporter](std::exception_ptr error) { reporter().Warn("settings not saved", error); });
  Settings::OnDamaged([reporter](std::exception_ptr error, const std::filesystem::path& kept) {
    reporter().Warn("settings damaged", error, {{"kept", kept.filename().string()}});
  });
}

void ReporterHooks::Uninstall() {
  Faults::SetRecorder(nullptr);
  Faults::SetSaver(nullptr);
  Settings::OnSaveFailed(nullptr);
  Settings::OnDamaged(nullptr);
}

// Only the fields that are present go in: a fault without Where, Terminating or Signal becomes an
// error with no properties.
void ReporterHooks::Record(Reporter& reporter, const Fault& fault) {
  Core::ReportProps props;
  if (fault.Where) props.Set("where", *fault.Where);
  if (fault.Terminating) props.Set("terminating", *fault.Terminating);
  if (!fault.Signal.empty()) props.Set("signal", fault.Signal);
  reporter.Error(fault.Name, fault.Error, std::move(props));
}

}  // namespace Mossquill
