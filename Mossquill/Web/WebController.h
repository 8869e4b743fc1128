#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qcorotask.h>

#include "Bridge.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/Lifetime.h"
#include "Platform/WebView/WebErrorStatus.h"
#include "Platform/WebView/WebViewEventArgs.h"
#include "Uri.h"

namespace Mossquill {

class AppModel;
class DispatcherQueue;
class LoadResults;
class NavigationHandler;
class PageBridge;
class PermissionHandler;
class ProcessFailures;
class ReadySignal;
class WebViewControl;
class WebViewCore;

// Owns the panel's web view: starts the browser in it, configures and navigates it, and keeps the shared
// model's page state current. Everything but CookieHeaderAsync runs on the UI thread.
class WebController : public QObject {
  Q_OBJECT

 public:
  using AnswerHandler = std::function<QCoro::Task<Core::NotificationsState>(Core::BridgeRequest request)>;

  static constexpr std::chrono::seconds CookieWait{30};

  // Only listens to the control's keys; starts neither the browser nor the runtime. model outlives the
  // controller.
  WebController(WebViewControl& webView, AppModel& model, DispatcherQueue& dispatcher);
  ~WebController() override;

  WebViewControl& WebView() const { return webView_; }
  // The browser inside the control; null until a start succeeded.
  WebViewCore* Core() const;
  AppModel& Model() const { return model_; }
  DispatcherQueue& Dispatcher() const { return dispatcher_; }

  // The installed runtime's version, known from the start on.
  const std::optional<std::string>& RuntimeVersion() const { return runtimeVersion_; }
  // Extra browser command-line arguments, set before the start.
  const std::optional<std::string>& ExtraArguments() const { return extraArguments_; }
  void SetExtraArguments(std::optional<std::string> arguments) { extraArguments_ = std::move(arguments); }
  // The folder that holds the web profile ("WebView2"); the data folder unless set before the start.
  void SetDataFolder(std::filesystem::path folder) { dataFolder_ = std::move(folder); }
  // The browser arguments the start handed to the environment; empty before.
  const std::string& BrowserArguments() const { return browserArguments_; }
  // Time since the controller was made.
  std::chrono::milliseconds SinceCreated() const;

  // Answers the page's bridge requests; without one, the page gets the default state.
  AnswerHandler Answer;

  // Whether the web view started. Once, on the UI thread.
  QCoro::Task<bool> StartAsync();

  void Reload();
  // A service page: the path resolved against the service's base address.
  void Open(std::string_view path);
  // An address of the web application; any other is refused and reported.
  void Open(const Core::Uri& uri);
  // The page's address when it is an http or https one, else the start page.
  Core::Uri Current() const;
  // The service's cookies as one Cookie header value; nothing when the web view has no core within 30 s,
  // the UI queue refuses the work, or reading fails. Any thread whose event loop runs, or through
  // QCoro::waitFor.
  QCoro::Task<std::optional<std::string>> CookieHeaderAsync();
  // Tells the page the notification state of its own accord.
  void Tell(const Core::NotificationsState& state);

  // "--user-agent=" with the quoted user agent, then the extra arguments after one blank, trimmed.
  static std::string BrowserArgumentsFor(std::string_view userAgent, const std::optional<std::string>& extra);

  // After every completed top-level navigation.
  Event<bool, const std::string&, WebErrorStatus> Loaded;
  // The page headed for Google sign-in; with the app page that was showing, or nothing.
  Event<const std::optional<Core::Uri>&> GoogleSignIn;
  // An Escape key press for the program: the loaded page's script hands over the ones the page leaves, and
  // the controller hands over (and keeps from the page) any other Escape in the web view or left by the
  // layers over it, so that each press is handed over once.
  Event<> Escape;

  // Ends when the controller goes, for work that resumes later.
  LifetimeWatch Watch() const { return lifetime_.Watch(); }

 private:
  friend class LoadResults;

  struct CookieReply;
  QCoro::Task<void> ReadCookiesAsync(std::shared_ptr<CookieReply> reply);
  QCoro::Task<void> AddScriptsAsync();
  void Subscribe(WebViewCore& core);
  void OnAcceleratorKey(WebViewAcceleratorKeyPressedArgs& args);
  void Fail(std::exception_ptr error);

  WebViewControl& webView_;
  DispatcherQueue& dispatcher_;
  AppModel& model_;
  std::chrono::steady_clock::time_point created_;
  std::optional<std::string> runtimeVersion_;
  std::optional<std::string> extraArguments_;
  std::filesystem::path dataFolder_;
  std::string browserArguments_;
  std::string userAgent_;
  std::unique_ptr<ReadySignal> ready_;
  bool firstLoad_ = true;

  std::unique_ptr<NavigationHandler> navigation_;
  std::unique_ptr<LoadResults> loads_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<ProcessFailures> processes_;
  std::unique_ptr<PermissionHandler> permissions_;
  Lifetime lifetime_;
};

}  // namespace Mossquill
