#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcorotask.h>

namespace Mossquill {

struct WebViewEnvironmentOptions {
  // Browser command-line switches, blank separated; double quotes group text with blanks
  // ("--user-agent=\"A B\"").
  std::string AdditionalBrowserArguments;

  bool operator==(const WebViewEnvironmentOptions&) const = default;
  std::string ToString() const;
};

// Where and how the browser engine runs: its user-data folder and its command line. Creating one only checks
// and records; the engine starts, and the folder is made, when the first control ensures its core.
class WebViewEnvironment {
 public:
  // browserFolder: empty for the installed runtime, else a folder holding QtWebEngineProcess.
  // Raises WebViewError: FileNotFound when the runtime is missing, InvalidArgument for an empty or relative
  // user-data folder or arguments that cannot be passed on (an unbalanced quote, a quote inside a switch).
  static QCoro::Task<std::shared_ptr<WebViewEnvironment>> CreateAsync(std::string browserFolder,
                                                                      std::string userDataFolder,
                                                                      WebViewEnvironmentOptions options);

  const std::string& BrowserFolder() const { return browserFolder_; }
  const std::string& UserDataFolder() const { return userDataFolder_; }
  const WebViewEnvironmentOptions& Options() const { return options_; }
  // The value of the last "--user-agent=" switch. Qt's profiles ignore that switch, so the core applies it to
  // its profile.
  const std::optional<std::string>& UserAgent() const { return userAgent_; }
  // The switches handed to Chromium (everything but the user agent).
  const std::vector<std::string>& BrowserArguments() const { return browserArguments_; }

  // Splits a command line the way the options are written. Raises WebViewError (InvalidArgument) on an
  // unbalanced quote.
  static std::vector<std::string> SplitArguments(std::string_view text);

  // Starts the engine with this environment's switches (QTWEBENGINE_CHROMIUM_FLAGS, before the first profile)
  // and the page bridge's scheme, unless it already runs. Raises WebViewError (InvalidState) when it runs
  // with other switches: Chromium reads its command line once per process.
  void StartEngine() const;
  // The switches the engine was started with, or nothing before it started.
  static std::optional<std::vector<std::string>> EngineArguments();

 private:
  WebViewEnvironment() = default;
  std::string browserFolder_;
  std::string userDataFolder_;
  WebViewEnvironmentOptions options_;
  std::optional<std::string> userAgent_;
  std::vector<std::string> browserArguments_;
};

}  // namespace Mossquill
