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
  Sending(HttpClient& client, HttpRequestMessage request)
      : task_(Run(client, std::move(request), &result_)) {}

  const std::optional<HttpResponseMessage>& Result() const { return result_; }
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

  static HttpRequestMessage Request(std::chrono::milliseconds limit = 60s) {
    HttpRequestMessage request;
    request.Uri = service_->Url(Path).toString().toStdString();
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = R"({"probe":true})";
    request.Limit = limit;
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
  const auto port = closed.serverPort();
  closed.close();
  HttpClient client;
  HttpRequestMessage request = Request();
  request.Uri = "http://127.0.0.1:" + std::to_string(port) + std::string(Path);
  const auto response = Sending(client, request).Wait();
  EXPECT_EQ(response, (HttpResponseMessage{0, "Connection refused", false, false, 0}));
}

TEST_F(HttpClientTest, TheLimitEndsAnExchangeStillUnderWay) {
  ManualLimits limits;
  HttpClient client(limits.Timers());

  // Ended in time: the limit is stopped, and expiring late does nothing.
  service_->AnswerNext(Path, 200);
  const auto answered = Sending(client, Request(20s)).Wait();
  EXPECT_EQ(answered.StatusCode, 200);
  ASSERT_EQ(limits.Started.size(), 1u);
  EXPECT_EQ(limits.Started[0]->Delay, 20s);
  EXPECT_TRUE(limits.Started[0]->Stopped);
  limits.Started[0]->Expire();

  // No answer: the limit ends it.
  service_->HangNext(Path);
  Sending held(client, Request(20s));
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

}  // namespace
}  // namespace Mossquill::Tests
