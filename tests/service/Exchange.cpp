#include "Exchange.h"

#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "Json.h"
#include "Text.h"

namespace Mossquill {

namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// No body may follow these, whatever the handler gives.
bool HasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Keeps a chunked body flowing while the client reads: a little ahead of it, never more.
class EndlessBody : public QObject {
 public:
  EndlessBody(QTcpSocket* socket, std::shared_ptr<EndlessLog::Entry> entry)
      : QObject(socket), socket_(socket), entry_(std::move(entry)) {
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
      entry_->Written += std::uint64_t(written);
      TopUp();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { entry_->Closed = true; });
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
      if (socket_->state() != QAbstractSocket::ConnectedState) entry_->Closed = true;
    });
    TopUp();
  }
  // The socket goes with its connection.
  ~EndlessBody() override { entry_->Closed = true; }

 private:
  static constexpr qint64 Ahead = 64 * 1024;

  void TopUp() {
    static const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    while (socket_->state() == QAbstractSocket::ConnectedState && socket_->bytesToWrite() < Ahead)
      socket_->write(chunk.data(), qint64(chunk.size()));
  }

  QTcpSocket* socket_;
  std::shared_ptr<EndlessLog::Entry> entry_;
};

std::string ChunkedHead(int status, std::string_view contentType) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) +
         "\r\nContent-Type: " + std::string(contentType) +
         "\r\nTransfer-Encoding: chunked\r\nCache-Control: no-store\r\n\r\n";
}

std::string Chunk(std::string_view bytes) {
  char size[17];
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  return std::string(size) + "\r\n" + std::string(bytes) + "\r\n";
}

// Writes a chunked body a piece at a time, on a timer that goes with the connection.
class BodyInPieces : public QObject {
 public:
  BodyInPieces(QTcpSocket* socket, std::vector<std::string> pieces, std::chrono::milliseconds gap, bool ends)
      : QObject(socket), socket_(socket), pieces_(std::move(pieces)), ends_(ends) {
    timer_.setInterval(gap);
    connect(&timer_, &QTimer::timeout, this, &BodyInPieces::Next);
    timer_.start();
    Next();
  }

 private:
  void Next() {
    if (socket_->state() != QAbstractSocket::ConnectedState) return timer_.stop();
    if (next_ < pieces_.size()) {
      const std::string chunk = Chunk(pieces_[next_++]);
      socket_->write(chunk.data(), qint64(chunk.size()));
    }
    if (next_ < pieces_.size()) return;
    timer_.stop();
    if (ends_) socket_->write("0\r\n\r\n");
  }

  QTcpSocket* socket_;
  std::vector<std::string> pieces_;
  bool ends_;
  std::size_t next_ = 0;
  QTimer timer_;
};

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (Core::Text::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> FormField(std::string_view encoded, std::string_view name) {
  const auto decoded = [](std::string_view text) {
    std::string spaced(text);
    for (auto& c : spaced) c = c == '+' ? ' ' : c;
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(spaced)).toStdString();
  };
  while (!encoded.empty()) {
    const auto end = encoded.find('&');
    const std::string_view pair = encoded.substr(0, end);
    encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
    const auto equals = pair.find('=');
    if (decoded(pair.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string() : decoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::QueryValue(std::string_view name) const {
  return FormField(Query, name);
}

std::string HttpRequest::ToString() const {
  std::string headers;
  for (const auto& [name, value] : Headers) {
    if (!headers.empty()) headers += ", ";
    headers += name + ": " + (Core::Text::EqualsIgnoreCase(name, "Cookie") ? "***" : value);
  }
  return "HttpRequest { Method = " + Method + ", Path = " + Path + ", Query = " + Query + ", Headers = [" +
         headers + "], Body = " + Body + " }";
}

Exchange::Exchange(HttpRequest request, QTcpSocket* socket) : request_(std::move(request)), socket_(socket) {}

Exchange::Exchange(Exchange&& other) noexcept
    : request_(std::move(other.request_)),
      socket_(std::move(other.socket_)),
      done_(other.done_),
      captures_(std::move(other.captures_)) {
  other.socket_ = nullptr;
  other.done_ = true;
}

Exchange& Exchange::operator=(Exchange&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ReplyError(500, "no_answer", "The handler gave no answer.");
    request_ = std::move(other.request_);
    socket_ = std::move(other.socket_);
    done_ = other.done_;
    captures_ = std::move(other.captures_);
    other.socket_ = nullptr;
    other.done_ = true;
  }
  return *this;
}

Exchange::~Exchange() {
  if (IsOpen()) ReplyError(500, "no_answer", "The handler gave no answer.");
}

bool Exchange::IsOpen() const {
  return !done_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void Exchange::Reply(int status, std::string_view contentType, std::string_view body,
                     const HeaderList& headers) {
  if (!IsOpen()) return;
  done_ = true;
  if (HasNoBody(status)) body = {};
  const bool close = Core::Text::EqualsIgnoreCase(request_.Header("Connection").value_or(""), "close");

  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n";
  if (!contentType.empty() && !body.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (!HasNoBody(status)) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (request_.Method != "HEAD") out += body;
  socket_->write(out.data(), qint64(out.size()));
  if (close) socket_->disconnectFromHost();
}

void Exchange::ReplyEndless(int status, std::string_view contentType,
                            std::shared_ptr<EndlessLog::Entry> entry) {
  if (HasNoBody(status) || request_.Method == "HEAD") return Reply(status, contentType, {});
  if (!IsOpen()) return;
  done_ = true;
  const std::string head = ChunkedHead(status, contentType);
  socket_->write(head.data(), qint64(head.size()));
  new EndlessBody(socket_, entry ? std::move(entry) : std::make_shared<EndlessLog::Entry>());
}

void Exchange::ReplyInPieces(int status, std::string_view contentType, std::vector<std::string> pieces,
                             std::chrono::milliseconds gap, bool ends) {
  if (HasNoBody(status) || request_.Method == "HEAD") return Reply(status, contentType, {});
  if (!IsOpen()) return;
  done_ = true;
  const std::string head = ChunkedHead(status, contentType);
  socket_->write(head.data(), qint64(head.size()));
  // An empty chunk would end the body early.
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  new BodyInPieces(socket_, std::move(pieces), gap, ends);
}

void Exchange::ReplyHead(int status, std::string_view contentType, std::uint64_t length) {
  if (!IsOpen()) return;
  done_ = true;
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) +
                           "\r\nContent-Type: " + std::string(contentType) +
                           "\r\nContent-Length: " + std::to_string(length) +
                           "\r\nCache-Control: no-store\r\n\r\n";
  socket_->write(head.data(), qint64(head.size()));
}

void Exchange::WriteBody(std::string_view bytes) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState || request_.Method == "HEAD") return;
  socket_->write(bytes.data(), qint64(bytes.size()));
}

void Exchange::ReplyError(int status, std::string_view code, std::string_view message) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("error", code);
  json.String("message", message);
  json.EndObject();
  ReplyJson(status, json.Text());
}

}  // namespace Mossquill
