#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <sys/prctl.h>
#include <csignal>
#include <stdexcept>

#include "Json.h"
#include "Text.h"

namespace Mossquill {

namespace {

using Core::JsonValue;

// A linear search with ASCII case ignored, so when a name repeats the first header wins; an empty
// list gives nothing.
std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (Core::Text::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// Joins headers as "Name: value" separated by ", "; the value of any header named Cookie, in any
// case, shows as "***" so session tokens stay out of failure messages.
std::string HeadersText(const HttpHeaders& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += ", ";
    out += name + ": " + (Core::Text::EqualsIgnoreCase(name, "Cookie") ? "***" : value);
  }
  return out;
}

// Reads a required string member of a JSON object; a member that is missing or of another type
// raises with the member's name.
std::string Text(const JsonValue& object, std::string_view name) {
  const auto* value = object.Find(name);
  if (!value || !value->IsString())
    throw std::runtime_error("service: \"" + std::string(name) + "\" missing");
  return value->String();
}

// Expects {"requests":[{"method","path","query","body","headers":[{"name","value"}]}]}; any
// missing or mistyped field raises, and a missing list puts the whole reply in the message.
std::vector<RecordedRequest> ReadRequests(const std::string& json) {
  const auto document = Core::JsonDocument::Parse(json);
  const auto* list = document.Root().Find("requests");
  if (!list || !list->IsArray()) throw std::runtime_error("service: no \"requests\" in " + json);
  std::vector<RecordedRequest> out;
  for (const auto& item : list->Items()) {
    RecordedRequest request;
    request.Method = Text(item, "method");
    request.Path = Text(item, "path");
    request.Query = Text(item, "query");
    request.Body = Text(item, "body");
    const auto* headers = item.Find("headers");
    if (!headers || !headers->IsArray()) throw std::runtime_error("service: no \"headers\" in " + json);
    for (const auto& header : headers->Items())
      request.Headers.emplace_back(Text(header, "name"), Text(header, "value"));
    out.push_back(std::move(request));
  }
  return out;
}

// Copies the view's bytes as they are, with no text conversion and no need for a terminating zero.
QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), qsizetype(text.size()));
}

// Leaves "path" out of the object entirely when none is given, so the call covers every path.
void WritePath(Core::JsonWriter& json, std::optional<std::string_view> path) {
  if (path) json.String("path", *path);
}

}  // namespace

std::string EndlessAnswer::ToString() const {
  return "EndlessAnswer { Path = " + Path + ", Written = " + std::to_string(Written) +
         ", Closed = " + (Closed ? "true" : "false") + " }";
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  return FindHeader(Headers, name);
}

std::string RecordedRequest::ToString() const {
  return "RecordedRequest { Method = " + Method + ", Path = " + Path + ", Query = " + Query +
         ", Headers = [" + HeadersText(Headers) + "], Body = " + Body + " }";
}

std::optional<std::string> HttpAnswer::Header(std::string_view name) const {
  return FindHeader(Headers, name);
}

std::string HttpAnswer::ToString() const {
  return "HttpAnswer { Status = " + std::to_string(Status) + ", Headers = [" + HeadersText(Headers) +
         "], Body = " + Body + ", Error = " + Error + " }";
}

// The reply is held through a QPointer, so if Qt deletes it first the pointer turns null rather
// than dangling.
PendingRequest::PendingRequest(QNetworkReply* reply) : reply_(reply) {}

// Aborting before deleteLater ends a request still in flight; the reply object itself goes once
// control returns to the event loop.
PendingRequest::~PendingRequest() {
  if (reply_) {
    reply_->abort();
    reply_->deleteLater();
  }
}

// A request whose reply is gone counts as finished, so a caller polling this does not wait
// forever.
bool PendingRequest::IsFinished() const {
  return !reply_ || reply_->isFinished();
}

std::optional<HttpAnswer> PendingRequest::Wait(std::chrono::milliseconds limit) {
  // A deleted reply gives status 0 with a reason rather than nothing, so callers see a failed
  // answer, not a timeout.
  if (!reply_) return HttpAnswer{0, {}, {}, "The request was gone."};
  if (!reply_->isFinished()) {
    // The loop quits on whichever comes first, the single-shot timer or the reply's finished
    // signal.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply_.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(limit);
    loop.exec();
    // On timeout the reply stays open and owned here, so a later Wait can still collect it.
    if (!reply_->isFinished()) return std::nullopt;
  }
  HttpAnswer answer;
  // The status attribute is absent when no HTTP answer arrived, and toInt then gives 0; only in
  // that case is the reply's error string copied.
  answer.Status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& [name, value] : reply_->rawHeaderPairs())
    answer.Headers.emplace_back(name.toStdString(), value.toStdString());
  answer.Body = reply_->readAll().toStdString();
  if (answer.Status == 0) answer.Error = reply_->errorString().toStdString();
  return answer;
}

ServiceProcess::ServiceProcess(QString program) : program_(std::move(program)) {
  network_.setProxy(QNetworkProxy::NoProxy);
  // The service's diagnostics go straight to the test's output.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A test run that dies must not leave the service behind.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

ServiceProcess::~ServiceProcess() {
  Stop();
}

QString ServiceProcess::DefaultProgram() {
  return QStringLiteral(MOSSQUILL_SERVICE_PROGRAM);
}

void ServiceProcess::Start(const QStringList& arguments, std::chrono::milliseconds limit) {
  if (IsRunning()) throw std::runtime_error("service: already running");
  // port_ stays zero until the port line is read, which keeps IsRunning false during start-up.
  port_ = 0;
  // One deadline covers both the launch and the wait for the port line: with a 20000 ms limit and
  // 300 ms spent starting, 19700 ms are left for the line.
  const QDeadlineTimer deadline(limit);
  process_.start(program_, arguments, QIODevice::ReadOnly);
  if (!process_.waitForStarted(int(deadline.remainingTime()))) {
    throw std::runtime_error("service: " + program_.toStdString() +
                             " did not start: " + process_.errorString().toStdString());
  }
  // Waits for a whole line, not just some bytes, since the port line may arrive in parts.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(int(deadline.remainingTime()))) {
      // The message tells a service that quit, with its exit code, from one still running but
      // silent; either way the process is stopped before raising.
      const auto why = process_.state() == QProcess::NotRunning
                           ? "exited with " + std::to_string(process_.exitCode())
                           : std::string("printed no port in time");
      Stop();
      throw std::runtime_error("service: " + why);
    }
  }
  const auto line = QString::fromUtf8(process_.readLine()).trimmed();
  bool ok = false;
  // The line must be "port " and a number: "port 43123" gives 43123, while "port x", "listening",
  // 0 and anything above 65535 all fail.
  const int port = line.startsWith(QLatin1String("port ")) ? line.mid(5).toInt(&ok) : 0;
  if (!ok || port <= 0 || port > 65535) {
    Stop();
    throw std::runtime_error("service: unexpected first line \"" + line.toStdString() + "\"");
  }
  port_ = port;
}

// Terminates first and kills only if the process has not ended within 10 s; the port is cleared
// even when no process ran.
void ServiceProcess::Stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(10'000)) {
      process_.kill();
      process_.waitForFinished(10'000);
    }
  }
  port_ = 0;
}

// Both conditions count: a process that has not yet printed its port is not running here.
bool ServiceProcess::IsRunning() const {
  return process_.state() == QProcess::Running && port_ != 0;
}

std::string ServiceProcess::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Binds a port chosen by the system on the loopback address, reads its number and closes the
// listener again, so nothing listens there when the address is returned.
std::string ServiceProcess::ClosedAddress() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  const auto port = server.serverPort();
  server.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

QUrl ServiceProcess::Url(std::string_view pathAndQuery) const {
  // The text is appended to the base as given and parsed in strict mode, so its path and query
  // must already be escaped.
  return QUrl(QString::fromStdString(BaseUrl()) + QString::fromUtf8(Bytes(pathAndQuery)), QUrl::StrictMode);
}

std::unique_ptr<PendingRequest> ServiceProcess::Begin(std::string_view method, std::string_view pathAndQuery,
                                                      std::string_view body, const HttpHeaders& headers) {
  if (!IsRunning()) throw std::runtime_error("service: not running");
  QNetworkRequest request(Url(pathAndQuery));
  // With manual redirects a 3xx comes back as the answer itself, Location header included, for the
  // test to check.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(Bytes(name), Bytes(value));
  const auto verb = Bytes(method);
  QNetworkReply* reply = nullptr;
  // A plain GET uses get(); any other method, or a GET with a body, goes through sendCustomRequest
  // with the verb as given.
  if (verb == "GET" && body.empty()) {
    reply = network_.get(request);
  } else {
    reply = network_.sendCustomRequest(request, verb, Bytes(body));
  }
  return std::make_unique<PendingRequest>(reply);
}

HttpAnswer ServiceProcess::Send(std::string_view method, std::string_view pathAndQuery, std::string_view body,
                                const HttpHeaders& headers, std::chrono::milliseconds limit) {
  // The PendingRequest is dropped on return, which aborts the request when the limit passed.
  auto pending = Begin(method, pathAndQuery, body, headers);
  if (auto answer = pending->Wait(limit)) return *answer;
  return HttpAnswer{0, {}, {}, "No answer within the limit."};
}

std::string ServiceProcess::Control(std::string_view method, std::string_view path, std::string_view body,
                                    std::chrono::milliseconds limit, int expected) {
  // Content-Type is set only when there is a body to describe.
  const auto answer =
      Send(method, path, body,
           body.empty() ? HttpHeaders{} : HttpHeaders{{"Content-Type", "application/json"}}, limit);
  // Any other status raises with the whole answer in the message; a timed-out call shows Status =
  // 0 and its error text.
  if (answer.Status != expected) {
    throw std::runtime_error("service: " + std::string(method) + " " + std::string(path) + " gave " +
                             answer.ToString());
  }
  return answer.Body;
}

std::vector<RecordedRequest> ServiceProcess::Requests(std::optional<std::string_view> path) {
  std::string target = "/_test/requests";
  // The path is percent-encoded whole, "/" included: "/inbox/a b" becomes "%2Finbox%2Fa%20b", so
  // it reaches the service as one query value.
  if (path) target += "?path=" + QUrl::toPercentEncoding(QString::fromUtf8(Bytes(*path))).toStdString();
  return ReadRequests(Control("GET", target, {}));
}

std::vector<RecordedRequest> ServiceProcess::WaitForRequests(std::optional<std::string_view> path,
                                                             std::size_t count,
                                                             std::chrono::milliseconds limit) {
  Core::JsonWriter json;
  json.StartObject();
  WritePath(json, path);
  json.Integer("count", std::int64_t(count));
  json.Integer("timeoutMs", limit.count());
  json.EndObject();
  // The service ends the wait itself; the client's own limit only guards against a service that hangs.
  Control("POST", "/_test/wait", json.Text(), limit + DefaultLimit);
  // The requests are read again after the wait, so the result holds every recorded request of the
  // path at that moment, possibly more than count.
  return Requests(path);
}

void ServiceProcess::Clear() {
  Control("POST", "/_test/clear", "{}");
}

void ServiceProcess::AnswerNext(std::string_view path, int status, int times, std::string_view body,
                                std::string_view location) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  json.Integer("answer", status);
  json.Integer("times", times);
  // Body and location are always sent, as empty strings when not given.
  json.String("body", body);
  json.String("location", location);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

void ServiceProcess::AnswerNextAs(std::string_view path, int status, std::string_view contentType,
                                  std::string_view body, int times, std::string_view contentSecurityPolicy) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  json.Integer("answer", status);
  json.Integer("times", times);
  json.String("body", body);
  json.String("contentType", contentType);
  // The policy is sent only when non-empty, so an empty argument never asks for an empty policy.
  if (!contentSecurityPolicy.empty()) json.String("contentSecurityPolicy", contentSecurityPolicy);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

void ServiceProcess::AnswerInPieces(std::string_view path, std::string_view contentType,
                                    std::string_view body, int pieces, std::chrono::milliseconds gap,
                                    std::optional<int> stallAfter) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  // The status is fixed at 200 for a piecewise answer.
  json.Integer("answer", 200);
  json.String("body", body);
  json.String("contentType", contentType);
  json.Integer("pieces", pieces);
  json.Integer("gapMs", gap.count());
  // Without stallAfter the key is left out and every piece is sent.
  if (stallAfter) json.Integer("stallAfter", *stallAfter);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

void ServiceProcess::AnswerEndlessly(std::string_view path, int status) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  json.Integer("answer", status);
  json.Bool("endless", true);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

std::vector<EndlessAnswer> ServiceProcess::EndlessAnswers() {
  const std::string json = Control("GET", "/_test/endless", {});
  const auto document = Core::JsonDocument::Parse(json);
  const auto* list = document.Root().Find("answers");
  if (!list || !list->IsArray()) throw std::runtime_error("service: no \"answers\" in " + json);
  std::vector<EndlessAnswer> out;
  for (const auto& item : list->Items()) {
    const auto* written = item.Find("written");
    const auto* closed = item.Find("closed");
    // Each item must carry a whole-number "written" and a boolean "closed"; anything else raises
    // with the whole reply in the message.
    if (!written || !written->TryInt64() || !closed || !closed->IsBool())
      throw std::runtime_error("service: a damaged endless answer in " + json);
    out.push_back({Text(item, "path"), std::uint64_t(*written->TryInt64()), closed->Bool()});
  }
  return out;
}

EndlessAnswer ServiceProcess::WaitForEndlessClosed(std::string_view path, std::chrono::milliseconds limit) {
  // Polls the log until the path's first entry is closed; an entry of the path not yet closed ends
  // the scan, so later entries of the same path are never returned.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& answer : EndlessAnswers()) {
      if (answer.Path == path && answer.Closed) return answer;
      if (answer.Path == path) break;
    }
    // The deadline is checked after each poll, so even a zero limit polls once.
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("service: the endless answer of " + std::string(path) + " is still read");
    // Events run between polls so this client's own requests in flight keep progressing; the short
    // sleep spaces out the control calls.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

void ServiceProcess::AnswerBomb(std::string_view path, int status) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  json.Integer("answer", status);
  json.Bool("bomb", true);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

void ServiceProcess::HangNext(std::string_view path, int times) {
  Core::JsonWriter json;
  json.StartObject();
  json.String("path", path);
  // Here "answer" is the string "hang", not a status.
  json.String("answer", "hang");
  json.Integer("times", times);
  json.EndObject();
  Control("POST", "/_test/answer", json.Text());
}

int ServiceProcess::Release(std::optional<std::string_view> path, std::optional<int> status) {
  Core::JsonWriter json;
  json.StartObject();
  WritePath(json, path);
  // With no status the key is left out and each held request gets its own planned answer.
  if (status) json.Integer("answer", *status);
  json.EndObject();
  const auto document = Core::JsonDocument::Parse(Control("POST", "/_test/release", json.Text()));
  const auto* released = document.Root().Find("released");
  // The reply must carry "released" as a 32-bit integer; anything else raises.
  if (!released || !released->TryInt32()) throw std::runtime_error("service: no \"released\" count");
  return *released->TryInt32();
}

int ServiceProcess::HeldCount() {
  const auto document = Core::JsonDocument::Parse(Control("GET", "/_test/held", {}));
  const auto* count = document.Root().Find("count");
  // Likewise "count" must be a 32-bit integer.
  if (!count || !count->TryInt32()) throw std::runtime_error("service: no held count");
  return *count->TryInt32();
}

std::string ServiceProcess::SignIn(std::string_view user) {
  if (!IsRunning()) throw std::runtime_error("service: not running");
  const std::string query = QUrl::toPercentEncoding(QString::fromUtf8(Bytes(user))).toStdString();
  QNetworkRequest request(Url("/signin?user=" + query));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // The caller decides where the session goes; this client's own requests stay signed out.
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // The temporary PendingRequest lives until the end of this statement; a timeout yields a default
  // HttpAnswer with status 0, which fails the check below.
  const auto answer = PendingRequest(network_.get(request)).Wait(DefaultLimit).value_or(HttpAnswer{});
  const std::string setCookie = answer.Header("Set-Cookie").value_or("");
  // Only the name=value part is kept: "mq_session_token=ab12; Path=/; HttpOnly" gives
  // "mq_session_token=ab12", and with no ";" substr keeps the whole header.
  const auto end = setCookie.find(';');
  // Sign-in must answer with a 302 redirect and a cookie; anything else raises with the answer
  // shown.
  if (answer.Status != 302 || setCookie.empty()) {
    throw std::runtime_error("service: sign-in gave " + answer.ToString());
  }
  return setCookie.substr(0, end);
}

}  // namespace Mossquill
