#include "Platform/WebView/WebViewEnvironment.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include "Platform/Runtime/Application.h"
#include "Platform/WebView/WebViewBridge.h"
#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewRuntime.h"

namespace Mossquill {

namespace {

std::optional<std::vector<std::string>> engineArguments;

// Qt reads QTWEBENGINE_CHROMIUM_FLAGS with blanks as separators and quotes grouping; it has no escape for a
// quote, so an argument holding one cannot be passed.
std::string QuoteForEngine(const std::string& argument) {
  if (argument.find_first_of(" \t") == std::string::npos) return argument;
  return "\"" + argument + "\"";
}

}  // namespace

std::string WebViewEnvironmentOptions::ToString() const {
  return "WebViewEnvironmentOptions { AdditionalBrowserArguments = " + AdditionalBrowserArguments + " }";
}

std::vector<std::string> WebViewEnvironment::SplitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // Backslashes are literal unless they lead up to a quote: 2n + quote gives n and a grouping quote,
      // 2n + 1 + quote gives n and a literal quote.
      std::size_t count = 0;
      while (i < text.size() && text[i] == '\\') {
        ++count;
        ++i;
      }
      inArgument = true;
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current.push_back('"');
        } else {
          quoted = !quoted;
        }
      } else {
        current.append(count, '\\');
        --i;
      }
    } else if (c == '"') {
      inArgument = true;
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t' || c == '\n' || c == '\r') && !quoted) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      inArgument = true;
      current.push_back(c);
    }
  }
  if (quoted)
    throw WebViewError("the browser arguments have an unbalanced quote", ResultCode::InvalidArgument);
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

QCoro::Task<std::shared_ptr<WebViewEnvironment>> WebViewEnvironment::CreateAsync(
    std::string browserFolder, std::string userDataFolder, WebViewEnvironmentOptions options) {
  if (browserFolder.empty()) {
    WebViewRuntime::AvailableBrowserVersion();  // raises when the runtime is missing
  } else {
    const QFileInfo process(QString::fromStdString(browserFolder) + QStringLiteral("/QtWebEngineProcess"));
    if (!process.isFile() || !process.isExecutable())
      throw WebViewError("no browser engine in " + browserFolder, ResultCode::FileNotFound);
  }
  if (userDataFolder.empty() || QDir::isRelativePath(QString::fromStdString(userDataFolder)))
    throw WebViewError("the user-data folder must be an absolute path", ResultCode::InvalidArgument);

  std::shared_ptr<WebViewEnvironment> environment(new WebViewEnvironment());
  environment->browserFolder_ = std::move(browserFolder);
  environment->userDataFolder_ = QDir::cleanPath(QString::fromStdString(userDataFolder)).toStdString();
  for (auto& argument : SplitArguments(options.AdditionalBrowserArguments)) {
    static constexpr std::string_view userAgentSwitch = "--user-agent=";
    if (argument.starts_with(userAgentSwitch)) {
      environment->userAgent_ = argument.substr(userAgentSwitch.size());
      continue;
    }
    if (argument.find('"') != std::string::npos)
      throw WebViewError("a browser argument cannot hold a double quote: " + argument,
                         ResultCode::InvalidArgument);
    environment->browserArguments_.push_back(std::move(argument));
  }
  environment->options_ = std::move(options);
  co_return environment;
}

void WebViewEnvironment::StartEngine() const {
  std::vector<std::string> arguments = browserArguments_;
  // Without a display there is no GPU to use; Chromium would otherwise try and log failures.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    arguments.push_back("--disable-gpu");

  if (engineArguments) {
    if (*engineArguments != arguments)
      throw WebViewError("the browser engine already runs with other arguments", ResultCode::InvalidState);
    return;
  }

  // The user's own switches come first; the engine reads its switches from the environment.
  auto engine = WebViewRuntime::Environment();
  std::string flags = engine.ChromiumFlags;
  for (const auto& argument : arguments) {
    if (!flags.empty()) flags += ' ';
    flags += QuoteForEngine(argument);
  }
  Application::AwaitFonts();
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
  // The engine takes its schemes once, when its first profile is made.
  WebViewBridge::RegisterScheme();
  if (!browserFolder_.empty()) {
    engine.ProcessPath = browserFolder_ + "/QtWebEngineProcess";
    qputenv("QTWEBENGINEPROCESS_PATH", QByteArray::fromStdString(*engine.ProcessPath));
    WebViewRuntime::UseEnvironment(engine);
  }
  // Chromium refuses to run its sandbox as root; the program still has to run there (containers, CI). The
  // engine asks only whether the variable is set.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  engineArguments = std::move(arguments);
}

std::optional<std::vector<std::string>> WebViewEnvironment::EngineArguments() {
  return engineArguments;
}

}  // namespace Mossquill
