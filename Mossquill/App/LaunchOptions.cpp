/*
 * Turns the command line and selected environment variables into one LaunchOptions value. Parse
 * reads the arguments first, then asks the given Environment for each variable. ProcessEnvironment
 * serves as that source for the real process. ToString gives a line for logs.
 */
#include "App/LaunchOptions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Text.h"
#include "Uri.h"

namespace Mossquill {

namespace {

// A missing value is printed as "null".
std::string Shown(const std::optional<std::string>& value) {
  return value ? *value : "null";
}

bool IsLoopback(const std::string& text) {
  const auto uri = Core::Uri::TryParse(text);
  return uri && (uri->Host == "127.0.0.1" || uri->Host == "localhost");
}

}  // namespace

LaunchOptions LaunchOptions::Parse(const std::vector<std::string>& args, const Environment& environment) {
  LaunchOptions options;
  // The last "--check" with a folder after it wins; one at the very end has none and is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--check") options.CheckFolder = args[i + 1];
  }
  for (const auto& arg : args) {
    // A notification centre activation also starts the program without showing the panel.
    if (arg == "--background" || Core::Text::StartsWith(arg, "----AppNotificationActivated:")) {
      options.Background = true;
    }
  }
  // Offline is false unless a check folder is present.
  options.Offline = options.CheckFolder && std::find(args.begin(), args.end(), "--offline") != args.end();
  options.Args = args;

  if (environment) {
    options.CheckBase = environment("MOSSQUILL_BASE_URL");
    options.TestBase = environment("MOSSQUILL_TEST_BASE_URL");
    // When a non-loopback base is dropped, the certificate below is never read.
    if (options.TestBase && !IsLoopback(*options.TestBase)) options.TestBase.reset();
    if (options.TestBase) options.TestCertificate = environment("MOSSQUILL_TEST_CERTIFICATE");
    options.ReportsFile = environment("MOSSQUILL_REPORTS");
    options.ActivationsFile = environment("MOSSQUILL_TEST_ACTIVATIONS");
    options.BenchMarksFile = environment("MOSSQUILL_BENCH_MARKS");
    options.QtLoggingRules = environment("QT_LOGGING_RULES").has_value();
    // Without "--update-test", any update variables in the environment are ignored.
    if (std::find(args.begin(), args.end(), "--update-test") != args.end()) {
      options.UpdateFeed = environment("MOSSQUILL_UPDATE_FEED");
      options.UpdateKey = environment("MOSSQUILL_UPDATE_KEY");
    }
  }
  // The folder's file replaces any MOSSQUILL_REPORTS, even when no environment is given.
  if (options.CheckFolder)
    options.ReportsFile = (std::filesystem::path(*options.CheckFolder) / "reports.jsonl").string();
  return options;
}

std::optional<std::string> LaunchOptions::ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset, so QT_LOGGING_RULES="" leaves QtLoggingRules false.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string LaunchOptions::ToString() const {
  return std::string("LaunchOptions { Background = ") + (Background ? "true" : "false") +
         ", CheckFolder = " + Shown(CheckFolder) + ", Offline = " + (Offline ? "true" : "false") +
         ", Args = " + std::to_string(Args.size()) + " arguments, CheckBase = " + Shown(CheckBase) +
         ", TestBase = " + Shown(TestBase) + ", TestCertificate = " + Shown(TestCertificate) +
         ", ReportsFile = " + Shown(ReportsFile) + ", ActivationsFile = " + Shown(ActivationsFile) +
         ", BenchMarksFile = " + Shown(BenchMarksFile) + ", UpdateFeed = " + Shown(UpdateFeed) +
         ", UpdateKey = " + Shown(UpdateKey) + ", QtLoggingRules = " + (QtLoggingRules ? "true" : "false") +
         " }";
}

}  // namespace Mossquill
