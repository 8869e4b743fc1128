#include "Platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include <QCoroNetworkReply>
#include "Text.h"

namespace Mossquill {

namespace {

// What Qt may hold of an answer before it waits for the reader, who drains it at every arrival.
constexpr qint64 ReadChunk = 16 * 1024;

QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::function<void()> StartQtTimer(std::chrono::milliseconds delay, std::function<void()> expire) {
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(expire));
  timer->start(delay);
  return [timer] { timer->stop(); };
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
         " ms, BodyMode = " + (BodyMode == HttpBodyMode::Bytes ? "Bytes" : "Drop") +
         ", BytesCap = " + std::to_string(BytesCap) +
         ", FollowRedirects = " + (FollowRedirects ? "true" : "false") + " }";
}

std::string HttpResponseMessage::ToString() const {
  return "HttpResponseMessage { StatusCode = " + std::to_string(StatusCode) + ", Error = " + Error +
         ", TimedOut = " + (TimedOut ? "true" : "false") + ", BodyCut = " + (BodyCut ? "true" : "false") +
         ", BodyBytes = " + std::to_string(BodyBytes) + ", ContentType = " + ContentType +
         ", Body = " + std::to_string(Body.size()) + " bytes }";
}

struct HttpClient::Exchange {
  QPointer<QNetworkReply> Reply;
  HttpBodyMode Mode = HttpBodyMode::Drop;
  std::uint64_t BytesCap = 0;
  int Status = 0;
  std::uint64_t BodyBytes = 0;
  QByteArray Kept;
  bool Cut = false;
  bool TimedOut = false;

  std::uint64_t Cap() const { return Mode == HttpBodyMode::Bytes ? BytesCap : BodyCap; }

  void ReadStatus() {
    const QVariant status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) Status = status.toInt();
  }

  // Keeps or drops what arrived. Past the cap the exchange ends, on the next turn of the loop: ending it here
  // would complete the sender's task inside the reply's own signal.
  void Drain() {
    char buffer[ReadChunk];
    while (Reply && !Cut) {
      const qint64 read = Reply->read(buffer, sizeof buffer);
      if (read <= 0) return;
      BodyBytes += static_cast<std::uint64_t>(read);
      if (BodyBytes > Cap()) {
        Cut = true;
        Kept.clear();
        ReadStatus();
        QMetaObject::invokeMethod(Reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
      } else if (Mode == HttpBodyMode::Bytes) {
        Kept.append(buffer, read);
      }
    }
  }
};

HttpClient::HttpClient(TimerStart timers) : HttpClient(Options{.Timers = std::move(timers)}) {}

HttpClient::HttpClient(Options options)
    : timers_(options.Timers ? std::move(options.Timers) : TimerStart(&StartQtTimer)),
      ownCookies_(options.OwnCookies) {}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponseMessage> HttpClient::SendAsync(HttpRequestMessage request) {
  // Made on first use, so it belongs to the thread that sends.
  if (!network_) {
    network_ = std::make_unique<QNetworkAccessManager>();
    if (ownCookies_) {
      if (!jar_) jar_ = std::make_unique<QNetworkCookieJar>();
      network_->setCookieJar(jar_.get());
      // The manager takes a jar of its thread as its child; the client keeps it instead.
      jar_->setParent(nullptr);
    }
  }

  QNetworkRequest out(QUrl(QString::fromStdString(request.Uri)));
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.FollowRedirects
                                                                 ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                 : QNetworkRequest::ManualRedirectPolicy);
  // The jar is this client's own, so nobody else's cookies can be in it.
  if (!ownCookies_) {
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  }
  for (const auto& [name, value] : request.Headers) out.setRawHeader(Bytes(name), Bytes(value));

  QNetworkReply* reply = nullptr;
  if (request.Method == "POST") {
    reply = network_->post(out, Bytes(request.Body));
  } else if (request.Method == "GET" && request.Body.empty()) {
    // Without a "Content-Length: 0" that a bodiless GET has no business sending.
    reply = network_->get(out);
  } else {
    reply = network_->sendCustomRequest(out, Bytes(request.Method), Bytes(request.Body));
  }
  reply->setReadBufferSize(ReadChunk);

  auto exchange = std::make_shared<Exchange>();
  exchange->Reply = reply;
  exchange->Mode = request.BodyMode;
  exchange->BytesCap = request.BytesCap;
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

  co_await reply;

  if (stopLimit) stopLimit();
  exchange->ReadStatus();
  // An aborted reply is closed: nothing is left to read.
  if (exchange->Mode == HttpBodyMode::Bytes && reply->isOpen()) {
    exchange->Drain();
  } else if (!exchange->Cut) {
    exchange->BodyBytes += static_cast<std::uint64_t>(reply->bytesAvailable());
  }
  HttpResponseMessage response;
  response.StatusCode = exchange->Status;
  response.TimedOut = exchange->TimedOut;
  response.BodyCut = exchange->Cut;
  response.BodyBytes = exchange->BodyBytes;
  response.ContentType = reply->rawHeader("Content-Type").toStdString();
  if (exchange->Mode == HttpBodyMode::Bytes && !exchange->Cut)
    response.Body.assign(exchange->Kept.constData(), std::size_t(exchange->Kept.size()));
  if (FailedOnTheWay(*reply, exchange->Status) && !exchange->Cut)
    response.Error = reply->errorString().toStdString();
  reply->deleteLater();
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
