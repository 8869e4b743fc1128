#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Errors.h"
#include "Platform/Runtime/Cancellation.h"

namespace Mossquill {

// The connection failed: it did not open, the network failed under it, or it ended without a close message.
class WebSocketError : public Core::Error {
 public:
  using Error::Error;
};

// An incoming message ran past WebSocket::MaxMessage.
class WebSocketMessageTooLong : public Core::InvalidDataError {
 public:
  WebSocketMessageTooLong() : InvalidDataError("message too long") {}
};

// One client WebSocket over the system's TLS, which trusts the system's certificate authorities. Messages
// arrive whole, text and binary alike as UTF-8 text (invalid sequences in binary messages become replacement
// characters; a text message that is not UTF-8 ends the connection, as the protocol requires). Made, used and
// cancelled on one thread with an event loop; every operation resumes there. Failures are raised:
// OperationCanceledError for a cancellation, WebSocketError, WebSocketMessageTooLong.
class WebSocket {
 public:
  static constexpr std::size_t MaxMessage = 1'048'576;

  WebSocket();
  // Aborts a connection that is still up; an operation under way never completes.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Opens the connection, offering the sub-protocols in order; the peer must choose one of them when any are
  // offered. Once only. A cancellation aborts the opening.
  QCoro::Task<void> OpenAsync(std::string url, std::vector<std::string> subProtocols,
                              CancellationToken cancellation = {});
  // The next whole message, or nothing once the peer closed the connection (see CloseStatus). A cancellation
  // aborts the connection.
  QCoro::Task<std::optional<std::string>> ReceiveAsync(CancellationToken cancellation = {});
  // One text message.
  QCoro::Task<void> SendAsync(std::string text, CancellationToken cancellation = {});
  // Closes our side with status 1000 and no description and waits until the connection is down; a
  // cancellation aborts it instead.
  QCoro::Task<void> CloseAsync(CancellationToken cancellation = {});

  // Open and neither closed by either side nor aborted.
  bool IsOpen() const;
  // The status and description of the peer's close message, once it came.
  std::optional<std::uint16_t> CloseStatus() const;
  std::optional<std::string> CloseDescription() const;
  // The sub-protocol that the peer chose; empty before the connection opened.
  std::string SubProtocol() const;

  // Test seam: connections to this machine (127.0.0.1, ::1, localhost) also trust this PEM certificate, so
  // tests can serve wss with a certificate made at run time. Connections to any other host never do. Empty
  // forgets it.
  static void TrustOnLoopback(std::string pemCertificate);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Mossquill
