#pragma once

#include <QPointer>
#include <QTcpSocket>

#include "EndlessLog.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Mossquill {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived, copied out of the server's parser so that it can outlive the parse (a held
// request is answered later).
struct HttpRequest {
  std::string Method;  // "GET", "POST", ...
  // Path and query stay escaped, except that escapes of unreserved characters (%41, %7E) read as the
  // characters themselves.
  std::string Path;    // without the query
  std::string Query;   // without the "?"
  HeaderList Headers;  // as received
  std::string Body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> Header(std::string_view name) const;
  // The first query parameter of that name, decoded as FormField does.
  std::optional<std::string> QueryValue(std::string_view name) const;

  bool operator==(const HttpRequest&) const = default;
  std::string ToString() const;  // the Cookie header's value shown as ***
};

// The first field of that name in form-encoded text (a query, or a form's body), decoded as a browser
// encodes it: "+" is a space, %XX a byte.
std::optional<std::string> FormField(std::string_view encoded, std::string_view name);

// A received request and the connection its answer goes to. Move-only. One that is dropped unanswered
// answers 500, so a handler that forgets to answer shows up in the tests instead of leaving a client
// waiting; handlers that hold a request on purpose move the exchange away.
class Exchange {
 public:
  Exchange(HttpRequest request, QTcpSocket* socket);
  Exchange(Exchange&& other) noexcept;
  Exchange& operator=(Exchange&& other) noexcept;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  const HttpRequest& Request() const { return request_; }
  // The path segments that a route's "*" segments matched, in order.
  const std::vector<std::string>& Captures() const { return captures_; }
  void SetCaptures(std::vector<std::string> captures) { captures_ = std::move(captures); }

  // Not answered yet and the client still connected.
  bool IsOpen() const;

  void Reply(int status, std::string_view contentType, std::string_view body, const HeaderList& headers = {});
  // Begins an answer whose body of `length` bytes the handler writes with WriteBody, at its own pace; a
  // body left short keeps the client waiting.
  void ReplyHead(int status, std::string_view contentType, std::uint64_t length);
  void WriteBody(std::string_view bytes);
  // Answers with a chunked body that never ends: written as fast as the client reads, until it leaves;
  // what it wrote and the client's leaving go to the entry, when one is given.
  void ReplyEndless(int status, std::string_view contentType, std::shared_ptr<EndlessLog::Entry> entry = {});
  // Answers with a chunked body (no length) that comes in these pieces: the first with the head, each next
  // one `gap` later. With `ends` false the body stops after them and the connection is held open, as a link
  // that stalls part-way does.
  void ReplyInPieces(int status, std::string_view contentType, std::vector<std::string> pieces,
                     std::chrono::milliseconds gap, bool ends);
  void ReplyJson(int status, std::string_view json) { Reply(status, "application/json", json); }
  // The service's error form: {"error": code, "message": message}.
  void ReplyError(int status, std::string_view code, std::string_view message);

 private:
  HttpRequest request_;
  QPointer<QTcpSocket> socket_;
  bool done_ = false;
  std::vector<std::string> captures_;
};

}  // namespace Mossquill
