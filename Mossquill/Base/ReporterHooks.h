#pragma once

#include <functional>

namespace Mossquill {

class Reporter;
struct Fault;

// Routes the program's error hooks to the report sender: faults nobody handled, the report queue's save on
// the way down, the settings store's failed saves and the damaged settings file it kept aside.
class ReporterHooks {
 public:
  using ReporterSource = std::function<Reporter&()>;

  // Null: Reporter::Shared, taken at the first fault, so that an early crash costs no reporter.
  static void Install(ReporterSource reporter = nullptr);
  static void Uninstall();

  // The fault as an error report: "where" for unexpected errors, "terminating" (and the fatal signal's name
  // as "signal") for crashes.
  static void Record(Reporter& reporter, const Fault& fault);
};

}  // namespace Mossquill
