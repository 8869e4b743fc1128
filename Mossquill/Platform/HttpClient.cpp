#include "Platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include <QCoroNetworkReply>
#include <mutex>

#include "Platform/HttpCharset.h"
#include "Text.h"

namespace Mossquill {

namespace {

// What Qt may hold of an answer before it waits for the reader, who drains it at every arrival.
constexpr qint64 ReadChunk = 16 * 1024;

QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

// Qt also calls an answer of 400 and above an error; only what went wrong on the way counts here.
bool FailedOnTheWay(const QNetworkReply& reply, int status) {
  const QNetworkReply::NetworkError error = reply.error();
  if (error == QNetworkReply::NoError) return false;
  if (status == 0) return true;
  const bool ofTheStatus =
      (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
      (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
      error == QNetworkReply::ProtocolInvalidOperationError;
  return !ofTheStatus;
}

}  // namespace

std::string HttpRequestMessage::ToString() const {
  std::string headers;
  for (const auto& [name, value] : Headers) {
    if (!headers.empty()) headers += ", ";
    const bool secret =
        Core::Text::EqualsIgnoreCase(name, "Cookie") || Core::Text::EqualsIgnoreCase(name, "Authorization");
    headers += name + ": " + (secret ? "***" : value);
  }
  return "HttpRequestMessage { Method = " + Method + ", Uri = " + Uri + ", Headers = [" + headers +
         "], Body = " + Body + ", Limit = " + std::to_string(Limit.count()) +
         " ms, BodyMode = " + (BodyMode == HttpBodyMode::Text ? "Text" : "Drop") + " }";
}

std::string HttpResponseMessage::ToString() const {
  // A kept body may be large; its start tells enough.
  constexpr std::size_t Shown = 300;
  const std::string body = Core::Utf16::Length(Body) > Shown ? Core::Utf16::Cut(Body, Shown) + "…" : Body;
  return "HttpResponseMessage { StatusCode = " + std::to_string(StatusCode) + ", Error = " + Error +
         ", TimedOut = " + (TimedOut ? "true" : "false") + ", BodyCut = " + (BodyCut ? "true" : "false") +
         ", BodyBytes = " + std::to_string(BodyBytes) + ", Canceled = " + (Canceled ? "true" : "false") +
         ", Body = " + body + " }";
}

struct HttpClient::Exchange {
  QPointer<QNetworkReply> Reply;
  HttpBodyMode Mode = HttpBodyMode::Drop;
  int Status = 0;
  std::uint64_t BodyBytes = 0;
  QByteArray Kept;
  bool Cut = false;
  bool TimedOut = false;
  bool Canceled = false;

  std::uint64_t Cap() const { return Mode == HttpBodyMode::Text ? TextCap : BodyCap; }

  void ReadStatus() {
    const QVariant status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) Status = status.toInt();
  }

  // Keeps or drops what arrived. Past the cap the exchange ends, on the next turn of the loop: ending it
  // here would complete the sender's task inside the reply's own signal.
  void Drain() {
    char buffer[ReadChunk];
    while (Reply && Reply->isOpen() && !Cut) {
      const qint64 read = Reply->read(buffer, sizeof buffer);
      if (read <= 0) return;
      BodyBytes += static_cast<std::uint64_t>(read);
      if (BodyBytes > Cap()) {
        Cut = true;
        Kept.clear();
        ReadStatus();
        QMetaObject::invokeMethod(Reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
      } else if (Mode == HttpBodyMode::Text) {
        Kept.append(buffer, read);
      }
    }
  }
};

// One QNetworkAccessManager and the connections it pools. QtNetwork has no age limit for a pooled
// connection, so the client gives each manager a lifetime and starts a new one when it has passed.
struct HttpClient::Pool {
  std::unique_ptr<QNetworkAccessManager> Network;
  std::chrono::steady_clock::time_point Born;
  int Exchanges = 0;
  bool Retired = false;
};

// Brings a cancellation from any thread to the client's thread: posting needs a live object there, and the
// lock keeps the client from deleting it while a post is under way.
struct HttpClient::Waker {
  std::mutex Lock;
  QObject* Context = nullptr;

  void Post(std::function<void()> work) {
    std::lock_guard lock(Lock);
    if (Context) QMetaObject::invokeMethod(Context, std::move(work), Qt::QueuedConnection);
  }
};

std::function<void()> HttpClient::ThreadTimer(std::chrono::milliseconds delay, std::function<void()> expire) {
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(expire));
  timer->start(delay);
  return [timer] { timer->stop(); };
}

HttpClient::HttpClient(TimerStart timers) : HttpClient(Options{std::move(timers), {}, {}}) {}

HttpClient::HttpClient(Options options)
    : timers_(options.Timers ? std::move(options.Timers) : TimerStart(&HttpClient::ThreadTimer)),
      lifetime_(options.ConnectionLifetime),
      now_(options.Now ? std::move(options.Now) : Clock(&SteadyNow)),
      waker_(std::make_shared<Waker>()) {}

HttpClient::~HttpClient() {
  std::lock_guard lock(waker_->Lock);
  delete std::exchange(waker_->Context, nullptr);
}

HttpClient::Pool& HttpClient::CurrentPool() {
  // Made on first use, so they belong to the thread that sends.
  {
    std::lock_guard lock(waker_->Lock);
    if (!waker_->Context) waker_->Context = new QObject();
  }
  const auto now = now_();
  const bool expired = !pools_.empty() && lifetime_ > std::chrono::milliseconds::zero() &&
                       now - pools_.back()->Born >= lifetime_;
  if (expired) {
    pools_.back()->Retired = true;
    if (pools_.back()->Exchanges == 0) {
      pools_.back()->Network.release()->deleteLater();
      pools_.pop_back();
    }
  }
  if (pools_.empty() || pools_.back()->Retired) {
    pools_.push_back(std::make_unique<Pool>(Pool{std::make_unique<QNetworkAccessManager>(), now, 0, false}));
  }
  return *pools_.back();
}

void HttpClient::Finished(Pool& pool) {
  --pool.Exchanges;
  if (!pool.Retired || pool.Exchanges > 0) return;
  // The reply that just finished is still inside its own signal: the manager that owns it goes later.
  pool.Network.release()->deleteLater();
  std::erase_if(pools_, [&](const std::unique_ptr<Pool>& entry) { return entry.get() == &pool; });
}

QCoro::Task<HttpResponseMessage> HttpClient::SendAsync(HttpRequestMessage request,
                                                       CancellationToken cancellation) {
  const QUrl url(QString::fromStdString(request.Uri));
  // QtNetwork reads %2E as "." and then folds "." and ".." segments away, which would send the request
  // elsewhere than asked.
  if (url.adjusted(QUrl::NormalizePathSegments) != url) {
    HttpResponseMessage refused;
    refused.Error =
        "The address has a \".\" or \"..\" segment, which would change where it goes: " + request.Uri;
    co_return refused;
  }
  if (cancellation.IsCancellationRequested()) {
    HttpResponseMessage canceled;
    canceled.Canceled = true;
    canceled.Error = "Operation canceled";
    co_return canceled;
  }

  Pool& pool = CurrentPool();
  QNetworkAccessManager& network = *pool.Network;
  QNetworkRequest out(url);
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  for (const auto& [name, value] : request.Headers) out.setRawHeader(Bytes(name), Bytes(value));

  QNetworkReply* reply = nullptr;
  if (request.Method == "POST") {
    reply = network.post(out, Bytes(request.Body));
  } else if (request.Method == "GET" && request.Body.empty()) {
    reply = network.get(out);
  } else {
    reply = network.sendCustomRequest(out, Bytes(request.Method), Bytes(request.Body));
  }
  reply->setReadBufferSize(ReadChunk);
  ++pool.Exchanges;

  auto exchange = std::make_shared<Exchange>();
  exchange->Reply = reply;
  exchange->Mode = request.BodyMode;
  std::erase_if(live_, [](const std::weak_ptr<Exchange>& entry) { return entry.expired(); });
  live_.push_back(exchange);
  const std::weak_ptr<Exchange> weak = exchange;
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
    if (const auto alive = weak.lock()) alive->Drain();
  });
  std::function<void()> stopLimit;
  if (request.Limit > std::chrono::milliseconds::zero()) {
    stopLimit = timers_(request.Limit, [weak] {
      const auto alive = weak.lock();
      if (!alive || !alive->Reply || alive->Reply->isFinished()) return;
      alive->TimedOut = true;
      alive->Reply->abort();
    });
  }

  const EventToken cancelRegistration = cancellation.Register([weak, waker = waker_] {
    waker->Post([weak] {
      const auto alive = weak.lock();
      if (!alive || !alive->Reply || alive->Reply->isFinished()) return;
      alive->Canceled = true;
      alive->Reply->abort();
    });
  });

  co_await reply;

  cancellation.Unregister(cancelRegistration);
  if (stopLimit) stopLimit();
  exchange->ReadStatus();
  if (exchange->Mode == HttpBodyMode::Text) {
    exchange->Drain();
  } else if (!exchange->Cut) {
    exchange->BodyBytes += static_cast<std::uint64_t>(reply->bytesAvailable());
  }
  HttpResponseMessage response;
  response.StatusCode = exchange->Status;
  response.TimedOut = exchange->TimedOut;
  response.BodyCut = exchange->Cut;
  response.BodyBytes = exchange->BodyBytes;
  response.Canceled = exchange->Canceled;
  if (FailedOnTheWay(*reply, exchange->Status) && !exchange->Cut) {
    response.Error = reply->errorString().toStdString();
  } else if (exchange->Mode == HttpBodyMode::Text) {
    if (exchange->Cut) {
      response.Error = "The answer's body is larger than " + std::to_string(TextCap) + " bytes.";
    } else {
      const std::string contentType = reply->rawHeader("Content-Type").toStdString();
      const auto text = HttpCharset::Decode(
          std::string_view(exchange->Kept.constData(), std::size_t(exchange->Kept.size())), contentType);
      if (text) {
        response.Body = *text;
      } else {
        response.Error = "The answer's character set can't be read: " + contentType;
      }
    }
  }
  reply->deleteLater();
  Finished(pool);
  co_return response;
}

void HttpClient::Cancel() {
  // A cancelled task may send again before this returns.
  const auto live = std::exchange(live_, {});
  for (const auto& entry : live) {
    const auto exchange = entry.lock();
    if (exchange && exchange->Reply) exchange->Reply->abort();
  }
}

}  // namespace Mossquill
