#include "App/LaunchOptions.h"

#include "Text.h"

namespace Mossquill {

LaunchOptions LaunchOptions::Parse(const std::vector<std::string>& args) {
  LaunchOptions options;
  // The last "--check" with a folder after it wins; one at the very end has none and is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--check") options.CheckFolder = args[i + 1];
  }
  for (const auto& arg : args) {
    if (arg == "--background" || Core::Text::StartsWith(arg, "----AppNotificationActivated:")) {
      options.Background = true;
    }
  }
  options.Args = args;
  return options;
}

std::string LaunchOptions::ToString() const {
  return std::string("LaunchOptions { Background = ") + (Background ? "true" : "false") +
         ", CheckFolder = " + (CheckFolder ? *CheckFolder : "null") +
         ", Args = " + std::to_string(Args.size()) + " arguments }";
}

}  // namespace Mossquill
