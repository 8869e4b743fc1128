#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Mossquill {

// What the command line and the switches of tests, the self-check and the benchmark ask of this start. The
// entry reads them once; nothing else in the program reads the environment for them.
struct LaunchOptions {
  // A variable of the environment by name, or nothing when it is unset or empty.
  using Environment = std::function<std::optional<std::string>(const char* name)>;

  bool Background = false;                 // start without showing the panel
  std::optional<std::string> CheckFolder;  // present: a self-check run writing to that folder
  bool Offline = false;                    // "--offline" with "--check": the self-check without a network
  std::vector<std::string> Args;           // the raw arguments, without the program path

  // "MOSSQUILL_BASE_URL": the service a self-check run uses.
  std::optional<std::string> CheckBase;
  // "MOSSQUILL_TEST_BASE_URL": a service on this machine for tests and the benchmark; another host is
  // ignored.
  std::optional<std::string> TestBase;
  // "MOSSQUILL_TEST_CERTIFICATE": a PEM file that the program's WebSockets also trust on this machine, so
  // the local service can serve wss with a certificate made at test time; kept only with a TestBase.
  std::optional<std::string> TestCertificate;
  // "MOSSQUILL_REPORTS": reports are written to this file as lines instead of being sent; a self-check run
  // writes "reports.jsonl" in its folder.
  std::optional<std::string> ReportsFile;
  // "MOSSQUILL_TEST_ACTIVATIONS": every activation handed over to this copy is appended to this file.
  std::optional<std::string> ActivationsFile;
  // "MOSSQUILL_BENCH_MARKS": the benchmark's marks are appended to this file.
  std::optional<std::string> BenchMarksFile;
  // "MOSSQUILL_UPDATE_FEED" and "MOSSQUILL_UPDATE_KEY": the update feed and its key, read only with
  // "--update-test".
  std::optional<std::string> UpdateFeed;
  std::optional<std::string> UpdateKey;
  // "QT_LOGGING_RULES" set: Qt logs as those rules ask, the web engine's start-up block included.
  bool QtLoggingRules = false;

  // Without an environment only the command line is read.
  static LaunchOptions Parse(const std::vector<std::string>& args, const Environment& environment = {});
  // This process's environment.
  static std::optional<std::string> ProcessEnvironment(const char* name);

  bool operator==(const LaunchOptions&) const = default;
  // The arguments may hold a sign-in link, so only their number is shown.
  std::string ToString() const;
};

}  // namespace Mossquill
