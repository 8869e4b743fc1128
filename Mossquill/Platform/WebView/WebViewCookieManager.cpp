/*
 * Keeps an in-memory mirror of the profile's cookies. The constructor starts a worker read of the
 * on-disk store, connects to the engine store's add and remove signals, and then asks the store to
 * load everything. Add and Remove match cookies by name, domain and path. Seed puts the disk
 * cookies in front of any the mirror already holds. GetCookiesAsync waits on the shared seeded_
 * promise, then filters the mirror by address and time. The destructor ends the lifetime, cancels
 * the read and finishes the promise, so any waiting call resumes and sees the manager gone.
 */
#include "Platform/WebView/WebViewCookieManager.h"

#include <QDateTime>
#include <QFuture>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <algorithm>
#include <exception>

#include <qcorofuture.h>

#include "Platform/Runtime/Tasks.h"
#include "Platform/WebView/WebViewCookieFile.h"
#include "Platform/WebView/WebViewError.h"

namespace Mossquill {

namespace {
// A cookie's identity is its name, domain and path. Value and attributes are not compared, so a
// new value for the same cookie replaces the old entry instead of adding a second one.
bool SameCookie(const WebViewCookie& a, const WebViewCookie& b) {
  return a.Name == b.Name && a.Domain == b.Domain && a.Path == b.Path;
}
}  // namespace

WebViewCookieManager::WebViewCookieManager(QWebEngineCookieStore* store, std::filesystem::path stored,
                                           QObject* parent)
    : QObject(parent), now_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
  // Before the engine loads the store itself: the read is done long before the engine rewrites any of it.
  Tasks::Forget(SeedFromAsync(std::move(stored)));
  // These are connected before loadAllCookies, so every cookie the load announces reaches Add.
  connect(store, &QWebEngineCookieStore::cookieAdded, this, &WebViewCookieManager::Add);
  connect(store, &QWebEngineCookieStore::cookieRemoved, this, &WebViewCookieManager::Remove);
  store->loadAllCookies();
}

WebViewCookieManager::~WebViewCookieManager() {
  // The lifetime ends first, so a read finishing after this point makes SeedFromAsync return
  // without touching the destroyed manager.
  lifetime_.End();
  reading_.Cancel();
  // The calls waiting for the stored cookies resume later, through the event loop, and find the manager gone.
  seeded_->finish();
}

QCoro::Task<void> WebViewCookieManager::SeedFromAsync(std::filesystem::path stored) {
  const LifetimeWatch alive = lifetime_.Watch();
  // This local copy keeps the promise alive inside the coroutine even after the manager and its
  // own pointer are gone.
  const std::shared_ptr<QPromise<void>> seeded = seeded_;
  std::vector<WebViewCookie> cookies;
  std::exception_ptr failure;
  try {
    auto reading = Tasks::RunOnWorker(
        [stored, stop = reading_.Token()] { return WebViewCookieFile::Read(stored, stop); });
    cookies = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  // The manager went while the worker was reading. The destructor has already finished the
  // promise, so nothing is left to do.
  if (!alive) co_return;
  Seed(cookies);
  // Without the stored cookies the mirror still answers with what the engine announces.
  seeded->finish();
  // A failed read is rethrown only after the promise is finished, so waiting calls never hang on a
  // read that threw.
  if (failure) std::rethrow_exception(failure);
}

WebViewCookie WebViewCookieManager::FromQt(const QNetworkCookie& cookie) {
  WebViewCookie result;
  result.Name = cookie.name().toStdString();
  result.Value = cookie.value().toStdString();
  result.Domain = cookie.domain().toStdString();
  // An empty path is kept as "/", so it compares equal with a root-path cookie read from disk.
  result.Path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
  // A session cookie, or one whose date is invalid, keeps ExpiresUnixMs unset.
  if (!cookie.isSessionCookie() && cookie.expirationDate().isValid())
    result.ExpiresUnixMs = cookie.expirationDate().toMSecsSinceEpoch();
  result.IsHttpOnly = cookie.isHttpOnly();
  result.IsSecure = cookie.isSecure();
  return result;
}

void WebViewCookieManager::Add(const QNetworkCookie& cookie) {
  WebViewCookie added = FromQt(cookie);
  const auto existing = std::find_if(cookies_.begin(), cookies_.end(),
                                     [&](const WebViewCookie& c) { return SameCookie(c, added); });
  if (existing != cookies_.end()) {
    *existing = std::move(added);  // the store re-announced a cookie it already had
  } else {
    cookies_.push_back(std::move(added));
  }
}

void WebViewCookieManager::Seed(const std::vector<WebViewCookie>& cookies) {
  std::vector<WebViewCookie> seeded;
  for (const auto& cookie : cookies) {
    const auto known = [&](const WebViewCookie& c) { return SameCookie(c, cookie); };
    if (std::none_of(cookies_.begin(), cookies_.end(), known) &&
        std::none_of(seeded.begin(), seeded.end(), known))
      seeded.push_back(cookie);
  }
  // Disk cookies are older than any the engine announced, so they go in front, in read order.
  // Example: mirror [B] and disk [A, B] give [A, B]; the disk copy of B is dropped as already
  // known.
  cookies_.insert(cookies_.begin(), seeded.begin(), seeded.end());
}

void WebViewCookieManager::Remove(const QNetworkCookie& cookie) {
  const WebViewCookie removed = FromQt(cookie);
  std::erase_if(cookies_, [&](const WebViewCookie& c) { return SameCookie(c, removed); });
}

QCoro::Task<std::vector<WebViewCookie>> WebViewCookieManager::GetCookiesAsync(std::string uri) {
  const auto parsed = Core::Uri::TryParse(uri);
  if (!parsed) throw WebViewError("not an absolute address: " + uri, ResultCode::InvalidArgument);
  // The call waits only while the disk read is pending; after that it answers from the mirror
  // without suspending.
  if (!seeded_->future().isFinished()) {
    const LifetimeWatch alive = lifetime_.Watch();
    QFuture<void> seeding = seeded_->future();
    co_await seeding;
    // Here the promise was finished by the destructor, not by a completed read.
    if (!alive) throw WebViewError("the web view closed before its cookies were read", ResultCode::Aborted);
  }
  // One reading of the time is taken, so every cookie is judged against the same instant.
  const std::int64_t now = now_();
  std::vector<WebViewCookie> result;
  for (const auto& cookie : cookies_)
    if (cookie.IsSentTo(*parsed, now)) result.push_back(cookie);
  co_return result;
}

}  // namespace Mossquill
