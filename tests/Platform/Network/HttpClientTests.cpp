/*
 * Drives HttpClient against a separate service process that is started once for the suite and
 * shared by every test. Each test plans that service's answers (answer, hang, answer endlessly, or
 * an undecompressible body) and then checks the requests it recorded. Every send runs as a
 * coroutine held by Sending, and the test pumps the event loop until its result arrives. Time
 * limits and connection lifetimes run on timers and clocks the test injects, so the test moves
 * time itself rather than waiting on it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoroTask>
#include "Platform/ManualLimits.h"
#include "Platform/Network/HttpClient.h"
#include "Platform/Support.h"
#include "ServiceProcess.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// When no answer is planned for this path, the service answers 404, which is what
// SendsTheRequestAsGiven expects.
constexpr std::string_view Path = "/api/probe";

// A send that runs while the test pumps the event loop, its result kept when it ends.
class Sending {
 public:
  // The coroutine starts here and writes its response into result_ once SendAsync completes, which
  // only happens while the test pumps the event loop.
  Sending(HttpClient& client, HttpRequestMessage request, CancellationToken cancellation = {})
      : task_(Run(client, std::move(request), cancellation, &result_)) {}

  const std::optional<HttpResponseMessage>& Result() const { return result_; }
  // Pumps for up to 60 seconds. If no result arrives, it records a failure and returns a default
  // response, so the caller's own expectations fail rather than the test crashing on an empty
  // optional.
  HttpResponseMessage Wait() {
    EXPECT_TRUE(PumpUntil([&] { return result_.has_value(); }, 60s)) << "the exchange did not end";
    return result_.value_or(HttpResponseMessage{});
  }

 private:
  static QCoro::Task<void> Run(HttpClient& client, HttpRequestMessage request, CancellationToken cancellation,
                               std::optional<HttpResponseMessage>* result) {
    *result = co_await client.SendAsync(std::move(request), cancellation);
  }

  // result_ is declared before task_, so it is constructed before Run starts writing through the
  // pointer to it. In the other order, a coroutine that finished at once would assign into an
  // optional not yet built.
  std::optional<HttpResponseMessage> result_;
  QCoro::Task<void> task_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // One process serves every test, which is why SetUp and TearDown clear its planned answers and
  // recorded requests around each test.
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    service_->Start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->Clear(); }
  void TearDown() override { service_->Clear(); }

  static HttpRequestMessage TextRequest() {
    HttpRequestMessage request = Request();
    request.BodyMode = HttpBodyMode::Text;
    return request;
  }

  // A limit of 0 means no time limit: TheLimitEndsAnExchangeStillUnderWay shows that no timer is
  // started for one.
  static HttpRequestMessage Request(std::chrono::milliseconds limit = 60s) {
    HttpRequestMessage request;
    request.Uri = service_->Url(Path).toString().toStdString();
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = R"({"probe":true})";
    request.Limit = limit;
    return request;
  }

  // A nonzero keep switches the body mode to Bytes with that cap. Otherwise the mode stays at its
  // default, in which the body is counted but not kept, as the "Without keeping" check shows.
  static HttpRequestMessage Get(std::string_view path, std::uint64_t keep = 0, bool follow = false) {
    HttpRequestMessage request;
    request.Method = "GET";
    request.Uri = service_->Url(path).toString().toStdString();
    request.Limit = 60s;
    if (keep > 0) {
      request.BodyMode = HttpBodyMode::Bytes;
      request.BytesCap = keep;
    }
    request.FollowRedirects = follow;
    return request;
  }

  static ServiceProcess* service_;
};

ServiceProcess* HttpClientTest::service_ = nullptr;

TEST_F(HttpClientTest, SendsTheRequestAsGiven) {
  HttpClient client;
  HttpRequestMessage request = Request();
  request.Headers = {{"Content-Type", "application/json"},
                     {"X-Second", "2"},
                     {"Origin", "http://mossquill.example"},
                     {"Cookie", "session_token=abc"}};
  const auto response = Sending(client, request).Wait();
  EXPECT_EQ(response.StatusCode, 404) << response.ToString();

  const auto recorded = service_->Requests(Path);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Method, "POST");
  EXPECT_EQ(recorded[0].Body, request.Body);
  // Only the headers the request named are compared, in the order the service recorded them,
  // because the client adds others such as Host.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : recorded[0].Headers) {
    for (const auto& [name, value] : request.Headers)
      if (header.first == name) ours.push_back(header);
  }
  EXPECT_EQ(ours, request.Headers) << recorded[0].ToString();
}

// Whatever the body, the exchange ends with the answer's status; a body past the cap is read no further.
TEST_F(HttpClientTest, AnswersEndWithTheirStatusAndTheBodyIsNeverHeldWhole) {
  struct Case {
    const char* Name;
    std::function<void()> Plan;
    int Status;
    bool Cut;
  };
  // 200 KiB is more than BodyCap, so in the default dropping mode this body is cut.
  const std::string large(200 * 1024, 'x');
  const Case cases[] = {
      {"small body", [] { service_->AnswerNext(Path, 201, 1, R"({"accepted":1})"); }, 201, false},
      {"redirect, not followed", [] { service_->AnswerNext(Path, 307, 1, {}, "/elsewhere"); }, 307, false},
      {"refusal", [] { service_->AnswerNext(Path, 413); }, 413, false},
      {"body past the cap", [&] { service_->AnswerNext(Path, 200, 1, large); }, 200, true},
      {"endless body", [] { service_->AnswerEndlessly(Path, 202); }, 202, true},
  };
  for (const auto& [name, plan, status, cut] : cases) {
    SCOPED_TRACE(name);
    service_->Clear();
    plan();
    HttpClient client;
    const auto response = Sending(client, Request()).Wait();
    EXPECT_EQ(response.StatusCode, status);
    EXPECT_EQ(response.Error, "");
    EXPECT_FALSE(response.TimedOut);
    EXPECT_EQ(response.BodyCut, cut);
    if (cut) {
      // A cut body still reports the bytes read: more than the cap but under twice it, because
      // reading stops soon after the cap is crossed rather than draining the answer.
      EXPECT_GT(response.BodyBytes, HttpClient::BodyCap);
      EXPECT_LT(response.BodyBytes, 2 * HttpClient::BodyCap) << "reading stops soon after the cap";
    } else {
      EXPECT_LE(response.BodyBytes, HttpClient::BodyCap);
    }
    // Requests() with no path counts everything the service saw, so a followed redirect would show
    // up as two.
    EXPECT_EQ(service_->Requests().size(), 1u) << "one request, nothing followed";
  }
}

TEST_F(HttpClientTest, NoAnswerIsAResultWithTheSystemsReason) {
  // Listening and then closing claims a port the system just handed out, so nothing listens there
  // and the connect is refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const auto port = closed.serverPort();
  closed.close();
  HttpClient client;
  HttpRequestMessage request = Request();
  request.Uri = "http://127.0.0.1:" + std::to_string(port) + std::string(Path);
  const auto response = Sending(client, request).Wait();
  EXPECT_EQ(response, (HttpResponseMessage{0, "Connection refused", false, false, 0, false, "", ""}));
}

TEST_F(HttpClientTest, TheLimitEndsAnExchangeStillUnderWay) {
  // The ManualLimits timers let the test inspect each limit and fire it by hand instead of waiting
  // on a clock.
  ManualLimits limits;
  HttpClient client(limits.Timers());

  // Ended in time: the limit is stopped, and expiring late does nothing.
  service_->AnswerNext(Path, 200);
  const auto answered = Sending(client, Request(20s)).Wait();
  EXPECT_EQ(answered.StatusCode, 200);
  ASSERT_EQ(limits.Started.size(), 1u);
  EXPECT_EQ(limits.Started[0]->Delay, 20s);
  EXPECT_TRUE(limits.Started[0]->Stopped);
  // Firing a limit after its exchange has ended must do nothing. The later sends on this client
  // show that it went on unharmed.
  limits.Started[0]->Expire();

  // No answer: the limit ends it.
  service_->HangNext(Path);
  Sending held(client, Request(20s));
  // Waiting until the service holds the request makes sure the limit fires while the exchange is
  // under way, not before it is sent.
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));
  ASSERT_EQ(limits.Started.size(), 2u);
  EXPECT_FALSE(held.Result());
  limits.Started[1]->Expire();
  const auto timedOut = held.Wait();
  EXPECT_TRUE(timedOut.TimedOut);
  EXPECT_EQ(timedOut.StatusCode, 0);
  EXPECT_FALSE(timedOut.Error.empty());

  // Without a limit, no timer.
  service_->AnswerNext(Path, 204);
  EXPECT_EQ(Sending(client, Request(0ms)).Wait().StatusCode, 204);
  EXPECT_EQ(limits.Started.size(), 2u);
}

// A 1ms limit against a hung answer shows that the default timer really fires while the test pumps
// the client's thread.
TEST_F(HttpClientTest, ByDefaultTheLimitRunsOnATimerOfTheClientsThread) {
  HttpClient client;
  service_->HangNext(Path);
  const auto response = Sending(client, Request(1ms)).Wait();
  EXPECT_TRUE(response.TimedOut) << response.ToString();
}

TEST_F(HttpClientTest, CancelEndsEveryExchangeUnderWayAtOnce) {
  HttpClient client;
  service_->HangNext(Path, 2);
  Sending first(client, Request());
  Sending second(client, Request());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 2; }));
  // Cancel ends both sends on the spot: their results are checked without any pumping.
  client.Cancel();
  for (const auto* sending : {&first, &second}) {
    ASSERT_TRUE(sending->Result());
    EXPECT_EQ(sending->Result()->StatusCode, 0);
    EXPECT_EQ(sending->Result()->Error, "Operation canceled");
    EXPECT_FALSE(sending->Result()->TimedOut);
  }

  // The client goes on.
  service_->AnswerNext(Path, 200);
  EXPECT_EQ(Sending(client, Request()).Wait().StatusCode, 200);
}

// A kept body comes whole up to the request's own cap, past BodyCap too; one byte more ends the exchange.
TEST_F(HttpClientTest, AKeptBodyComesWholeUpToItsCap) {
  // Fetched straight from the service, outside HttpClient, to serve as the reference bytes for the
  // image cases.
  const std::string png = service_->Send("GET", "/pictures/png").Body;
  ASSERT_FALSE(png.empty());
  struct Case {
    const char* Name;
    const char* Path;
    std::uint64_t Keep;
    std::string Body;
    bool Cut;
    const char* ContentType;
  };
  const std::string large(200 * 1024, '\x89');
  // Each sized path serves that many bytes. At 1001 bytes against a cap of 1000 the exchange is
  // cut and keeps no body at all. A 204800-byte body under a 300 KiB cap shows that a Bytes cap
  // may be larger than BodyCap.
  const Case cases[] = {
      {"an image", "/pictures/png", 1024 * 1024, png, false, "image/png"},
      {"exactly the cap", "/pictures/sized/1000", 1000, std::string(1000, '\x89'), false, "image/png"},
      {"a byte past the cap", "/pictures/sized/1001", 1000, "", true, "image/png"},
      {"past the dropping cap", "/pictures/sized/204800", 300 * 1024, large, false, "image/png"},
      {"empty, with its type", "/pictures/sized/0", 1000, "", false, "image/png"},
      {"the type as sent", "/pictures/typed?type=IMAGE%2FPNG%3B%20q%3D1", 1024 * 1024, png, false,
       "IMAGE/PNG; q=1"},
      {"no type", "/pictures/typed", 1024 * 1024, png, false, ""},
  };
  HttpClient client;
  for (const auto& [name, path, keep, body, cut, type] : cases) {
    SCOPED_TRACE(name);
    const auto response = Sending(client, Get(path, keep)).Wait();
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Error, "");
    EXPECT_EQ(response.BodyCut, cut);
    EXPECT_EQ(response.Body, body);
    EXPECT_EQ(response.ContentType, type);
    if (!cut) {
      // BodyBytes is compared only when the body is not cut, because a cut body's count depends on
      // how far reading got.
      EXPECT_EQ(response.BodyBytes, body.size());
    }
  }

  // Without keeping, nothing is kept.
  const auto dropped = Sending(client, Get("/pictures/png")).Wait();
  EXPECT_EQ(dropped.Body, "");
  EXPECT_EQ(dropped.BodyBytes, png.size());
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  HttpClient client;
  // A keep of 1024 keeps the body. Without follow, the 302 itself is the result and only one
  // request reaches the service.
  const auto answered = Sending(client, Get("/pictures/moved", 1024)).Wait();
  EXPECT_EQ(answered.StatusCode, 302);
  EXPECT_EQ(service_->Requests().size(), 1u);

  service_->Clear();
  const auto followed = Sending(client, Get("/pictures/moved", 1024, true)).Wait();
  EXPECT_EQ(followed.StatusCode, 200);
  EXPECT_EQ(followed.ContentType, "image/png");
  EXPECT_FALSE(followed.Body.empty());
  EXPECT_EQ(service_->Requests("/pictures/moved").size(), 1u);
  EXPECT_EQ(service_->Requests("/pictures/png").size(), 1u);
}

// Cookies set by an answer go back only from a client that keeps its own, and only from that one.
TEST_F(HttpClientTest, OnlyAClientWithItsOwnJarKeepsCookies) {
  // Returns the Cookie header of the single request recorded at path, or nullopt when there is no
  // request or no such header.
  const auto cookieOf = [](const char* path) {
    const auto requests = service_->Requests(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? std::nullopt : requests.back().Header("Cookie");
  };

  HttpClient::Options ownJar;
  ownJar.OwnCookies = true;
  HttpClient own(ownJar);
  EXPECT_EQ(Sending(own, Get("/pictures/moved", 1024, true)).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/moved"), std::nullopt);
  EXPECT_EQ(cookieOf("/pictures/png"), "picture_visit=1") << "kept across the redirect";
  EXPECT_EQ(Sending(own, Get("/pictures/gif")).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/gif"), "picture_visit=1") << "kept for later requests";

  service_->Clear();
  // A second client built with the same options starts with an empty jar of its own.
  HttpClient another(ownJar);
  EXPECT_EQ(Sending(another, Get("/pictures/gif")).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/gif"), std::nullopt) << "one client's cookies are not another's";

  service_->Clear();
  // A default client keeps no jar, yet a Cookie header that the request sets itself still goes
  // out.
  HttpClient none;
  EXPECT_EQ(Sending(none, Get("/pictures/moved", 1024, true)).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/png"), std::nullopt);
  HttpRequestMessage given = Get("/pictures/gif");
  given.Headers = {{"Cookie", "session_token=abc"}};
  EXPECT_EQ(Sending(none, given).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/gif"), "session_token=abc") << "the request's own header goes out as given";
}

TEST_F(HttpClientTest, KeepsTheBodyAsTextReadByTheCharsetItNames) {
  struct Case {
    const char* Name;
    int Status;
    std::string ContentType;
    std::string Body;
    std::string Text;
  };
  const std::string large(200 * 1024, 'y');
  // Each expected text is the UTF-8 of the body as read by the named charset. The ISO-8859-1 and
  // windows-1252 bodies are the UTF-8 bytes of their characters, so each byte becomes a character
  // of its own.
  const Case cases[] = {
      {"UTF-8 when none is named", 200, "application/json", "{\"name\":\"Zoë\"}", "{\"name\":\"Zoë\"}"},
      {"an error's body is kept too", 503, "text/html; charset=utf-8", "<h1>Down</h1>", "<h1>Down</h1>"},
      {"ISO-8859-1", 200, "text/plain; charset=iso-8859-1", "é", "Ã©"},
      {"windows-1252", 200, "text/plain;charset=windows-1252", "\u0080", "Â€"},
      {"quoted UTF-16LE", 200, "text/plain; charset=\"UTF-16LE\"", std::string("o\0k\0", 4), "ok"},
      {"past the dropping cap, inside the text cap", 200, "", large, large},
      {"empty", 204, "", "", ""},
  };
  // The 200 KiB case passes even though it is above BodyCap, because Text mode cuts at TextCap.
  for (const auto& [name, status, type, body, text] : cases) {
    SCOPED_TRACE(name);
    service_->Clear();
    service_->AnswerNextAs(Path, status, type, body);
    HttpClient client;
    const auto response = Sending(client, TextRequest()).Wait();
    EXPECT_EQ(response.StatusCode, status);
    EXPECT_EQ(response.Error, "");
    EXPECT_FALSE(response.BodyCut);
    EXPECT_EQ(response.Body, text);
  }
}

TEST_F(HttpClientTest, ATextBodyThatCannotBeKeptOrReadFailsTheExchange) {
  HttpClient client;
  service_->AnswerEndlessly(Path, 200);
  // An endless text body is cut at TextCap. Partial text is not handed back, so the body is empty
  // and Error is set: unlike dropping mode, a cut text body fails the exchange.
  const auto endless = Sending(client, TextRequest()).Wait();
  EXPECT_EQ(endless.StatusCode, 200);
  EXPECT_TRUE(endless.BodyCut);
  EXPECT_EQ(endless.Body, "");
  EXPECT_EQ(endless.Error, "The answer's body is larger than 4194304 bytes.");
  EXPECT_GT(endless.BodyBytes, HttpClient::TextCap);
  EXPECT_LT(endless.BodyBytes, HttpClient::TextCap + 2 * HttpClient::BodyCap)
      << "reading stops soon after the cap";

  // An unknown charset leaves no text and an error that names the charset, while the status still
  // comes through.
  service_->AnswerNextAs(Path, 200, "text/plain; charset=x-unheard-of", "text");
  const auto unreadable = Sending(client, TextRequest()).Wait();
  EXPECT_EQ(unreadable.StatusCode, 200);
  EXPECT_EQ(unreadable.Body, "");
  EXPECT_NE(unreadable.Error.find("x-unheard-of"), std::string::npos) << unreadable.Error;
}

// Whatever the method and body mode, a body cut at its cap closes its connection: the service stops
// writing within a few buffers, and the next request goes out at once rather than behind the cut one.
TEST_F(HttpClientTest, ABodyCutAtItsCapClosesItsConnection) {
  // Far above the caps and the system's socket buffers, far below what a body read on would reach.
  constexpr std::uint64_t ReadAhead = 64 * 1024 * 1024;
  // Cap is where each mode is expected to cut: BodyCap for a dropped body, TextCap for text, and
  // the request's own BytesCap for bytes.
  struct Case {
    const char* Name;
    const char* Method;
    HttpBodyMode Mode;
    std::uint64_t Cap;
  };
  const Case cases[] = {
      {"POST, dropped", "POST", HttpBodyMode::Drop, HttpClient::BodyCap},
      {"POST, kept as text", "POST", HttpBodyMode::Text, HttpClient::TextCap},
      {"POST, kept as bytes", "POST", HttpBodyMode::Bytes, 300 * 1024},
      {"PATCH, kept as text", "PATCH", HttpBodyMode::Text, HttpClient::TextCap},
      {"GET, dropped", "GET", HttpBodyMode::Drop, HttpClient::BodyCap},
  };
  for (const auto& [name, method, mode, cap] : cases) {
    SCOPED_TRACE(name);
    service_->Clear();
    HttpClient client;
    service_->AnswerEndlessly(Path, 200);
    HttpRequestMessage request = Request();
    request.Method = method;
    // A GET goes out without a body.
    if (request.Method == "GET") request.Body.clear();
    request.BodyMode = mode;
    request.BytesCap = cap;
    const auto cut = Sending(client, request).Wait();
    EXPECT_EQ(cut.StatusCode, 200);
    EXPECT_TRUE(cut.BodyCut);
    EXPECT_FALSE(cut.TimedOut);
    EXPECT_GT(cut.BodyBytes, cap);
    // Only a cut text body sets Error. Dropped and byte bodies are cut without one.
    EXPECT_EQ(cut.Error.empty(), mode != HttpBodyMode::Text) << cut.Error;

    // Waits until the service sees the endless answer's connection closed and reports how much it
    // wrote. Staying below ReadAhead shows the client closed the connection rather than reading
    // the body on.
    const auto answer = service_->WaitForEndlessClosed(Path);
    EXPECT_LT(answer.Written, ReadAhead) << "the body was read on after its cap";

    service_->AnswerNext(Path, 201);
    // This send has the service's default limit, so if it queued behind the cut connection it
    // would time out, and the TimedOut check below would catch that.
    const auto next = Sending(client, Request(ServiceProcess::DefaultLimit)).Wait();
    EXPECT_EQ(next.StatusCode, 201) << next.ToString();
    EXPECT_FALSE(next.TimedOut) << "the next request waited behind the cut one";
  }
}

// Qt's failed or runaway decompression fails the exchange at once, whatever the status and body mode,
// rather than passing a shortened body for whole.
TEST_F(HttpClientTest, ABodyThatCannotBeDecompressedFailsTheExchange) {
  struct Case {
    const char* Name;
    const char* Method;
    HttpBodyMode Mode;
    int Status;
  };
  const Case cases[] = {
      {"GET, kept as text", "GET", HttpBodyMode::Text, 200},
      {"GET, kept as bytes", "GET", HttpBodyMode::Bytes, 200},
      {"POST, kept as text", "POST", HttpBodyMode::Text, 200},
      {"POST, dropped", "POST", HttpBodyMode::Drop, 200},
      {"POST, dropped, a refusal", "POST", HttpBodyMode::Drop, 413},
      {"POST, kept as text, an error", "POST", HttpBodyMode::Text, 503},
  };
  HttpClient client;
  for (const auto& [name, method, mode, status] : cases) {
    SCOPED_TRACE(name);
    // Every case sends on the same client, so the cases, and the final 201 exchange, also show
    // that the client stays usable after each failure.
    service_->AnswerBomb(Path, status);
    HttpRequestMessage request = Request(ServiceProcess::DefaultLimit);
    request.Method = method;
    if (request.Method == "GET") request.Body.clear();
    request.BodyMode = mode;
    request.BytesCap = HttpClient::TextCap;
    const auto bomb = Sending(client, request).Wait();
    EXPECT_EQ(bomb.StatusCode, status);
    EXPECT_EQ(bomb.Error, "The answer's body can't be decompressed: gzip");
    EXPECT_FALSE(bomb.TimedOut);
    EXPECT_FALSE(bomb.Canceled);
    EXPECT_EQ(bomb.Body, "");
  }
  service_->AnswerNext(Path, 201);
  EXPECT_EQ(Sending(client, Request(ServiceProcess::DefaultLimit)).Wait().StatusCode, 201);
}

TEST_F(HttpClientTest, ATokenEndsItsOwnExchangeOnlyFromWhicheverThreadCancels) {
  HttpClient client;

  CancellationSource early;
  // A token cancelled before the send ends the exchange without any request reaching the service.
  early.Cancel();
  const auto unsent = Sending(client, Request(), early.Token()).Wait();
  EXPECT_TRUE(unsent.Canceled);
  EXPECT_EQ(unsent.StatusCode, 0);
  EXPECT_TRUE(service_->Requests().empty()) << "nothing goes out for a token already cancelled";

  service_->HangNext(Path, 2);
  CancellationSource first;
  CancellationSource second;
  Sending cancelled(client, TextRequest(), first.Token());
  Sending kept(client, TextRequest(), second.Token());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 2; }));
  // The cancel comes from another thread and is joined before Wait, so it crosses threads and has
  // already happened when Wait starts pumping.
  std::thread([&] { first.Cancel(); }).join();
  const auto ended = cancelled.Wait();
  EXPECT_TRUE(ended.Canceled);
  EXPECT_FALSE(ended.TimedOut);
  EXPECT_EQ(ended.Error, "Operation canceled");
  // The other exchange, under its own token, is still pending.
  EXPECT_FALSE(kept.Result());

  // The service learns of the dropped connection on its own time; only then is one request left to answer.
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));
  // Release answers the requests held at Path and returns how many it answered; only the kept one
  // is left.
  EXPECT_EQ(service_->Release(Path, 200), 1);
  const auto answered = kept.Wait();
  EXPECT_EQ(answered.StatusCode, 200);
  EXPECT_FALSE(answered.Canceled);
  second.Cancel();  // too late to matter
}

// QtNetwork reads %2E as "." and folds dot segments away; such an address would reach another resource.
TEST_F(HttpClientTest, AnAddressThatQtNetworkWouldFoldIsNotSent) {
  struct Case {
    std::string Path;
    bool Sent;
  };
  // Dot segments are refused before sending, whether written literally or as %2E in either case.
  // %2F, three dots and dots inside a name are not dot segments, so those requests go out.
  const Case cases[] = {
      {"/api/probe/%2E%2E/other", false}, {"/api/probe/./x", false},   {"/api/x/%2e%2E", false},
      {"/api/probe/%2E", false},          {"/api/probe/..%2Fx", true}, {"/api/probe/...", true},
      {"/api/probe/a.b", true},
  };
  HttpClient client;
  for (const auto& [path, sent] : cases) {
    SCOPED_TRACE(path);
    service_->Clear();
    HttpRequestMessage request = Request();
    request.Uri = service_->BaseUrl() + path;
    const auto response = Sending(client, request).Wait();
    EXPECT_EQ(service_->Requests().size(), sent ? 1u : 0u);
    EXPECT_EQ(response.StatusCode == 0, !sent) << response.ToString();
    if (!sent) {
      // A refused address's error quotes the path.
      EXPECT_NE(response.Error.find(path), std::string::npos) << response.Error;
    }
  }
}

// Answers each request with 200 on the connection it came on and keeps connections open; counts them.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    // Listens on a port the system picks; Url reads that port back.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // Loops because one newConnection signal may stand for several pending connections.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++opened_;
        // The buffer is kept per socket and shared with the lambda, so a request that arrives over
        // several readyRead calls is joined before it is answered.
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
          pending->append(socket->readAll());
          // Each header block ending in a blank line gets one fixed 200 answer. These requests
          // carry no body, so removing everything up to the blank line consumes the whole request.
          for (auto end = pending->indexOf("\r\n\r\n"); end >= 0; end = pending->indexOf("\r\n\r\n")) {
            pending->remove(0, end + 4);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          ++closed_;
          // Qt does not allow deleting a sender inside its own signal handler, so the socket is
          // freed later.
          socket->deleteLater();
        });
      }
    });
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/"; }
  int Opened() const { return opened_; }
  int Closed() const { return closed_; }

 private:
  QTcpServer server_;
  int opened_ = 0;
  int closed_ = 0;
};

TEST_F(HttpClientTest, PooledConnectionsTakeNewRequestsForTheirLifetimeOnly) {
  KeepAliveServer server;
  std::chrono::steady_clock::time_point now{};
  // A five-minute connection lifetime, on a clock the test moves by hand.
  HttpClient client(HttpClient::Options{{}, 5min, [&] { return now; }});
  HttpRequestMessage request;
  request.Method = "GET";
  request.Uri = server.Url();
  const auto send = [&] { EXPECT_EQ(Sending(client, request).Wait().StatusCode, 200); };

  send();
  // At 4m59s the pool is still inside its lifetime, so the second request reuses the first
  // connection.
  now += 4min + 59s;
  send();
  EXPECT_EQ(server.Opened(), 1) << "one connection, reused";

  // 4m59s plus 1s is exactly 5 minutes, and that is enough to retire the pool: reaching the
  // lifetime, not passing it, opens a new connection.
  now += 1s;
  send();
  EXPECT_EQ(server.Opened(), 2) << "a new connection once the lifetime passed";
  // The retired manager goes by deleteLater, which only a running event loop carries out; the test has none.
  EXPECT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return server.Closed() == 1;
  })) << "the old one is closed";
  // The new pool's connection is reused.
  send();
  EXPECT_EQ(server.Opened(), 2);

  // Without a lifetime the system keeps its connections.
  KeepAliveServer other;
  HttpClient lasting(HttpClient::Options{{}, 0ms, [&] { return now; }});
  request.Uri = other.Url();
  EXPECT_EQ(Sending(lasting, request).Wait().StatusCode, 200);
  // A day later, with a lifetime of 0, the same connection still serves.
  now += 24h;
  EXPECT_EQ(Sending(lasting, request).Wait().StatusCode, 200);
  EXPECT_EQ(other.Opened(), 1);
}

// Every pool's manager shares the client's jar: a retired pool takes no cookie with it.
TEST_F(HttpClientTest, AClientsOwnCookiesOutliveTheConnectionsItsLifetimeRetired) {
  std::chrono::steady_clock::time_point now{};
  // Like ownJar earlier, this client keeps its own cookies, here together with a five-minute
  // lifetime.
  HttpClient::Options options{{}, 5min, [&] { return now; }, true};
  HttpClient client(options);
  EXPECT_EQ(Sending(client, Get("/pictures/moved", 1024, true)).Wait().StatusCode, 200);

  // Each 10-minute step retires the current pool, so both /pictures/gif requests go out on fresh
  // connections yet carry the cookie.
  now += 10min;
  service_->Clear();
  EXPECT_EQ(Sending(client, Get("/pictures/gif")).Wait().StatusCode, 200);
  now += 10min;
  EXPECT_EQ(Sending(client, Get("/pictures/gif")).Wait().StatusCode, 200);
  const auto requests = service_->Requests("/pictures/gif");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.Header("Cookie"), "picture_visit=1");
}

TEST_F(HttpClientTest, AnExchangeUnderWayOutlivesTheConnectionsItsLifetimeRetired) {
  std::chrono::steady_clock::time_point now{};
  HttpClient client(HttpClient::Options{{}, 5min, [&] { return now; }});
  // Holds an exchange on the first pool, then retires that pool by moving the clock past its
  // lifetime.
  service_->HangNext(Path);
  Sending held(client, TextRequest());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));

  now += 10min;
  service_->AnswerNext(Path, 201, 1, "fresh");
  const auto fresh = Sending(client, TextRequest()).Wait();
  EXPECT_EQ(fresh.StatusCode, 201);
  EXPECT_EQ(fresh.Body, "fresh");

  // The held exchange still ends normally on its retired connection.
  EXPECT_EQ(service_->Release(Path, 200), 1);
  EXPECT_EQ(held.Wait().StatusCode, 200);
}

}  // namespace
}  // namespace Mossquill::Tests
