/*
 * Parses the address only for its scheme and leaves the launch to the launcher; the callback owns
 * its own copies of the properties and step, because Open returns without waiting for the launch.
 */
#include "Base/OutsideLinks.h"

#include <exception>
#include <utility>

#include "Base/Reporter.h"
#include "Platform/Activation/Launcher.h"
#include "Uri.h"

namespace Mossquill {

void OutsideLinks::Open(std::string uri, std::string_view why, std::string openedStep) {
  const auto parsed = Core::Uri::TryParse(uri);
  // An address that does not parse is still reported, with an empty scheme.
  Core::ReportProps props{{"scheme", parsed ? parsed->Scheme : std::string()}, {"why", std::string(why)}};
  Launcher::LaunchInBackground(std::move(uri), [props = std::move(props), step = std::move(openedStep)](
                                                   bool opened, std::exception_ptr error) {
    if (!opened) {
      Reporter::Shared().Warn("link not opened", error, props);
    } else if (!step.empty()) {
      Reporter::Shared().Step(step);
    }
  });
}

}  // namespace Mossquill
