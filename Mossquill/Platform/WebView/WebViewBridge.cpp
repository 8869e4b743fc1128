#include "Platform/WebView/WebViewBridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace Mossquill {

namespace {

const char* const shim = R"JS(
(function () {
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport || (window.chrome && window.chrome.webview)) return;
  var QWebChannel = makeChannel();
  var listeners = [];
  var waiting = [];
  var host = null;
  var webview = {
    postMessage: function (message) {
      var json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('the message cannot be sent as JSON');
      if (host) host.postMessage(json); else waiting.push(json);
    },
    addEventListener: function (type, listener) {
      if (type === 'message' && typeof listener === 'function' && listeners.indexOf(listener) < 0)
        listeners.push(listener);
    },
    removeEventListener: function (type, listener) {
      var i = listeners.indexOf(listener);
      if (type === 'message' && i >= 0) listeners.splice(i, 1);
    }
  };
  Object.freeze(webview);
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  new QWebChannel(transport, function (channel) {
    host = channel.objects.mossquillWebView;
    host.message.connect(function (json) {
      var data;
      try { data = JSON.parse(json); } catch (e) { return; }
      var event = new MessageEvent('message', { data: data });
      listeners.slice().forEach(function (listener) {
        try { listener.call(webview, event); } catch (e) { setTimeout(function () { throw e; }); }
      });
    });
    waiting.forEach(function (json) { host.postMessage(json); });
    waiting = [];
  });

  function makeChannel() {
    var module = undefined, exports = undefined;
)JS";

const char* const shimEnd = R"JS(
    return QWebChannel;
  }
})();
)JS";

}  // namespace

WebViewBridge::WebViewBridge(QWebEnginePage* page, std::function<void(const QString& json)> received,
                             QObject* parent)
    : QObject(parent), received_(std::move(received)), channel_(new QWebChannel(this)) {
  channel_->registerObject(QStringLiteral("mossquillWebView"), this);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(ScriptName());
  script.setSourceCode(ScriptSource());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

QString WebViewBridge::ScriptName() {
  return QStringLiteral("mossquill-webview");
}

QString WebViewBridge::ScriptSource() {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  library.open(QIODevice::ReadOnly);
  return QString::fromUtf8(shim) + QString::fromUtf8(library.readAll()) + QString::fromUtf8(shimEnd);
}

void WebViewBridge::Post(const QString& json) {
  Q_EMIT message(json);
}

void WebViewBridge::postMessage(const QString& json) {
  if (received_) received_(json);
}

}  // namespace Mossquill
