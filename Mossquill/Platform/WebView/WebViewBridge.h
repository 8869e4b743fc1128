#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <string>

class QUrl;
class QWebEnginePage;
class QWebEngineProfile;

namespace Mossquill {

// The page's chrome.webview: postMessage(obj) and message events, in every frame. A frame's message goes to
// the program as a request to the bridge's own URL scheme, so the engine itself names the sending frame's
// origin (the request's initiator); nothing the page sends is taken as its address. Messages to the page go
// to the top-level document only, and only to a document of the origin the caller approved.
//
// The scheme loads and shows nothing: the bridge's one request (a POST of a bounded message) is answered
// empty, anything else fails, and navigations to it are refused by the core. UI thread.
class WebViewBridge : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // The sender's origin as the engine has it ("https://host:port"; empty or "null" when it has none), and
  // the message's text, or why it could not be read (then the text is empty).
  using Received =
      std::function<void(const std::string& source, const std::string& text, const std::string& problem)>;

  // Installs the scheme's handler on the profile and the script on the page.
  WebViewBridge(QWebEngineProfile* profile, QWebEnginePage* page, Received received, QObject* parent);
  ~WebViewBridge() override;

  // Delivers a JSON text to the top-level document's message listeners when that document is of source's
  // origin when it runs; otherwise it is dropped there.
  void Post(const QString& json, const QString& source);

  // The name of the document-start script that defines chrome.webview.
  static QString ScriptName();
  // The scheme the page's messages come over.
  static QByteArray Scheme();
  // Registers the scheme with the engine; once, before the engine starts.
  static void RegisterScheme();
  static bool IsBridgeAddress(const QUrl& url);

  // The longest message the scheme carries, percent-encoded: a message within the page bridge's own limit
  // (2,000 UTF-16 units, each at most three UTF-8 bytes written as %XX) always fits.
  static constexpr qsizetype MaxEncodedMessage = 2000 * 9;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  static QString ScriptSource();
  QWebEngineProfile* profile_;
  QWebEnginePage* page_;
  Received received_;
};

}  // namespace Mossquill
