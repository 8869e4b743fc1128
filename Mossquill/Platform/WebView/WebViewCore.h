#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <qcorotask.h>

#include "Platform/WebView/WebViewEventArgs.h"

class QUrl;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace Mossquill {

class ProfileLock;
class RendererWatchdog;
class ScriptCalls;
class SilenceLimit;
class WebViewBridge;
class WebViewControl;
class WebViewCookieManager;
class WebViewEnvironment;
class WebViewPage;
class WebViewPermissionPrompt;
class WebViewSettings;
class WebViewWidget;

// The browser inside a WebViewControl, which exists once the control's EnsureCoreWebViewAsync succeeded:
// one persistent profile in the environment's user-data folder, its page and view. Everything runs on the UI
// thread. Events are Qt signals raised synchronously; connect directly.
class WebViewCore : public QObject {
  Q_OBJECT
 public:
  ~WebViewCore() override;

  WebViewSettings& Settings() { return *settings_; }
  WebViewCookieManager& CookieManager() { return *cookies_; }

  // Raises WebViewError (InvalidArgument) for a text that is not an absolute address.
  void Navigate(const std::string& uri);
  void Reload();
  // The page's address as the engine has it; "about:blank" before the first navigation.
  std::string Source() const;

  // Delivers a JSON value to the chrome.webview message listeners of the top-level document, when it is
  // still of Source()'s origin when the message gets there. Raises WebViewError (InvalidArgument) when the
  // text is not JSON.
  void PostWebMessageAsJson(const std::string& json);
  void PostWebMessageAsString(const std::string& text);

  // Runs the script at the start of every document and frame, before the page's own scripts, in the page's
  // world. Gives the id that removes it.
  QCoro::Task<std::string> AddScriptToExecuteOnDocumentCreatedAsync(std::string javaScript);
  void RemoveScriptToExecuteOnDocumentCreated(const std::string& id);

  // How long a top-level navigation may go without receiving anything new (see SilenceLimit): one whose
  // answer keeps coming runs on however long it takes. A silent one is stopped and completes as failed with
  // WebErrorStatus::Timeout and no HTTP status, also when its document had come whole and only a script,
  // frame or picture it waits for had stalled.
  static constexpr std::chrono::milliseconds NavigationTimeLimit{30000};

  // How long ExecuteScriptAsync waits for the page's answer.
  static constexpr std::chrono::milliseconds ScriptTimeLimit{10000};

  // Evaluates script in the main frame's page world; the result as JSON text ("null" for undefined). Raises
  // WebViewError: Aborted when the page's renderer ends or is replaced, or the web view closes, before the
  // script answered; Timeout when no answer came within the time limit.
  QCoro::Task<std::string> ExecuteScriptAsync(std::string javaScript);
  // The view as it is drawn now.
  QCoro::Task<QImage> CapturePreviewAsync();

  // The page's renderer process, 0 when none runs. Tests end it to make a renderer failure happen.
  std::int64_t RenderProcessId() const;
  // Test seam: how often the renderer is asked whether it answers, and how long an answer may take.
  void SetUnresponsiveTimesForTests(std::chrono::milliseconds interval, std::chrono::milliseconds limit);
  // Test seam: the time limit of the script calls started from now on.
  void SetScriptTimeLimitForTests(std::chrono::milliseconds limit);
  // Test seam: how long navigations may go without receiving; a navigation under way has it afresh from here.
  void SetNavigationTimeLimitForTests(std::chrono::milliseconds limit);

  // The engine's objects, for the layer's own use and tests.
  WebViewPage* Page() const { return page_; }
  QWebEngineProfile* Profile() const { return profile_; }
  WebViewWidget* View() const;
  // The open permission prompt, if any.
  WebViewPermissionPrompt* PermissionPrompt() const;

 Q_SIGNALS:
  void NavigationStarting(Mossquill::WebViewNavigationStartingArgs& args);
  void FrameNavigationStarting(Mossquill::WebViewNavigationStartingArgs& args);
  void NewWindowRequested(Mossquill::WebViewNewWindowRequestedArgs& args);
  void NavigationCompleted(const Mossquill::WebViewNavigationCompletedArgs& args);
  void WebMessageReceived(const Mossquill::WebViewWebMessageReceivedArgs& args);
  void ProcessFailed(const Mossquill::WebViewProcessFailedArgs& args);
  void PermissionRequested(Mossquill::WebViewPermissionRequestedArgs& args);

 private:
  friend class WebViewControl;
  WebViewCore(WebViewControl* control, const WebViewEnvironment& environment,
              std::unique_ptr<ProfileLock> lock);

  bool OnNavigationRequest(const QUrl& url, int type, bool isMainFrame);
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void OnNewWindow(QWebEngineNewWindowRequest& request);
  void OnRendererTerminated(int status, int exitCode);
  void OnRendererChanged(std::int64_t pid);
  void OnUnresponsive();
  void OnPermission(const QUrl& origin, int feature);
  void OnPermissionCanceled(const QUrl& origin, int feature);
  void OnMessage(const std::string& source, const std::string& text, const std::string& problem);
  // Runs the navigation now, or after a hung renderer has been ended.
  void Go(std::function<void()> navigation);
  // The navigation under way has received nothing yet, and has the whole limit from now on.
  void StartTimeLimit();
  void OnTimeLimit();

  std::unique_ptr<ProfileLock> lock_;
  QWebEngineProfile* profile_ = nullptr;
  WebViewPage* page_ = nullptr;
  QPointer<WebViewWidget> view_;
  WebViewBridge* bridge_ = nullptr;
  WebViewCookieManager* cookies_ = nullptr;
  std::unique_ptr<WebViewSettings> settings_;
  RendererWatchdog* watchdog_ = nullptr;
  ScriptCalls* scripts_ = nullptr;
  std::int64_t rendererPid_ = 0;  // the renderer that open script calls went to, as far as known
  bool rendererEnded_ = false;    // the renderer ended and nothing has loaded since
  QPointer<WebViewPermissionPrompt> prompt_;
  std::function<void()> afterRendererEnded_;
  bool endingHungRenderer_ = false;
  bool navigating_ = false;          // a top-level navigation started and has not ended
  SilenceLimit* silence_ = nullptr;  // watches that navigation while it has not completed
  bool timedOut_ = false;            // it was stopped at the limit, and has not ended yet
  std::uint64_t nextScriptId_ = 1;
};

}  // namespace Mossquill
