#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWebEnginePage;
class QWebChannel;

namespace Mossquill {

// The page's chrome.webview: postMessage(obj) and message events, carried over a QWebChannel in the main
// frame's main world. Qt installs the channel's transport in the main frame only, so frames inside the page
// cannot post; and the sender's address is read from the engine when a message arrives, so nothing a page
// sends can claim another origin. The page's own scripts can reach the transport, which gives them nothing
// chrome.webview does not: the one published object has no properties and a single method.
class WebViewBridge : public QObject {
  Q_OBJECT
 public:
  // Installs the script and the channel on the page. received is called with each posted message's JSON text.
  WebViewBridge(QWebEnginePage* page, std::function<void(const QString& json)> received, QObject* parent);

  // Delivers a JSON text to the page's message listeners.
  void Post(const QString& json);

  // The name of the document-start script that defines chrome.webview.
  static QString ScriptName();

  // Called by the page through the channel.
  Q_INVOKABLE void postMessage(const QString& json);

 Q_SIGNALS:
  void message(const QString& json);

 private:
  static QString ScriptSource();
  std::function<void(const QString&)> received_;
  QWebChannel* channel_;
};

}  // namespace Mossquill
