#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcorotask.h>

#include "DateTime.h"
#include "Errors.h"
#include "Platform/Network/HttpClient.h"
#include "Platform/Runtime/Cancellation.h"
#include "Service.h"

namespace Mossquill {

// An answer of the service outside 200-299.
class ApiFailure : public Core::Error {
 public:
  ApiFailure(std::int32_t status, std::string code, const std::string& message)
      : Error(message), status_(status), code_(std::move(code)) {}

  std::int32_t Status() const { return status_; }
  const std::string& Code() const { return code_; }
  bool SignedOut() const { return Core::Service::JudgeApi(status_) == Core::ApiAnswer::SignedOut; }

 private:
  std::int32_t status_;
  std::string code_;
};

// The client of the service's JSON API: the signed-in user's cookies from the web view, a 20 s limit over
// the whole exchange, one pool of connections shared by an Api and its copies. Started and resumed on the UI
// thread.
class Api {
 public:
  using CookieSourceFn = std::function<QCoro::Task<std::optional<std::string>>()>;

  static constexpr std::chrono::seconds Limit{20};

  // cookies gives the "Cookie" header value for the service, or nothing; an empty one sends no cookie.
  // limitTimers runs the time limits; a timer of the UI thread when empty (tests hand in a manual clock).
  explicit Api(CookieSourceFn cookies = {}, HttpClient::TimerStart limitTimers = {});

  // Sends one request and returns the body of a successful answer. Raises ApiFailure for another status,
  // OperationCanceledError for the time limit or the cancellation, and the client's own error for a
  // network failure. The call needs the client only until it starts.
  QCoro::Task<std::string> Call(std::string method, std::string path, std::optional<std::string> body,
                                CancellationToken cancellation = {}) const;

  // A compact JSON object of string members in order; a pair without a value is left out.
  static std::string Body(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);
  // The string (or a number's raw text) found by following the keys from the root; nothing otherwise.
  static std::optional<std::string> Read(std::string_view json, const std::vector<std::string>& keys);

  // One path segment: everything but letters, digits, "-", "_", "." and "~" percent-encoded, so an id can
  // never re-target a request ("." and ".." themselves are encoded too).
  // An empty value has no segment to be: InvalidOperationError.
  static std::string Segment(std::string_view value);
  // A query value escaped as a URI data string: only letters, digits and "-_.~" stay.
  static std::string DataString(std::string_view value);

  // The endpoints' paths, every id put in as one Segment.
  static std::string TicketPath(std::string_view deviceId);
  // The time as ISO 8601 with seven fractional digits and the offset, escaped as a data string.
  static std::string MissedPath(std::string_view deviceId, const Core::DateTimeOffset& since);
  static std::string RegisterPath();
  static std::string TestPath();
  static std::string ActionPath(std::string_view businessId, std::string_view threadId);
  static std::string DraftsPath(std::string_view businessId);
  static std::string DraftPath(std::string_view businessId, std::string_view draftId);
  static std::string SendPath(std::string_view businessId, std::string_view draftId);

  // Pooled connections take new requests for this long, then new ones are made.
  static constexpr std::chrono::minutes ConnectionLifetime{5};

 private:
  // The connections, made at the first call on the UI thread.
  struct Pool;

  static QCoro::Task<std::string> Send(std::shared_ptr<Pool> pool, CookieSourceFn cookies, std::string method,
                                       std::string path, std::optional<std::string> body,
                                       CancellationToken cancellation);

  CookieSourceFn cookies_;
  // Shared with the copies and with every request under way, so the client outlives its exchanges.
  std::shared_ptr<Pool> pool_;
};

}  // namespace Mossquill
