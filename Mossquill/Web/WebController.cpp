#include "Web/WebController.h"

#include <QCoroFuture>
#include <QPromise>
#include <QUrl>
#include <cstdio>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Errors.h"
#include "LinkPolicy.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Tasks.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCookieManager.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewEnvironment.h"
#include "Platform/WebView/WebViewRuntime.h"
#include "Platform/WebView/WebViewSettings.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Text.h"
#include "UserAgent.h"
#include "Web/DocumentScripts.h"
#include "Web/GoogleSignIn.h"
#include "Web/Guarded.h"
#include "Web/LoadResults.h"
#include "Web/NavigationHandler.h"
#include "Web/PageBridge.h"
#include "Web/PermissionHandler.h"
#include "Web/ProcessFailures.h"
#include "Web/ReadySignal.h"

namespace Mossquill {

namespace {

// "WebViewError 0x80070020: message": the error's type without its namespaces, its result number and text.
std::string StartErrorText(std::exception_ptr error) {
  const Core::ErrorFacts facts = Core::Describe(error);
  const std::size_t colon = facts.Kind.rfind("::");
  const std::string kind = colon == std::string::npos ? facts.Kind : facts.Kind.substr(colon + 2);
  char code[9];
  std::snprintf(code, sizeof code, "%08X", static_cast<std::uint32_t>(facts.Code));
  return kind + " 0x" + code + ": " + facts.Message;
}

}  // namespace

// Answers once: with the cookies, or with nothing when the work never ran.
struct WebController::CookieReply {
  QPromise<std::optional<std::string>> Promise;
  bool Answered = false;

  CookieReply() { Promise.start(); }
  ~CookieReply() { Give(std::nullopt); }
  void Give(std::optional<std::string> header) {
    if (Answered) return;
    Answered = true;
    Promise.addResult(std::move(header));
    Promise.finish();
  }
};

WebController::WebController(WebViewControl& webView, AppModel& model, DispatcherQueue& dispatcher)
    : webView_(webView),
      dispatcher_(dispatcher),
      model_(model),
      created_(std::chrono::steady_clock::now()),
      ready_(std::make_unique<ReadySignal>(dispatcher)),
      navigation_(std::make_unique<NavigationHandler>(*this)),
      loads_(std::make_unique<LoadResults>(*this)),
      bridge_(std::make_unique<PageBridge>(*this)),
      processes_(std::make_unique<ProcessFailures>(*this)),
      permissions_(std::make_unique<PermissionHandler>(*this)) {
  connect(&webView_, &WebViewControl::AcceleratorKeyPressed, this,
          [this](WebViewAcceleratorKeyPressedArgs& args) { Guarded([&] { OnAcceleratorKey(args); }); });
}

WebController::~WebController() {
  lifetime_.End();
}

// A loaded page has Escape first, and its script hands over what the page leaves. Over the skeleton or a
// card, the page beneath is not the one the user sees (an engine's error page, a blank one, or none), and a
// key that a layer over the page left never reaches it: such an Escape is handed over here, kept from the
// page.
void WebController::OnAcceleratorKey(WebViewAcceleratorKeyPressedArgs& args) {
  if (args.VirtualKey != VirtualKey::Escape) return;
  if (args.ReachesPage && model_.Page() == PageState::Ready) return;
  args.Handled = true;
  if (!args.IsRepeat) Escape.Raise();
}

WebViewCore* WebController::Core() const {
  return webView_.CoreWebView();
}

std::chrono::milliseconds WebController::SinceCreated() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - created_);
}

std::string WebController::BrowserArgumentsFor(std::string_view userAgent,
                                               const std::optional<std::string>& extra) {
  std::string text = "--user-agent=\"" + std::string(userAgent) + "\" " + extra.value_or("");
  return std::string(Core::Text::Trim(text));
}

QCoro::Task<bool> WebController::StartAsync() {
  try {
    runtimeVersion_ = WebViewRuntime::AvailableBrowserVersion();
  } catch (...) {
    Reporter::Shared().Error("webview runtime missing", std::current_exception());
    model_.SetPage(PageState::NoWebView);
    ready_->Complete();
    co_return false;
  }
  if (runtimeVersion_->empty()) {
    Reporter::Shared().Error("webview runtime missing");
    model_.SetPage(PageState::NoWebView);
    ready_->Complete();
    co_return false;
  }

  userAgent_ = Core::UserAgent::For(runtimeVersion_, Config::Version());

  std::exception_ptr failure;
  try {
    browserArguments_ = BrowserArgumentsFor(userAgent_, extraArguments_);
    // Arguments are made before the calls: g++ 12 can destroy temporaries of a co_await expression twice.
    std::string browserFolder;
    std::string userDataFolder =
        ((dataFolder_.empty() ? Config::Folder() : dataFolder_) / "WebView2").string();
    WebViewEnvironmentOptions options{browserArguments_};
    auto creating = WebViewEnvironment::CreateAsync(std::move(browserFolder), std::move(userDataFolder),
                                                    std::move(options));
    std::shared_ptr<WebViewEnvironment> environment = co_await std::move(creating);
    auto ensuring = webView_.EnsureCoreWebViewAsync(environment);
    co_await std::move(ensuring);
    ready_->Complete();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ready_->Complete();
    Fail(failure);
    co_return false;
  }

  WebViewCore& core = *Core();
  WebViewSettings& settings = core.Settings();
  settings.SetUserAgent(userAgent_);
  settings.SetAreDevToolsEnabled(false);
  settings.SetIsStatusBarEnabled(false);
  settings.SetAreDefaultContextMenusEnabled(true);
  settings.SetIsPasswordAutosaveEnabled(false);
  settings.SetIsZoomControlEnabled(true);

  Subscribe(core);
  co_await AddScriptsAsync();
  core.Navigate(Config::Start().ToString());
  co_return true;
}

void WebController::Fail(std::exception_ptr error) {
  Reporter::Shared().Error("webview didn't start", error, {{"runtime", runtimeVersion_.value_or("")}});
  model_.SetPage(PageState::Failed);
  model_.SetFailureMessage("Mossquill couldn't start its web view.");
  model_.SetLoadError(StartErrorText(error));
}

void WebController::Subscribe(WebViewCore& core) {
  navigation_->Attach(core);
  loads_->Attach(core);
  bridge_->Attach(core);
  processes_->Attach(core);
  permissions_->Attach(core);
}

QCoro::Task<void> WebController::AddScriptsAsync() {
  std::exception_ptr failure;
  try {
    for (const std::string* script : {&DocumentScripts::Inset(), &DocumentScripts::Escape()}) {
      auto adding = Core()->AddScriptToExecuteOnDocumentCreatedAsync(*script);
      co_await std::move(adding);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Reporter::Shared().Warn("page script not added", failure);
}

void WebController::Reload() {
  auto* core = Core();
  if (!core) return;
  model_.SetReloading(true);
  // A page that failed or went offline is replaced by the start page rather than asked for again.
  if (model_.Page() == PageState::Ready) {
    core->Reload();
  } else {
    core->Navigate(Config::Start().ToString());
  }
}

void WebController::Open(std::string_view path) {
  const QUrl base(QString::fromStdString(Config::Base().ToString()));
  const QUrl resolved =
      base.resolved(QUrl(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))));
  const auto uri = Core::Uri::TryParse(resolved.toString(QUrl::FullyEncoded).toStdString());
  if (!uri) {
    Reporter::Shared().Error("refused to open another site in the window", nullptr, {{"host", ""}});
    return;
  }
  Open(*uri);
}

void WebController::Open(const Core::Uri& uri) {
  if (!Core::LinkPolicy::IsApp(uri, Config::Base())) {
    Reporter::Shared().Error("refused to open another site in the window", nullptr, {{"host", uri.Host}});
    return;
  }
  if (auto* core = Core()) core->Navigate(uri.ToString());
}

Core::Uri WebController::Current() const {
  if (auto* core = Core()) {
    const auto uri = Core::Uri::TryParse(core->Source());
    // The finish of a Google sign-in holds the proof in its address: never handed on, its page is.
    if (uri && GoogleSignIn::IsFinish(*uri)) return GoogleSignIn::ReturnPage(*uri);
    if (uri && (uri->Scheme == "https" || uri->Scheme == "http")) return *uri;
  }
  return Config::Start();
}

QCoro::Task<std::optional<std::string>> WebController::CookieHeaderAsync() {
  QFuture<std::optional<std::string>> future;
  {
    auto reply = std::make_shared<CookieReply>();
    future = reply->Promise.future();
    // A refused post drops the work, and the reply answers nothing as it goes.
    dispatcher_.TryEnqueue([this, alive = Watch(), reply] {
      if (alive) Tasks::Forget(ReadCookiesAsync(reply));
    });
  }
  co_return co_await future;
}

QCoro::Task<void> WebController::ReadCookiesAsync(std::shared_ptr<CookieReply> reply) {
  std::optional<std::string> header;
  std::optional<std::string> failure;
  try {
    if (!Core()) co_await ready_->WaitAsync(CookieWait);
    if (auto* core = Core()) {
      auto reading = core->CookieManager().GetCookiesAsync(Config::Base().ToString());
      const auto cookies = co_await std::move(reading);
      std::string text;
      for (const auto& cookie : cookies) {
        if (!text.empty()) text += "; ";
        text += cookie.Name + "=" + cookie.Value;
      }
      header = std::move(text);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure) {
    Log::Warn("cookies not read: " + *failure);
    header.reset();
  }
  reply->Give(std::move(header));
}

void WebController::Tell(const Core::NotificationsState& state) {
  bridge_->Tell(state);
}

}  // namespace Mossquill
