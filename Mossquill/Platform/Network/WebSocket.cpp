#include "Platform/Network/WebSocket.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <coroutine>
#include <deque>
#include <mutex>

namespace Mossquill {

namespace {

std::mutex trustLock;
QList<QSslCertificate> trustedOnLoopback;

QList<QSslCertificate> TrustedOnLoopback() {
  std::lock_guard lock(trustLock);
  return trustedOnLoopback;
}

bool IsLoopback(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// What Qt says when it refuses an incoming frame or message over its limits; it then closes the connection
// itself with 1009, which would otherwise look like the peer's close. Codes are numbers here: a peer's own
// code (4000 and up) is no value of Qt's enumeration.
bool IsOwnSizeRefusal(std::uint16_t code, const QString& reason) {
  return code == QWebSocketProtocol::CloseCodeTooMuchData &&
         (reason == QStringLiteral("Maximum framesize exceeded.") ||
          reason == QStringLiteral("Received message is too big."));
}

struct SocketDeleter {
  void operator()(QWebSocket* socket) const {
    // Never inside one of its own signals.
    if (socket) socket->deleteLater();
  }
};

}  // namespace

struct WebSocket::State {
  std::unique_ptr<QWebSocket, SocketDeleter> Socket;
  std::deque<std::string> Inbox;
  bool Started = false;
  bool Connected = false;
  bool Down = false;        // the connection is gone
  bool PeerClosed = false;  // the peer's close message came
  bool TooLong = false;
  bool ClosingOurs = false;
  bool Aborted = false;
  std::size_t Gathered = 0;  // of the message under way
  std::optional<std::string> Failure;
  std::optional<std::uint16_t> Status;
  std::optional<std::string> Description;
  std::coroutine_handle<> Waiter;

  bool IsOpen() const {
    return Connected && !Down && !PeerClosed && !TooLong && !ClosingOurs && !Aborted && !Failure &&
           Socket->state() == QAbstractSocket::ConnectedState;
  }
  void Count(qsizetype bytes, bool last) {
    Gathered += std::size_t(bytes);
    if (Gathered > MaxMessage) TooLong = true;
    if (last) Gathered = 0;
  }
  void Abort() {
    Aborted = true;
    Socket->abort();
  }
};

namespace {

// Resumes the waiting operation on a later turn of the loop, never inside a signal of the socket, so the
// operation may end the socket. Every wait re-checks what it waits for, so a wake too many does no harm.
template <typename S>
void Wake(const std::shared_ptr<S>& state) {
  std::weak_ptr<S> weak = state;
  QMetaObject::invokeMethod(
      state->Socket.get(),
      [weak] {
        const auto alive = weak.lock();
        if (!alive || !alive->Waiter) return;
        std::exchange(alive->Waiter, {}).resume();
      },
      Qt::QueuedConnection);
}

template <typename S>
struct Sleep {
  S* State;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    if (State->Waiter) throw WebSocketError("Another operation of the WebSocket is under way.");
    State->Waiter = handle;
  }
  void await_resume() const noexcept {}
};

// A cancellation wakes the waiting operation, which then sees it.
template <typename S>
class Watch {
 public:
  Watch(const CancellationToken& token, const std::shared_ptr<S>& state) : token_(token) {
    std::weak_ptr<S> weak = state;
    id_ = token_.Register([weak] {
      if (const auto alive = weak.lock()) Wake(alive);
    });
  }
  ~Watch() { token_.Unregister(id_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  CancellationToken token_;
  EventToken id_ = 0;
};

std::string Utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

WebSocket::WebSocket() : state_(std::make_shared<State>()) {
  state_->Socket.reset(new QWebSocket());
  QWebSocket* socket = state_->Socket.get();
  socket->setMaxAllowedIncomingFrameSize(MaxMessage);
  socket->setMaxAllowedIncomingMessageSize(2 * MaxMessage);

  std::weak_ptr<State> weak = state_;
  const auto on = [weak](auto change) {
    return [weak, change](auto&&... args) {
      const auto state = weak.lock();
      if (!state) return;
      change(*state, args...);
      Wake(state);
    };
  };
  QObject::connect(socket, &QWebSocket::connected, socket, on([](State& s) { s.Connected = true; }));
  QObject::connect(socket, &QWebSocket::disconnected, socket, on([](State& s) { s.Down = true; }));
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                   on([](State& s, QAbstractSocket::SocketError) {
                     if (!s.Failure) s.Failure = Utf8(s.Socket->errorString());
                   }));
  QObject::connect(socket, &QWebSocket::sslErrors, socket, on([](State& s, const QList<QSslError>& errors) {
                     std::string text;
                     for (const auto& error : errors)
                       text += (text.empty() ? "" : "; ") + Utf8(error.errorString());
                     if (!s.Failure && !text.empty()) s.Failure = text;
                   }));
  QObject::connect(socket, &QWebSocket::aboutToClose, socket, on([](State& s) {
                     if (s.ClosingOurs || s.Aborted) return;
                     const auto code = static_cast<std::uint16_t>(s.Socket->closeCode());
                     const QString reason = s.Socket->closeReason();
                     if (IsOwnSizeRefusal(code, reason)) {
                       s.TooLong = true;
                       return;
                     }
                     s.PeerClosed = true;
                     s.Status = code;
                     s.Description = Utf8(reason);
                   }));
  // Messages are counted as their frames come, so one over the cap is refused while it arrives; Qt gathers
  // no more than the cap and one frame more, and refuses a single frame over the cap itself.
  QObject::connect(
      socket, &QWebSocket::textFrameReceived, socket,
      on([](State& s, const QString& frame, bool last) { s.Count(frame.toUtf8().size(), last); }));
  QObject::connect(socket, &QWebSocket::binaryFrameReceived, socket,
                   on([](State& s, const QByteArray& frame, bool last) { s.Count(frame.size(), last); }));
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, on([](State& s, const QString& message) {
                     if (!s.TooLong) s.Inbox.push_back(Utf8(message));
                   }));
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                   on([](State& s, const QByteArray& message) {
                     if (!s.TooLong) s.Inbox.push_back(Utf8(QString::fromUtf8(message)));
                   }));
}

WebSocket::~WebSocket() {
  if (state_->Socket->state() != QAbstractSocket::UnconnectedState) state_->Abort();
}

QCoro::Task<void> WebSocket::OpenAsync(std::string url, std::vector<std::string> subProtocols,
                                       CancellationToken cancellation) {
  const std::shared_ptr<State> state = state_;
  if (state->Started) throw WebSocketError("The WebSocket was opened before.");
  state->Started = true;
  cancellation.ThrowIfCancellationRequested();

  const QUrl address(QString::fromStdString(url));
  QStringList offered;
  for (const auto& protocol : subProtocols) offered.append(QString::fromStdString(protocol));
  const auto trusted = TrustedOnLoopback();
  if (!trusted.isEmpty() && IsLoopback(address.host())) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(trusted);
    state->Socket->setSslConfiguration(tls);
  }
  QWebSocketHandshakeOptions options;
  options.setSubprotocols(offered);

  const Watch watch(cancellation, state);
  state->Socket->open(QNetworkRequest(address), options);
  for (;;) {
    if (cancellation.IsCancellationRequested()) {
      state->Abort();
      throw OperationCanceledError();
    }
    if (state->Connected) break;
    if (state->Failure || state->Down) {
      state->Abort();
      throw WebSocketError(state->Failure.value_or("The connection ended while it opened."));
    }
    Sleep<State> sleep{state.get()};
    co_await sleep;
  }
  if (!offered.isEmpty() && !offered.contains(state->Socket->subprotocol())) {
    state->Abort();
    throw WebSocketError("The peer chose none of the offered sub-protocols.");
  }
}

QCoro::Task<std::optional<std::string>> WebSocket::ReceiveAsync(CancellationToken cancellation) {
  const std::shared_ptr<State> state = state_;
  const Watch watch(cancellation, state);
  for (;;) {
    if (cancellation.IsCancellationRequested()) {
      state->Abort();
      throw OperationCanceledError();
    }
    if (!state->Inbox.empty()) {
      std::string message = std::move(state->Inbox.front());
      state->Inbox.pop_front();
      co_return message;
    }
    if (state->TooLong) {
      state->Abort();
      throw WebSocketMessageTooLong();
    }
    if (state->PeerClosed) co_return std::nullopt;
    if (state->Failure || state->Down || state->Aborted || !state->Connected) {
      state->Abort();
      throw WebSocketError(state->Failure.value_or("The connection ended without a close message."));
    }
    Sleep<State> sleep{state.get()};
    co_await sleep;
  }
}

QCoro::Task<void> WebSocket::SendAsync(std::string text, CancellationToken cancellation) {
  const std::shared_ptr<State> state = state_;
  cancellation.ThrowIfCancellationRequested();
  if (!state->IsOpen()) throw WebSocketError("The connection is not open.");
  state->Socket->sendTextMessage(QString::fromStdString(text));
  if (state->Failure) throw WebSocketError(*state->Failure);
  co_return;
}

QCoro::Task<void> WebSocket::CloseAsync(CancellationToken cancellation) {
  const std::shared_ptr<State> state = state_;
  if (!state->IsOpen()) co_return;
  state->ClosingOurs = true;
  const Watch watch(cancellation, state);
  state->Socket->close(QWebSocketProtocol::CloseCodeNormal);
  for (;;) {
    if (state->Down || state->Socket->state() == QAbstractSocket::UnconnectedState) co_return;
    if (cancellation.IsCancellationRequested()) {
      state->Abort();
      throw OperationCanceledError();
    }
    Sleep<State> sleep{state.get()};
    co_await sleep;
  }
}

bool WebSocket::IsOpen() const {
  return state_->IsOpen();
}

std::optional<std::uint16_t> WebSocket::CloseStatus() const {
  return state_->Status;
}

std::optional<std::string> WebSocket::CloseDescription() const {
  return state_->Description;
}

std::string WebSocket::SubProtocol() const {
  return state_->Connected ? Utf8(state_->Socket->subprotocol()) : std::string();
}

void WebSocket::TrustOnLoopback(std::string pemCertificate) {
  auto certificates = pemCertificate.empty()
                          ? QList<QSslCertificate>()
                          : QSslCertificate::fromData(QByteArray::fromStdString(pemCertificate), QSsl::Pem);
  std::lock_guard lock(trustLock);
  trustedOnLoopback = std::move(certificates);
}

}  // namespace Mossquill
