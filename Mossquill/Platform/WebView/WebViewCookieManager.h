#pragma once

#include <QObject>
#include <QPromise>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcorotask.h>

#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Lifetime.h"
#include "Platform/WebView/WebViewCookie.h"

class QNetworkCookie;
class QWebEngineCookieStore;

namespace Mossquill {

// The cookies of the web view's profile. QtWebEngine cannot be asked which cookies an address gets, so this
// keeps a mirror of the profile's cookie store (filled from disk at start, then following every change) and
// answers from it. UI thread; the store on disk is read on a worker, and a store that cannot be read leaves
// the mirror to what the engine announces.
class WebViewCookieManager : public QObject {
  Q_OBJECT
 public:
  // Starts reading the cookies the profile held on disk (`stored`, the profile's "Cookies" store), before the
  // engine is asked for its own: the engine never announces those.
  WebViewCookieManager(QWebEngineCookieStore* store, std::filesystem::path stored, QObject* parent);
  ~WebViewCookieManager() override;

  // The cookies a request to that address would carry, in the order they were created; once the stored
  // cookies are in. Raises WebViewError: InvalidArgument when the address is not absolute, Aborted when the
  // manager goes before the stored cookies were in.
  QCoro::Task<std::vector<WebViewCookie>> GetCookiesAsync(std::string uri);

  // Adds cookies the profile held on disk, keeping any the mirror learnt since: those are newer.
  void Seed(const std::vector<WebViewCookie>& cookies);

  // Every cookie the mirror holds, in creation order.
  const std::vector<WebViewCookie>& All() const { return cookies_; }

  static WebViewCookie FromQt(const QNetworkCookie& cookie);

 private:
  QCoro::Task<void> SeedFromAsync(std::filesystem::path stored);
  void Add(const QNetworkCookie& cookie);
  void Remove(const QNetworkCookie& cookie);

  std::vector<WebViewCookie> cookies_;
  std::function<std::int64_t()> now_;
  CancellationSource reading_;
  // Finished once the stored cookies are in, or the manager goes; shared with the calls that wait on it.
  std::shared_ptr<QPromise<void>> seeded_ = std::make_shared<QPromise<void>>();
  Lifetime lifetime_;
};

}  // namespace Mossquill
