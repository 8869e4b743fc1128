#include "Platform/WebView/WebViewBridge.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "Json.h"

namespace Mossquill {

namespace {

// Kept small: it runs at the start of every document and frame. Messages leave one at a time, so they
// arrive in the order they were posted. The program's way in checks the document's origin itself, so a
// message meant for the application never reaches a document that replaced it in the meantime.
const char* const shim = R"JS((function () {
  if (window.chrome && window.chrome.webview) return;
  var listeners = [], queue = [], busy = false;
  function send() {
    if (busy || !queue.length) return;
    busy = true;
    var request = new XMLHttpRequest();
    request.onloadend = function () { busy = false; send(); };
    try {
      request.open('POST', 'mossquill-bridge:post?' + encodeURIComponent(queue.shift()));
      request.send();
    } catch (e) { busy = false; send(); }
  }
  var webview = Object.freeze({
    postMessage: function (message) {
      var json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('the message cannot be sent as JSON');
      queue.push(json);
      send();
    },
    addEventListener: function (type, listener) {
      if (type === 'message' && typeof listener === 'function' && listeners.indexOf(listener) < 0)
        listeners.push(listener);
    },
    removeEventListener: function (type, listener) {
      var i = listeners.indexOf(listener);
      if (type === 'message' && i >= 0) listeners.splice(i, 1);
    }
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(window, '__mossquillWebView', { value: function (source, json) {
    if (new URL(source).origin !== location.origin) return;
    var event = new MessageEvent('message', { data: JSON.parse(json) });
    listeners.slice().forEach(function (listener) {
      try { listener.call(webview, event); } catch (e) { setTimeout(function () { throw e; }); }
    });
  } });
})();
)JS";

}  // namespace

WebViewBridge::WebViewBridge(QWebEngineProfile* profile, QWebEnginePage* page, Received received,
                             QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), profile_(profile), page_(page), received_(std::move(received)) {
  profile_->installUrlSchemeHandler(Scheme(), this);

  QWebEngineScript script;
  script.setName(ScriptName());
  script.setSourceCode(ScriptSource());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  page->scripts().insert(script);
}

WebViewBridge::~WebViewBridge() {
  profile_->removeUrlSchemeHandler(this);
}

QString WebViewBridge::ScriptName() {
  return QStringLiteral("mossquill-webview");
}

QString WebViewBridge::ScriptSource() {
  return QString::fromUtf8(shim);
}

QByteArray WebViewBridge::Scheme() {
  return QByteArrayLiteral("mossquill-bridge");
}

void WebViewBridge::RegisterScheme() {
  if (!QWebEngineUrlScheme::schemeByName(Scheme()).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(Scheme());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // Reachable by XMLHttpRequest from http and https pages whatever their content security policy says; no
  // document of it ever has an origin of its own.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ContentSecurityPolicyIgnored | QWebEngineUrlScheme::NoAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool WebViewBridge::IsBridgeAddress(const QUrl& url) {
  return url.scheme().compare(QLatin1String(Scheme()), Qt::CaseInsensitive) == 0;
}

void WebViewBridge::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Only the script's own request: anything else (a navigation, an image, a GET) gets nothing.
  if (job->requestMethod() != "POST" || url.path() != QLatin1String("post") || !url.hasQuery()) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The initiator is the engine's origin of the frame that sent the request.
  const std::string source = job->initiator().toString(QUrl::FullyEncoded).toStdString();
  const QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
  if (encoded.size() > MaxEncodedMessage) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (received_) received_(source, {}, "the message is longer than the page bridge carries");
    return;
  }
  const std::string text = QByteArray::fromPercentEncoding(encoded).toStdString();
  job->reply(QByteArrayLiteral("text/plain"), new QBuffer(job));
  if (received_) received_(source, text, {});
}

void WebViewBridge::Post(const QString& json, const QString& source) {
  const std::string call = "window.__mossquillWebView && __mossquillWebView(" +
                           Core::JsonWriter::Quote(source.toStdString()) + ", " +
                           Core::JsonWriter::Quote(json.toStdString()) + ")";
  page_->runJavaScript(QString::fromStdString(call), QWebEngineScript::MainWorld);
}

}  // namespace Mossquill
