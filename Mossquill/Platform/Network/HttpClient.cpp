#include "Platform/Network/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <coroutine>

#include <QCoroNetworkReply>
#include <mutex>

#include "Platform/Network/HttpCharset.h"
#include "Text.h"

namespace Mossquill {

namespace {

// What Qt may hold of an answer before it waits for the reader, who drains it at every arrival.
constexpr qint64 ReadChunk = 16 * 1024;
// What Qt may hold of a streamed body before it waits for the stream's reader.
constexpr qint64 StreamBuffer = 64 * 1024;

QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

const char* NameOf(HttpBodyMode mode) {
  switch (mode) {
    case HttpBodyMode::Text:
      return "Text";
    case HttpBodyMode::Bytes:
      return "Bytes";
    case HttpBodyMode::Drop:
      break;
  }
  return "Drop";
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

// Qt gives a reply's network thread its read buffer's size only once the request is under way, which for a
// request with a body is a turn of the loop after it was made; a size set before is lost there, and the
// network thread then reads the whole answer ahead of the reader, which neither a cap nor an abort stops
// in time. Setting it again on the next turn reaches the network thread before the answer does.
void LimitReadAhead(QNetworkReply& reply, qint64 size) {
  reply.setReadBufferSize(size);
  QMetaObject::invokeMethod(
      &reply, [reply = &reply, size] { reply->setReadBufferSize(size); }, Qt::QueuedConnection);
}

// Qt files a body it cannot decode (a failed or runaway decompression, an unknown content encoding) under
// the same error as a 4xx status it has no name for; only the status's error carries this untranslated text.
bool FailedToDecode(const QNetworkReply& reply) {
  return reply.error() == QNetworkReply::UnknownContentError &&
         !reply.errorString().startsWith(QLatin1String("Error transferring "));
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
         " ms, Inactivity = " + std::to_string(Inactivity.count()) + " ms, BodyMode = " + NameOf(BodyMode) +
         ", BytesCap = " + std::to_string(BytesCap) +
         ", FollowRedirects = " + (FollowRedirects ? "true" : "false") + " }";
}

std::string HttpResponseMessage::ToString() const {
  // A kept text may be large; its start tells enough. Kept bytes are shown by their count alone.
  constexpr std::size_t Shown = 300;
  const std::string body = !Core::Utf8::IsValid(Body)          ? std::to_string(Body.size()) + " bytes"
                           : Core::Utf16::Length(Body) > Shown ? Core::Utf16::Cut(Body, Shown) + "…"
                                                               : Body;
  return "HttpResponseMessage { StatusCode = " + std::to_string(StatusCode) + ", Error = " + Error +
         ", TimedOut = " + (TimedOut ? "true" : "false") + ", BodyCut = " + (BodyCut ? "true" : "false") +
         ", BodyBytes = " + std::to_string(BodyBytes) + ", Canceled = " + (Canceled ? "true" : "false") +
         ", ContentType = " + ContentType + ", Body = " + body + " }";
}

struct HttpClient::Exchange {
  QPointer<QNetworkReply> Reply;
  Pool* Owner = nullptr;
  bool Streamed = false;
  CancellationToken Cancellation;
  EventToken CancelRegistration = 0;
  std::function<void()> StopLimit;
  TimerStart Timers;
  std::chrono::milliseconds Inactivity{0};
  std::function<void()> StopIdle;
  // Resumes a stream's reader that waits for the reply to move.
  std::function<void()> Wake;
  bool Concluded = false;
  HttpBodyMode Mode = HttpBodyMode::Drop;
  std::uint64_t BytesCap = 0;
  int Status = 0;
  std::uint64_t BodyBytes = 0;
  QByteArray Kept;
  bool Cut = false;
  std::string DecodeFailure;  // why the body could not be decompressed; empty while it could
  bool TimedOut = false;
  bool Canceled = false;

  std::uint64_t Cap() const {
    switch (Mode) {
      case HttpBodyMode::Text:
        return TextCap;
      case HttpBodyMode::Bytes:
        return BytesCap;
      case HttpBodyMode::Drop:
        break;
    }
    return BodyCap;
  }

  // Something moved: the inactivity limit starts afresh.
  void Touch(const std::weak_ptr<Exchange>& self) {
    if (Inactivity <= std::chrono::milliseconds::zero() || Concluded) return;
    if (StopIdle) StopIdle();
    StopIdle = Timers(Inactivity, [self] {
      const auto alive = self.lock();
      if (!alive || !alive->Reply || alive->Reply->isFinished()) return;
      alive->TimedOut = true;
      alive->Reply->abort();
    });
  }

  void WakeReader() {
    if (auto wake = std::exchange(Wake, nullptr)) wake();
  }

  void ReadStatus() {
    const QVariant status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) Status = status.toInt();
  }

  // Keeps or drops what arrived. Past the cap the exchange ends, on the next turn of the loop: ending it
  // here would complete the sender's task inside the reply's own signal. An aborted reply is closed, with
  // nothing left to read, and reading it would only warn.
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
      } else if (Mode != HttpBodyMode::Drop) {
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

HttpClient::HttpClient(TimerStart timers) : HttpClient(Options{std::move(timers), {}, {}, false}) {}

HttpClient::HttpClient(Options options)
    : timers_(options.Timers ? std::move(options.Timers) : TimerStart(&HttpClient::ThreadTimer)),
      lifetime_(options.ConnectionLifetime),
      now_(options.Now ? std::move(options.Now) : Clock(&SteadyNow)),
      ownCookies_(options.OwnCookies),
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
    auto network = std::make_unique<QNetworkAccessManager>();
    if (ownCookies_) {
      // One jar for every manager, so a pool's retirement loses no cookie.
      if (!jar_) jar_ = std::make_unique<QNetworkCookieJar>();
      network->setCookieJar(jar_.get());
      // The manager takes a jar of its thread as its child; the client keeps it instead.
      jar_->setParent(nullptr);
    }
    pools_.push_back(std::make_unique<Pool>(Pool{std::move(network), now, 0, false}));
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

std::variant<std::shared_ptr<HttpClient::Exchange>, HttpResponseMessage> HttpClient::Begin(
    const HttpRequestMessage& request, const CancellationToken& cancellation, bool streamed) {
  const QUrl url(QString::fromStdString(request.Uri));
  // QtNetwork reads %2E as "." and then folds "." and ".." segments away, which would send the request
  // elsewhere than asked.
  if (url.adjusted(QUrl::NormalizePathSegments) != url) {
    HttpResponseMessage refused;
    refused.Error =
        "The address has a \".\" or \"..\" segment, which would change where it goes: " + request.Uri;
    return refused;
  }
  if (cancellation.IsCancellationRequested()) {
    HttpResponseMessage canceled;
    canceled.Canceled = true;
    canceled.Error = "Operation canceled";
    return canceled;
  }

  Pool& pool = CurrentPool();
  QNetworkAccessManager& network = *pool.Network;
  QNetworkRequest out(url);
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
    reply = network.post(out, Bytes(request.Body));
  } else if (request.Method == "GET" && request.Body.empty()) {
    // Without a "Content-Length: 0" that a bodiless GET has no business sending.
    reply = network.get(out);
  } else {
    reply = network.sendCustomRequest(out, Bytes(request.Method), Bytes(request.Body));
  }
  LimitReadAhead(*reply, streamed ? StreamBuffer : ReadChunk);
  ++pool.Exchanges;

  auto exchange = std::make_shared<Exchange>();
  exchange->Reply = reply;
  exchange->Owner = &pool;
  exchange->Streamed = streamed;
  exchange->Mode = streamed ? HttpBodyMode::Drop : request.BodyMode;
  exchange->BytesCap = request.BytesCap;
  exchange->Timers = timers_;
  exchange->Inactivity = request.Inactivity;
  std::erase_if(live_, [](const std::weak_ptr<Exchange>& entry) { return entry.expired(); });
  live_.push_back(exchange);
  const std::weak_ptr<Exchange> weak = exchange;
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
    const auto alive = weak.lock();
    if (!alive) return;
    alive->Touch(weak);
    if (alive->Streamed) {
      alive->WakeReader();
    } else {
      alive->Drain();
    }
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak] {
    if (const auto alive = weak.lock()) {
      alive->Touch(weak);
      alive->WakeReader();
    }
  });
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [weak] {
    if (const auto alive = weak.lock()) alive->Touch(weak);
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
    if (const auto alive = weak.lock()) alive->WakeReader();
  });
  QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [weak] {
    const auto alive = weak.lock();
    if (!alive || !alive->Reply || !FailedToDecode(*alive->Reply)) return;
    // Qt stops handing the body on but may go on reading it: the exchange ends here, as at a cap. Qt warns
    // that the reply's error is then set twice, which is harmless.
    const std::string encoding = alive->Reply->rawHeader("Content-Encoding").toStdString();
    alive->DecodeFailure = encoding.empty() ? alive->Reply->errorString().toStdString() : encoding;
    QMetaObject::invokeMethod(alive->Reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
  });
  if (request.Limit > std::chrono::milliseconds::zero()) {
    exchange->StopLimit = timers_(request.Limit, [weak] {
      const auto alive = weak.lock();
      if (!alive || !alive->Reply || alive->Reply->isFinished()) return;
      alive->TimedOut = true;
      alive->Reply->abort();
    });
  }
  exchange->Touch(weak);

  exchange->Cancellation = cancellation;
  exchange->CancelRegistration = cancellation.Register([weak, waker = waker_] {
    waker->Post([weak] {
      const auto alive = weak.lock();
      if (!alive || !alive->Reply || alive->Reply->isFinished()) return;
      alive->Canceled = true;
      alive->Reply->abort();
    });
  });
  return exchange;
}

HttpResponseMessage HttpClient::Conclude(Exchange& exchange) {
  exchange.Concluded = true;
  exchange.Cancellation.Unregister(exchange.CancelRegistration);
  if (exchange.StopLimit) exchange.StopLimit();
  if (exchange.StopIdle) exchange.StopIdle();
  QNetworkReply* reply = exchange.Reply;
  exchange.ReadStatus();
  // An aborted reply is closed: nothing is left to read.
  if (exchange.Mode != HttpBodyMode::Drop && reply->isOpen()) {
    exchange.Drain();
  } else if (!exchange.Cut) {
    exchange.BodyBytes += static_cast<std::uint64_t>(reply->bytesAvailable());
  }
  HttpResponseMessage response;
  response.StatusCode = exchange.Status;
  response.TimedOut = exchange.TimedOut;
  response.BodyCut = exchange.Cut;
  response.BodyBytes = exchange.BodyBytes;
  response.Canceled = exchange.Canceled;
  response.ContentType = reply->rawHeader("Content-Type").toStdString();
  const bool undecodable = !exchange.DecodeFailure.empty();
  if (exchange.Mode == HttpBodyMode::Bytes && !exchange.Cut && !undecodable)
    response.Body.assign(exchange.Kept.constData(), std::size_t(exchange.Kept.size()));
  if (undecodable) {
    response.Error = "The answer's body can't be decompressed: " + exchange.DecodeFailure;
  } else if (FailedOnTheWay(*reply, exchange.Status) && !exchange.Cut) {
    response.Error = reply->errorString().toStdString();
  } else if (exchange.Mode == HttpBodyMode::Text) {
    if (exchange.Cut) {
      response.Error = "The answer's body is larger than " + std::to_string(TextCap) + " bytes.";
    } else {
      const auto text =
          HttpCharset::Decode(std::string_view(exchange.Kept.constData(), std::size_t(exchange.Kept.size())),
                              response.ContentType);
      if (text) {
        response.Body = *text;
      } else {
        response.Error = "The answer's character set can't be read: " + response.ContentType;
      }
    }
  }
  reply->deleteLater();
  Finished(*exchange.Owner);
  return response;
}

QCoro::Task<HttpResponseMessage> HttpClient::SendAsync(HttpRequestMessage request,
                                                       CancellationToken cancellation) {
  auto begun = Begin(request, cancellation, false);
  if (auto* refused = std::get_if<HttpResponseMessage>(&begun)) co_return std::move(*refused);
  const auto exchange = std::get<std::shared_ptr<Exchange>>(std::move(begun));
  co_await exchange->Reply.data();
  co_return Conclude(*exchange);
}

// Resumes the awaiting reader on the client's thread's next turn after the reply moved (headers, body or
// its end), never inside the reply's own signal.
struct HttpClient::Arrival {
  Exchange& Of;
  std::shared_ptr<Waker> Poster;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    Of.Wake = [handle, poster = Poster] { poster->Post([handle] { handle.resume(); }); };
  }
  void await_resume() const noexcept {}
};

struct HttpBodyStream::State {
  HttpClient* Client = nullptr;
  std::shared_ptr<HttpClient::Exchange> Exchange;  // null once concluded
  std::shared_ptr<HttpClient::Waker> Poster;
  HttpResponseMessage Response;

  void Conclude() {
    if (!Exchange) return;
    const std::uint64_t read = Response.BodyBytes;
    Response = Client->Conclude(*Exchange);
    Response.BodyBytes = read;
    Exchange.reset();
  }
};

HttpBodyStream::HttpBodyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpBodyStream::~HttpBodyStream() {
  if (!state_->Exchange) return;
  if (auto* reply = state_->Exchange->Reply.data(); reply && !reply->isFinished()) reply->abort();
  state_->Conclude();
}

const HttpResponseMessage& HttpBodyStream::Response() const {
  return state_->Response;
}

QCoro::Task<std::string> HttpBodyStream::ReadAsync(std::size_t most) {
  most = std::max<std::size_t>(most, 1);
  for (;;) {
    if (!state_->Exchange) co_return std::string();
    auto& exchange = *state_->Exchange;
    QNetworkReply* reply = exchange.Reply;
    if (reply && reply->isOpen() && reply->bytesAvailable() > 0) {
      const auto wanted = std::min<qint64>(qint64(most), reply->bytesAvailable());
      std::string piece(std::size_t(wanted), '\0');
      const qint64 read = reply->read(piece.data(), wanted);
      if (read > 0) {
        piece.resize(std::size_t(read));
        state_->Response.BodyBytes += std::uint64_t(read);
        // Taking the body along counts as movement: the network waits for the reader, not the other way.
        exchange.Touch(state_->Exchange);
        co_return piece;
      }
    }
    if (!reply || reply->isFinished()) {
      state_->Conclude();
      co_return std::string();
    }
    // Not a temporary of the co_await expression: g++ 12 would destroy it twice.
    HttpClient::Arrival arrival{exchange, state_->Poster};
    co_await arrival;
  }
}

QCoro::Task<std::unique_ptr<HttpBodyStream>> HttpClient::OpenAsync(HttpRequestMessage request,
                                                                   CancellationToken cancellation) {
  auto state = std::make_unique<HttpBodyStream::State>();
  state->Client = this;
  state->Poster = waker_;
  auto begun = Begin(request, cancellation, true);
  if (auto* refused = std::get_if<HttpResponseMessage>(&begun)) {
    state->Response = std::move(*refused);
    co_return std::unique_ptr<HttpBodyStream>(new HttpBodyStream(std::move(state)));
  }
  state->Exchange = std::get<std::shared_ptr<Exchange>>(std::move(begun));
  for (;;) {
    auto& exchange = *state->Exchange;
    exchange.ReadStatus();
    if (exchange.Status != 0 || !exchange.Reply || exchange.Reply->isFinished()) break;
    Arrival arrival{exchange, waker_};
    co_await arrival;
  }
  auto& exchange = *state->Exchange;
  if (!exchange.Reply || exchange.Reply->isFinished()) {
    // Ended before or with its headers: what is left of the body stays readable.
    if (!exchange.Reply || !exchange.Reply->isOpen() || exchange.Reply->bytesAvailable() == 0)
      state->Conclude();
  }
  if (state->Exchange) {
    state->Response.StatusCode = exchange.Status;
    state->Response.ContentType = exchange.Reply->rawHeader("Content-Type").toStdString();
  }
  co_return std::unique_ptr<HttpBodyStream>(new HttpBodyStream(std::move(state)));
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
