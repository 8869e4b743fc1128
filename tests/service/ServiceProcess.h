#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkReply;

namespace Mossquill {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the service recorded it.
struct RecordedRequest {
  std::string Method;
  std::string Path;   // escaped (unreserved characters unescaped), without the query
  std::string Query;  // likewise, without the "?"
  HttpHeaders Headers;
  std::string Body;

  std::optional<std::string> Header(std::string_view name) const;  // first of that name, ASCII case ignored
  bool operator==(const RecordedRequest&) const = default;
  std::string ToString() const;  // the Cookie header's value shown as ***
};

// An answer as a client saw it. Status 0 means no HTTP answer: Error says why.
struct HttpAnswer {
  int Status = 0;
  HttpHeaders Headers;
  std::string Body;
  std::string Error;

  std::optional<std::string> Header(std::string_view name) const;
  bool operator==(const HttpAnswer&) const = default;
  std::string ToString() const;
};

// An endless answer as the service saw it go out.
struct EndlessAnswer {
  std::string Path;
  std::uint64_t Written = 0;  // body bytes the service's system took
  bool Closed = false;        // the client's connection ended

  bool operator==(const EndlessAnswer&) const = default;
  std::string ToString() const;
};

// A request in flight. Redirects are not followed and no proxy is used. Dropping it aborts the request.
class PendingRequest {
 public:
  explicit PendingRequest(QNetworkReply* reply);
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  bool IsFinished() const;
  // Runs the event loop until the answer is complete or the limit passes; nothing in the latter case (the
  // request stays in flight).
  std::optional<HttpAnswer> Wait(std::chrono::milliseconds limit);

 private:
  QPointer<QNetworkReply> reply_;
};

// Starts the built mossquill-service as a child process, reads its port and talks to its control
// interface. Blocking calls run a local event loop, so a QCoreApplication must exist. Failures of the
// control calls raise std::runtime_error.
class ServiceProcess {
 public:
  static constexpr std::chrono::milliseconds DefaultLimit{20'000};

  explicit ServiceProcess(QString program = DefaultProgram());
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  static QString DefaultProgram();  // the binary built with the tests

  // Starts the service (with extra arguments, e.g. {"--port", "43123"}) and waits for its port line.
  void Start(const QStringList& arguments = {}, std::chrono::milliseconds limit = DefaultLimit);
  void Stop();
  bool IsRunning() const;
  int Port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  // An address on this machine where nothing listens, as the service's would be with the service down.
  static std::string ClosedAddress();
  QUrl Url(std::string_view pathAndQuery) const;  // the base with that path and query

  // Requests to the service.
  std::unique_ptr<PendingRequest> Begin(std::string_view method, std::string_view pathAndQuery,
                                        std::string_view body = {}, const HttpHeaders& headers = {});
  HttpAnswer Send(std::string_view method, std::string_view pathAndQuery, std::string_view body = {},
                  const HttpHeaders& headers = {}, std::chrono::milliseconds limit = DefaultLimit);

  // The control interface (see the service's Control.h).
  std::vector<RecordedRequest> Requests(std::optional<std::string_view> path = std::nullopt);
  // Waits until at least count requests (of the path) were recorded and returns them; raises when the
  // limit passes first.
  std::vector<RecordedRequest> WaitForRequests(std::optional<std::string_view> path, std::size_t count,
                                               std::chrono::milliseconds limit = DefaultLimit);
  void Clear();
  // The next `times` requests of the path get this status (3xx with a Location header: location or else
  // "/inbox"), with that body.
  void AnswerNext(std::string_view path, int status, int times = 1, std::string_view body = {},
                  std::string_view location = {});
  // As AnswerNext, the body going out with this Content-Type ("application/json" when empty), and with this
  // Content-Security-Policy when one is given.
  void AnswerNextAs(std::string_view path, int status, std::string_view contentType, std::string_view body,
                    int times = 1, std::string_view contentSecurityPolicy = {});
  // The next request of the path gets 200 and this body, chunked with no length, in `pieces` pieces: the
  // first at once, each next one `gap` later. With stallAfter only that many pieces come, and the connection
  // stays open with the rest never sent.
  void AnswerInPieces(std::string_view path, std::string_view contentType, std::string_view body, int pieces,
                      std::chrono::milliseconds gap, std::optional<int> stallAfter = std::nullopt);
  // The next request of the path gets this status and a body that never ends: the service writes it as
  // fast as the client reads, until the client goes.
  void AnswerEndlessly(std::string_view path, int status = 200);
  // The endless answers given since the last Clear, in order.
  std::vector<EndlessAnswer> EndlessAnswers();
  // Waits until the client of the path's first endless answer since the last Clear left it, and gives that
  // answer; raises when the limit passes first.
  EndlessAnswer WaitForEndlessClosed(std::string_view path, std::chrono::milliseconds limit = DefaultLimit);
  // The next request of the path gets this status and a gzip body of about 200 KB that inflates to 200 MiB
  // of zeros.
  void AnswerBomb(std::string_view path, int status = 200);
  // The next `times` requests of the path are accepted and left unanswered until released (or cleared:
  // then they get 503).
  void HangNext(std::string_view path, int times = 1);
  // Answers held requests (of the path, or all) with their own answer, or with the status given; returns
  // how many there were.
  int Release(std::optional<std::string_view> path = std::nullopt, std::optional<int> status = std::nullopt);
  int HeldCount();

  // Signs a new session in (GET /signin) and gives the "Cookie" header value that carries it.
  std::string SignIn(std::string_view user = "ada");

 private:
  std::string Control(std::string_view method, std::string_view path, std::string_view body,
                      std::chrono::milliseconds limit = DefaultLimit, int expected = 200);

  QString program_;
  QProcess process_;
  QNetworkAccessManager network_;
  int port_ = 0;
};

}  // namespace Mossquill
