/*
 * Tests HttpClient against a ServiceProcess started once for the suite and cleared around each
 * test; it records requests and answers as each test plans. Sending starts a send as a coroutine
 * on construction and keeps the response, and Wait pumps the event loop until the response
 * arrives. ManualLimits replaces the client's timer with recorded limits that a test expires by
 * hand. The cases cover headers, statuses and body caps, refused connections, timeouts, Cancel,
 * kept bodies, redirects and cookie jars.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Platform/HttpClient.h"
#include "ServiceProcess.h"
#include "Support.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view Path = "/api/probe";

// A send that runs while the test pumps the event loop, its result kept when it ends.
class Sending {
 public:
  // result_ is declared before task_, so it exists before Run starts writing to it, and task_ is
  // destroyed first.
  Sending(HttpClient& client, HttpRequestMessage request)
      : task_(Run(client, std::move(request), &result_)) {}

  const std::optional<HttpResponseMessage>& Result() const { return result_; }
  // If no result arrives within 60 s, the expectation fails and a default response is returned so
  // the test can go on.
  HttpResponseMessage Wait() {
    EXPECT_TRUE(PumpUntil([&] { return result_.has_value(); }, 60s)) << "the exchange did not end";
    return result_.value_or(HttpResponseMessage{});
  }

 private:
  static QCoro::Task<void> Run(HttpClient& client, HttpRequestMessage request,
                               std::optional<HttpResponseMessage>* result) {
    *result = co_await client.SendAsync(std::move(request));
  }

  std::optional<HttpResponseMessage> result_;
  QCoro::Task<void> task_;
};

// Limits held until the test ends them.
struct ManualLimits {
  struct Limit {
    std::chrono::milliseconds Delay;
    std::function<void()> Expire;
    bool Stopped = false;
  };
  std::vector<std::shared_ptr<Limit>> Started;

  // Each started limit records its delay and expire callback. The returned stop function only
  // marks Stopped, and nothing expires until the test calls Expire.
  HttpClient::TimerStart Timers() {
    return [this](std::chrono::milliseconds delay, std::function<void()> expire) {
      auto limit = std::make_shared<Limit>(Limit{delay, std::move(expire)});
      Started.push_back(limit);
      return [limit] { limit->Stopped = true; };
    };
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  // One service serves the whole suite; SetUp and TearDown clear its plans and records between
  // tests.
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

  // No method is set; the first test finds this request recorded as POST.
  static HttpRequestMessage Request(std::chrono::milliseconds limit = 60s) {
    HttpRequestMessage request;
    request.Uri = service_->Url(Path).toString().toStdString();
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = R"({"probe":true})";
    request.Limit = limit;
    return request;
  }

  // A keep above zero switches to Bytes mode with that cap. Otherwise the body is not kept, as the
  // kept-body test checks.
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
  // No answer is planned for Path in this test, and it expects 404.
  EXPECT_EQ(response.StatusCode, 404) << response.ToString();

  const auto recorded = service_->Requests(Path);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Method, "POST");
  EXPECT_EQ(recorded[0].Body, request.Body);
  std::vector<std::pair<std::string, std::string>> ours;
  // The recorded request may carry more headers, so only the names the request set are compared,
  // in the order they were recorded.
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
  // 200 KiB. Cut rows expect BodyBytes above BodyCap but below twice BodyCap, so reading stops
  // soon after the cap.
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
      EXPECT_GT(response.BodyBytes, HttpClient::BodyCap);
      EXPECT_LT(response.BodyBytes, 2 * HttpClient::BodyCap) << "reading stops soon after the cap";
    } else {
      EXPECT_LE(response.BodyBytes, HttpClient::BodyCap);
    }
    EXPECT_EQ(service_->Requests().size(), 1u) << "one request, nothing followed";
  }
}

TEST_F(HttpClientTest, NoAnswerIsAResultWithTheSystemsReason) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // The port was listened on and then closed, so the connection is refused. The whole response is
  // compared, with status 0 and the system's text.
  const auto port = closed.serverPort();
  closed.close();
  HttpClient client;
  HttpRequestMessage request = Request();
  request.Uri = "http://127.0.0.1:" + std::to_string(port) + std::string(Path);
  const auto response = Sending(client, request).Wait();
  EXPECT_EQ(response, (HttpResponseMessage{0, "Connection refused", false, false, 0, "", ""}));
}

TEST_F(HttpClientTest, TheLimitEndsAnExchangeStillUnderWay) {
  ManualLimits limits;
  HttpClient client(limits.Timers());

  // Ended in time: the limit is stopped, and expiring late does nothing.
  service_->AnswerNext(Path, 200);
  // The 20 s limit is recorded and stopped once the answer comes; calling Expire afterwards must
  // change nothing.
  const auto answered = Sending(client, Request(20s)).Wait();
  EXPECT_EQ(answered.StatusCode, 200);
  ASSERT_EQ(limits.Started.size(), 1u);
  EXPECT_EQ(limits.Started[0]->Delay, 20s);
  EXPECT_TRUE(limits.Started[0]->Stopped);
  limits.Started[0]->Expire();

  // No answer: the limit ends it.
  service_->HangNext(Path);
  Sending held(client, Request(20s));
  // Waits until the service holds the request, so the limit expires while the exchange is under
  // way.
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
  // A 0 ms limit starts no timer, so the count stays at 2.
  EXPECT_EQ(Sending(client, Request(0ms)).Wait().StatusCode, 204);
  EXPECT_EQ(limits.Started.size(), 2u);
}

TEST_F(HttpClientTest, ByDefaultTheLimitRunsOnATimerOfTheClientsThread) {
  HttpClient client;
  service_->HangNext(Path);
  // With the default timer, a 1 ms limit and a held request end as timed out.
  const auto response = Sending(client, Request(1ms)).Wait();
  EXPECT_TRUE(response.TimedOut) << response.ToString();
}

TEST_F(HttpClientTest, CancelEndsEveryExchangeUnderWayAtOnce) {
  HttpClient client;
  service_->HangNext(Path, 2);
  Sending first(client, Request());
  Sending second(client, Request());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 2; }));
  // Both results are checked without pumping, so Cancel must end every pending send before it
  // returns.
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
  // Fetched straight from the service to give the reference bytes.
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
  // 1000 bytes at a cap of 1000 are kept, and 1001 bytes end the exchange with an empty body. 200
  // KiB is kept under a 300 KiB cap even though that is past BodyCap. The content type comes back
  // exactly as sent, or empty.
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
    // BodyBytes is compared only for rows that were not cut.
    if (!cut) {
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
  const auto answered = Sending(client, Get("/pictures/moved", 1024)).Wait();
  EXPECT_EQ(answered.StatusCode, 302);
  EXPECT_EQ(service_->Requests().size(), 1u);

  service_->Clear();
  const auto followed = Sending(client, Get("/pictures/moved", 1024, true)).Wait();
  EXPECT_EQ(followed.StatusCode, 200);
  EXPECT_EQ(followed.ContentType, "image/png");
  EXPECT_FALSE(followed.Body.empty());
  // Following the redirect makes exactly one request to each path.
  EXPECT_EQ(service_->Requests("/pictures/moved").size(), 1u);
  EXPECT_EQ(service_->Requests("/pictures/png").size(), 1u);
}

// Cookies set by an answer go back only from a client that keeps its own, and only from that one.
TEST_F(HttpClientTest, OnlyAClientWithItsOwnJarKeepsCookies) {
  // Expects exactly one request to the path and returns its Cookie header, or nullopt.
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
  // The cookie set by /pictures/moved was sent with the redirected request to /pictures/png.
  EXPECT_EQ(cookieOf("/pictures/png"), "picture_visit=1") << "kept across the redirect";
  EXPECT_EQ(Sending(own, Get("/pictures/gif")).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/gif"), "picture_visit=1") << "kept for later requests";

  service_->Clear();
  HttpClient another(ownJar);
  EXPECT_EQ(Sending(another, Get("/pictures/gif")).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/gif"), std::nullopt) << "one client's cookies are not another's";

  service_->Clear();
  HttpClient none;
  EXPECT_EQ(Sending(none, Get("/pictures/moved", 1024, true)).Wait().StatusCode, 200);
  EXPECT_EQ(cookieOf("/pictures/png"), std::nullopt);
  HttpRequestMessage given = Get("/pictures/gif");
  given.Headers = {{"Cookie", "session_token=abc"}};
  EXPECT_EQ(Sending(none, given).Wait().StatusCode, 200);
  // A client without its own jar sends a Cookie header set on the request unchanged.
  EXPECT_EQ(cookieOf("/pictures/gif"), "session_token=abc") << "the request's own header goes out as given";
}

}  // namespace
}  // namespace Mossquill::Tests
