#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include <qcorotask.h>

#include "Platform/WebView/WebViewCookie.h"

class QNetworkCookie;
class QWebEngineCookieStore;

namespace Mossquill {

// The cookies of the web view's profile. QtWebEngine cannot be asked which cookies an address gets, so this
// keeps a mirror of the profile's cookie store (filled from disk at start, then following every change) and
// answers from it.
class WebViewCookieManager : public QObject {
  Q_OBJECT
 public:
  WebViewCookieManager(QWebEngineCookieStore* store, QObject* parent);

  // The cookies a request to that address would carry, in the order they were created. Raises WebViewError
  // (InvalidArgument) when the address is not absolute.
  QCoro::Task<std::vector<WebViewCookie>> GetCookiesAsync(std::string uri);

  // Adds the cookies the profile held on disk at start (the engine never announces them), keeping any the
  // mirror learnt since: those are newer.
  void Seed(const std::vector<WebViewCookie>& cookies);

  // Every cookie the mirror holds, in creation order.
  const std::vector<WebViewCookie>& All() const { return cookies_; }

  static WebViewCookie FromQt(const QNetworkCookie& cookie);

 private:
  void Add(const QNetworkCookie& cookie);
  void Remove(const QNetworkCookie& cookie);

  std::vector<WebViewCookie> cookies_;
  std::function<std::int64_t()> now_;
};

}  // namespace Mossquill
