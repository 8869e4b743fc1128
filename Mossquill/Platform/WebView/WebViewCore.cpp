/*
 * Builds and owns one QtWebEngine page and turns the engine's signals into the control's events.
 * The profile is named after a hash of the user-data folder and carries the cookie mirror; the
 * page, its widget, the message bridge, the settings, the renderer watchdog, script-call
 * bookkeeping and a navigation silence limit are all built around it. The flags navigating_ and
 * timedOut_ track the current main-frame load for NavigationCompleted, and rendererEnded_ blocks
 * scripts once the renderer has gone. When Go meets a hung renderer, it kills the process and
 * keeps the navigation in afterRendererEnded_; OnRendererTerminated runs it once the process is
 * gone. The destructor tears the parts down in the order the engine needs, with the page before
 * the profile.
 */
#include "Platform/WebView/WebViewCore.h"

#include <signal.h>

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <utility>

#include "Json.h"
#include "Platform/WebView/ProfileLock.h"
#include "Platform/WebView/RendererWatchdog.h"
#include "Platform/WebView/ScriptCalls.h"
#include "Platform/WebView/SilenceLimit.h"
#include "Platform/WebView/WebViewBridge.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCookieManager.h"
#include "Platform/WebView/WebViewEnvironment.h"
#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewPage.h"
#include "Platform/WebView/WebViewPermissionPrompt.h"
#include "Platform/WebView/WebViewSettings.h"
#include "Platform/WebView/WebViewWidget.h"
#include "Uri.h"

namespace Mossquill {

namespace {

// Schemes the page itself shows. Qt hands any other (mailto:, tel:, ...) to the desktop once the page accepts
// it; such navigations are announced (Qt asks the page only when unknown schemes are allowed) and never
// accepted.
bool ShownInPage(const QString& scheme) {
  // The scheme is compared lower-cased, so "HTTPS" counts as well.
  static const QStringList schemes{"http", "https", "about", "data", "blob", "file", "qrc", "javascript"};
  return schemes.contains(scheme.toLower());
}

WebViewPermissionKind KindOf(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::Notifications:
      return WebViewPermissionKind::Notifications;
    case QWebEnginePage::Geolocation:
      return WebViewPermissionKind::Geolocation;
    case QWebEnginePage::MediaAudioCapture:
      return WebViewPermissionKind::Microphone;
    case QWebEnginePage::MediaVideoCapture:
      return WebViewPermissionKind::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
      return WebViewPermissionKind::MicrophoneAndCamera;
    case QWebEnginePage::MouseLock:
      return WebViewPermissionKind::PointerLock;
    case QWebEnginePage::DesktopVideoCapture:
      return WebViewPermissionKind::ScreenCapture;
    case QWebEnginePage::DesktopAudioVideoCapture:
      return WebViewPermissionKind::ScreenAndAudioCapture;
  }
  // Any feature not named above maps to Unknown. Such a request is still announced and can still
  // be prompted for.
  return WebViewPermissionKind::Unknown;
}

// Turns a script's result into JSON text recursively. No value and null become null, integers and
// floating numbers become numbers, lists become arrays and maps become objects. Every other type
// goes through QVariant::toString.
void WriteVariant(Core::JsonWriter& writer, const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      writer.Null();
      return;
    case QMetaType::Bool:
      writer.Bool(value.toBool());
      return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      // All integer kinds are written through a signed 64-bit value.
      writer.Integer(value.toLongLong());
      return;
    case QMetaType::Double:
    case QMetaType::Float:
      writer.Number(value.toDouble());
      return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      writer.StartArray();
      for (const auto& item : value.toList()) WriteVariant(writer, item);
      writer.EndArray();
      return;
    case QMetaType::QVariantMap: {
      writer.StartObject();
      // QVariantMap is a QMap, so keys come out in sorted order, not in the order the script's
      // object had them.
      const auto map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        writer.Key(it.key().toStdString());
        WriteVariant(writer, it.value());
      }
      writer.EndObject();
      return;
    }
    default:
      // A type with no string form under QVariant::toString is written as an empty string.
      writer.String(value.toString().toStdString());
      return;
  }
}

}  // namespace

WebViewCore::WebViewCore(WebViewControl* control, const WebViewEnvironment& environment,
                         std::unique_ptr<ProfileLock> lock)
    : QObject(nullptr), lock_(std::move(lock)) {
  const QString folder = QString::fromStdString(environment.UserDataFolder());
  // The storage name is "Mossquill-" plus the first 16 hex digits of the SHA-256 of the folder
  // path. Each user-data folder thus gets its own named profile, and the same folder gets the same
  // name on every run.
  const QString storageName =
      QStringLiteral("Mossquill-") +
      QString::fromLatin1(
          QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
  // The profile has no parent; the destructor deletes it last, after everything that uses it.
  profile_ = new QWebEngineProfile(storageName);
  profile_->setPersistentStoragePath(folder + QStringLiteral("/Profile"));
  profile_->setCachePath(folder + QStringLiteral("/Cache"));
  profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  if (environment.UserAgent()) profile_->setHttpUserAgent(QString::fromStdString(*environment.UserAgent()));
  // The cookie mirror reads the "Cookies" file inside the persistent storage path set above. It is
  // parented to this object but is deleted explicitly in the destructor.
  cookies_ = new WebViewCookieManager(profile_->cookieStore(),
                                      (folder + QStringLiteral("/Profile/Cookies")).toStdString(), this);

  // The page has no parent either. The destructor deletes it while the profile still exists.
  page_ = new WebViewPage(profile_, nullptr);
  QWebEngineSettings* settings = page_->settings();
  // Allowing every unknown scheme is what makes the engine ask OnNavigationRequest about mailto:
  // and the like. There they are announced and refused.
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  page_->SetNavigationHandler([this](const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
    return OnNavigationRequest(url, type, isMainFrame);
  });

  // The widget is a child of the control's widget, so the control may delete it first. For that
  // reason the destructor deletes it through view_.data().
  view_ = new WebViewWidget(control->Widget());
  view_->setPage(page_);
  control->Widget()->layout()->addWidget(view_);
  connect(page_, &QWebEnginePage::linkHovered, view_, &WebViewWidget::ShowLink);

  // The bridge's script goes in first, so chrome.webview exists when the caller's scripts run.
  bridge_ = new WebViewBridge(
      profile_, page_,
      [this](const std::string& source, const std::string& text, const std::string& problem) {
        OnMessage(source, text, problem);
      },
      this);
  // The settings object is kept in a unique_ptr and is reset in the destructor after the page,
  // before the profile.
  settings_ = std::make_unique<WebViewSettings>(profile_, view_);
  watchdog_ = new RendererWatchdog(
      page_, [this] { OnUnresponsive(); }, this);
  // Every script call runs under ScriptTimeLimit. The test setter can change that limit.
  scripts_ = new ScriptCalls(ScriptTimeLimit, this);

  // The silence limit calls OnTimeLimit once its limit runs out after StartTimeLimit, unless
  // OnLoadingChanged stops it first.
  silence_ = new SilenceLimit(
      page_, NavigationTimeLimit, [this] { OnTimeLimit(); }, this);
  connect(page_, &QWebEnginePage::loadingChanged, this, &WebViewCore::OnLoadingChanged);
  connect(page_, &QWebEnginePage::newWindowRequested, this, &WebViewCore::OnNewWindow);
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            OnRendererTerminated(status, exitCode);
          });
  connect(page_, &QWebEnginePage::renderProcessPidChanged, this,
          [this](qint64 pid) { OnRendererChanged(pid); });
  connect(page_, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) { OnPermission(origin, feature); });
  connect(
      page_, &QWebEnginePage::featurePermissionRequestCanceled, this,
      [this](const QUrl& origin, QWebEnginePage::Feature feature) { OnPermissionCanceled(origin, feature); });
}

WebViewWidget* WebViewCore::View() const {
  return view_;
}

WebViewPermissionPrompt* WebViewCore::PermissionPrompt() const {
  return prompt_;
}

WebViewCore::~WebViewCore() {
  // The engine wants the page gone before its profile.
  if (prompt_) prompt_->Withdraw();
  // Before the page: its destruction answers the open calls with nothing.
  delete scripts_;
  // The view goes before the page it shows. The watchdog and bridge, which were built on the page,
  // also go before it.
  delete view_.data();
  delete watchdog_;
  delete bridge_;
  delete page_;
  // The mirror goes while the profile whose cookie store it listens to still exists.
  delete cookies_;
  settings_.reset();
  // The profile is deleted last, after the page, as the engine needs.
  delete profile_;
}

void WebViewCore::Navigate(const std::string& uri) {
  const auto parsed = Core::Uri::TryParse(uri);
  if (!parsed) throw WebViewError("not an absolute address: " + uri, ResultCode::InvalidArgument);
  // An address must both parse as absolute and be valid to QUrl in strict mode. Either failure
  // raises InvalidArgument before anything loads.
  const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
  if (!url.isValid()) throw WebViewError("not an absolute address: " + uri, ResultCode::InvalidArgument);
  // The load goes through Go, so a hung renderer is ended first.
  Go([this, url] { page_->load(url); });
}

void WebViewCore::Reload() {
  Go([this] { page_->triggerAction(QWebEnginePage::Reload); });
}

void WebViewCore::Go(std::function<void()> navigation) {
  // A hung renderer would hold the next navigation too; end it and navigate once it is gone.
  const std::int64_t pid = RenderProcessId();
  // Only a live, unresponsive renderer is killed; with no process id the navigation runs at once.
  // A second navigation while the kill is pending replaces the first one, and the signal is sent
  // only once.
  if (watchdog_->IsUnresponsive() && pid > 0) {
    afterRendererEnded_ = std::move(navigation);
    if (!endingHungRenderer_) {
      endingHungRenderer_ = true;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    return;
  }
  // The navigation gives the page a new document, so scripts are allowed again.
  rendererEnded_ = false;
  navigation();
}

std::string WebViewCore::Source() const {
  const QUrl url = page_->url();
  // A page that has no address yet reports about:blank.
  if (url.isEmpty()) return "about:blank";
  return url.toString(QUrl::FullyEncoded).toStdString();
}

void WebViewCore::PostWebMessageAsJson(const std::string& json) {
  try {
    // The text is parsed only to reject bad JSON. The original text is what gets posted.
    Core::JsonDocument::Parse(json);
  } catch (const Core::JsonError& e) {
    throw WebViewError(std::string("the message is not JSON: ") + e.what(), ResultCode::InvalidArgument);
  }
  // The message is posted together with the page's current address.
  bridge_->Post(QString::fromStdString(json), QString::fromStdString(Source()));
}

void WebViewCore::PostWebMessageAsString(const std::string& text) {
  // The text is quoted as a JSON string, so the page receives a string value, not parsed JSON.
  bridge_->Post(QString::fromStdString(Core::JsonWriter::Quote(text)), QString::fromStdString(Source()));
}

QCoro::Task<std::string> WebViewCore::AddScriptToExecuteOnDocumentCreatedAsync(std::string javaScript) {
  // Ids count up per core and are never reused, so removing an old id cannot remove a newer
  // script.
  const std::string id = "mossquill-script-" + std::to_string(nextScriptId_++);
  QWebEngineScript script;
  script.setName(QString::fromStdString(id));
  script.setSourceCode(QString::fromStdString(javaScript));
  // The script runs at document creation, in the page's own world and in every subframe, so it
  // sees the same globals as the page's scripts.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  page_->scripts().insert(script);
  co_return id;
}

void WebViewCore::RemoveScriptToExecuteOnDocumentCreated(const std::string& id) {
  // find returns every script with that name. An unknown id removes nothing and raises nothing.
  for (const auto& script : page_->scripts().find(QString::fromStdString(id)))
    page_->scripts().remove(script);
}

QCoro::Task<std::string> WebViewCore::ExecuteScriptAsync(std::string javaScript) {
  // The engine would hand the script to the ended renderer, which never answers.
  if (rendererEnded_)
    throw WebViewError("the page's renderer has ended; scripts run again once the page is loaded",
                       ResultCode::Aborted);
  // Records which renderer the script goes to, so OnRendererChanged can tell a real move from the
  // same process announced again.
  if (const std::int64_t pid = RenderProcessId(); pid > 0) rendererPid_ = pid;
  // ScriptCalls supplies the callback handed to the engine. FailAll and the script time limit act
  // on the calls it tracks.
  const auto answer = scripts_->Start([&](std::function<void(const QVariant&)> callback) {
    page_->runJavaScript(QString::fromStdString(javaScript), QWebEngineScript::MainWorld,
                         std::move(callback));
  });
  // Nothing of this object is touched past here: it may be gone when the answer comes.
  const ScriptCalls::Outcome outcome = co_await answer;
  // A failure recorded by ScriptCalls, such as FailAll's message, is rethrown to the caller.
  if (outcome.Failure) throw *outcome.Failure;
  Core::JsonWriter writer;
  // The result becomes JSON text, so a script returning nothing yields null.
  WriteVariant(writer, outcome.Value);
  co_return writer.Take();
}

QCoro::Task<QImage> WebViewCore::CapturePreviewAsync() {
  // The preview is whatever the widget currently paints, grabbed on the calling thread.
  co_return view_->grab().toImage();
}

std::int64_t WebViewCore::RenderProcessId() const {
  return page_->renderProcessPid();
}

void WebViewCore::SetUnresponsiveTimesForTests(std::chrono::milliseconds interval,
                                               std::chrono::milliseconds limit) {
  watchdog_->SetTimes(interval, limit);
}

void WebViewCore::SetScriptTimeLimitForTests(std::chrono::milliseconds limit) {
  scripts_->SetLimit(limit);
}

void WebViewCore::SetNavigationTimeLimitForTests(std::chrono::milliseconds limit) {
  silence_->SetLimit(limit);
}

// Each start clears timedOut_, so a time-out from an earlier navigation never marks the new one.
void WebViewCore::StartTimeLimit() {
  timedOut_ = false;
  silence_->Start();
}

void WebViewCore::OnTimeLimit() {
  // If the limit runs out with no navigation under way, nothing happens.
  if (!navigating_) return;
  // The engine itself would wait as long as the server holds the request or a stalled answer, and the page
  // with it. The stop ends the navigation, which is reported as the time-out it is, whatever the engine makes
  // of the stop: a document whose script never came whole is no success.
  timedOut_ = true;
  // Stop makes the engine end the load. OnLoadingChanged then sees timedOut_ set and reports
  // Timeout.
  page_->triggerAction(QWebEnginePage::Stop);
}

bool WebViewCore::OnNavigationRequest(const QUrl& url, int type, bool isMainFrame) {
  // The bridge's scheme carries messages, never documents.
  if (WebViewBridge::IsBridgeAddress(url)) return false;
  WebViewNavigationStartingArgs args;
  args.Uri = url.toString(QUrl::FullyEncoded).toStdString();
  // A redirect is announced with its own address but belongs to the navigation it continues.
  args.IsRedirected = type == QWebEnginePage::NavigationTypeRedirect;
  if (isMainFrame) {
    args.IsUserInitiated = type == QWebEnginePage::NavigationTypeLinkClicked;
    Q_EMIT NavigationStarting(args);
    // A main-frame navigation is accepted only when no handler set Cancel and its scheme is shown
    // in the page. Other schemes are still announced but refused.
    const bool accepted = !args.Cancel && ShownInPage(url.scheme());
    // The extra canceled completion is sent only for an accepted, non-redirect navigation that
    // replaces one still loading. A redirect continues the same navigation instead.
    if (accepted && navigating_ && !args.IsRedirected) {
      // Qt says nothing of a navigation that a newer one replaces before it ends; it was canceled. Nor does
      // it say that the newer one started, which has a limit of its own.
      WebViewNavigationCompletedArgs canceled;
      canceled.WebErrorStatus = WebErrorStatus::OperationCanceled;
      Q_EMIT NavigationCompleted(canceled);
      StartTimeLimit();
    }
    return accepted;
  } else {
    // For frames, user initiation comes from recent input on the view. It is false once the view
    // is gone.
    args.IsUserInitiated = view_ && view_->HadRecentUserInput();
    Q_EMIT FrameNavigationStarting(args);
  }
  // A frame navigation is accepted by the same rule as the main frame, but it never affects
  // navigating_ or the time limit.
  return !args.Cancel && ShownInPage(url.scheme());
}

void WebViewCore::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  // A load start marks a navigation under way and starts its time limit.
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    navigating_ = true;
    StartTimeLimit();
    return;
  }
  // A failed navigation arrives marked as the engine's error page; the error page's own success does not
  // count as a navigation of the page's.
  if (info.isErrorPage() && info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) return;
  // Any other end of a load, whether success, stop or failure, closes the navigation and stops the
  // limit.
  navigating_ = false;
  silence_->Stop();
  // Reads the time-out mark and clears it in one step, so it is reported for this completion only.
  const bool timedOut = std::exchange(timedOut_, false);
  WebViewNavigationCompletedArgs args;
  const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
  // The HTTP status is filled in only when the engine files its code under the HTTP domain.
  if (http) args.HttpStatusCode = info.errorCode();
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      args.IsSuccess = true;
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      args.WebErrorStatus = WebErrorStatus::OperationCanceled;
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      args.WebErrorStatus = http ? WebErrorStatusFromHttpStatus(info.errorCode())
                                 : WebErrorStatusFromNetError(info.errorCode());
      break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
      return;
  }
  // A time-out overrides whatever the engine reported, including the success of a document cut
  // short by the stop.
  if (timedOut) args = WebViewNavigationCompletedArgs{false, WebErrorStatus::Timeout, 0};
  Q_EMIT NavigationCompleted(args);
}

void WebViewCore::OnNewWindow(QWebEngineNewWindowRequest& request) {
  // Window requests for the bridge's address are dropped without any event.
  if (WebViewBridge::IsBridgeAddress(request.requestedUrl())) return;
  WebViewNewWindowRequestedArgs args;
  args.Uri = request.requestedUrl().toString(QUrl::FullyEncoded).toStdString();
  args.IsUserInitiated = request.isUserInitiated();
  Q_EMIT NewWindowRequested(args);
  // The request is left unanswered: the engine never opens a window of its own.
}

void WebViewCore::OnRendererTerminated(int status, int exitCode) {
  // The process is gone: pending scripts fail, no script is sent until a new renderer or
  // navigation, and the watchdog starts over.
  rendererPid_ = 0;
  rendererEnded_ = true;
  scripts_->FailAll("the page's renderer ended before the script answered");
  watchdog_->Reset();
  if (endingHungRenderer_) {
    // Ended by us because it hung; that was reported already.
    endingHungRenderer_ = false;
    // Runs the navigation Go held back. rendererEnded_ is cleared first, because that navigation
    // brings a new renderer.
    if (auto navigation = std::move(afterRendererEnded_)) {
      afterRendererEnded_ = nullptr;
      rendererEnded_ = false;
      navigation();
    }
    return;
  }
  WebViewProcessFailedArgs args;
  args.Kind = WebViewProcessFailedKind::RenderProcessExited;
  args.ExitCode = exitCode;
  // Crash and kill statuses get their own reasons; any other status is reported as Unexpected.
  switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
      args.Reason = WebViewProcessFailedReason::Crashed;
      break;
    case QWebEnginePage::KilledTerminationStatus:
      args.Reason = WebViewProcessFailedReason::Terminated;
      break;
    default:
      args.Reason = WebViewProcessFailedReason::Unexpected;
      break;
  }
  Q_EMIT ProcessFailed(args);
}

void WebViewCore::OnRendererChanged(std::int64_t pid) {
  // Announced when the main frame moves to another document host. When that is another process, what was
  // asked of the old one is lost: the engine drops its reply, or the process ends before it answers.
  rendererEnded_ = false;
  // The same process announced again leaves running scripts alone, though scripts are allowed
  // again either way.
  if (pid == rendererPid_) return;
  rendererPid_ = pid;
  scripts_->FailAll("the page moved to another renderer before the script answered");
  watchdog_->Reset();
}

void WebViewCore::OnUnresponsive() {
  WebViewProcessFailedArgs args;
  args.Kind = WebViewProcessFailedKind::RenderProcessUnresponsive;
  args.Reason = WebViewProcessFailedReason::Unresponsive;
  Q_EMIT ProcessFailed(args);
}

void WebViewCore::OnPermission(const QUrl& origin, int feature) {
  const auto qtFeature = static_cast<QWebEnginePage::Feature>(feature);
  WebViewPermissionRequestedArgs args;
  args.Uri = origin.toString(QUrl::FullyEncoded).toStdString();
  args.PermissionKind = KindOf(qtFeature);
  Q_EMIT PermissionRequested(args);

  // The prompt may answer later. The QPointer makes that answer do nothing once the page is gone.
  QPointer<WebViewPage> page(page_);
  auto answer = [page, origin, qtFeature](bool allowed) {
    if (page)
      page->setFeaturePermission(
          origin, qtFeature,
          allowed ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
  };
  // A handler's Allow or Deny answers at once. Notifications are denied unless a handler allowed
  // them; they are never prompted for.
  if (args.State == WebViewPermissionState::Allow) return answer(true);
  if (args.State == WebViewPermissionState::Deny ||
      args.PermissionKind == WebViewPermissionKind::Notifications)
    return answer(false);
  // Only one prompt is open at a time: an earlier one is withdrawn before the new one is shown.
  if (prompt_) prompt_->Withdraw();
  prompt_ =
      new WebViewPermissionPrompt(view_ ? view_->window() : nullptr, origin, args.PermissionKind, answer);
  prompt_->show();
}

void WebViewCore::OnPermissionCanceled(const QUrl& origin, int feature) {
  // A cancel withdraws the prompt only when both origin and kind match, so a cancel for another
  // request leaves it open.
  if (prompt_ && prompt_->Origin() == origin &&
      prompt_->Kind() == KindOf(static_cast<QWebEnginePage::Feature>(feature)))
    prompt_->Withdraw();
}

void WebViewCore::OnMessage(const std::string& source, const std::string& text, const std::string& problem) {
  // A non-empty problem means the bridge could not read the message. It is reported as unreadable,
  // with the problem in place of the text.
  const WebViewWebMessageReceivedArgs args = problem.empty()
                                                 ? WebViewWebMessageReceivedArgs(source, text)
                                                 : WebViewWebMessageReceivedArgs::Unreadable(source, problem);
  Q_EMIT WebMessageReceived(args);
}

}  // namespace Mossquill
