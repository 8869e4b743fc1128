#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoroTask>
#include "Base/Config.h"
#include "DateTime.h"
#include "Notifications/Api.h"
#include "Platform/ManualLimits.h"
#include "Platform/Runtime/Cancellation.h"
#include "Service.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;
using Tests::Service;

// The cookies of the client each call is made with.
Api::CookieSourceFn Cookies;
// Where the client's time limits run; the UI thread's timers when empty.
HttpClient::TimerStart LimitTimers;
// The client every call of a test goes through, so the calls share its connections as the program's do. It
// reads Cookies and LimitTimers at each call.
const Api* Client = nullptr;

// One call of a client over Cookies, running while the test pumps the event loop; its text or its error kept
// when it ends.
class Calling {
 public:
  Calling(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
          CancellationToken cancellation = {})
      : task_(Run(std::move(method), std::move(path), std::move(body), cancellation, &state_)) {}

  bool Done() const { return state_.Done; }

  std::string Text() {
    Wait();
    if (state_.Error) {
      ADD_FAILURE() << "the call failed: " << Describe(state_.Error);
      return {};
    }
    return state_.Text;
  }

  // The error the call raised, when it is an E.
  template <typename E>
  std::optional<E> Raised() {
    Wait();
    if (!state_.Error) {
      ADD_FAILURE() << "the call succeeded with: " << state_.Text;
      return std::nullopt;
    }
    try {
      std::rethrow_exception(state_.Error);
    } catch (const E& e) {
      return e;
    } catch (...) {
      ADD_FAILURE() << "the call failed otherwise: " << Describe(state_.Error);
    }
    return std::nullopt;
  }

 private:
  struct State {
    bool Done = false;
    std::string Text;
    std::exception_ptr Error;
  };

  static QCoro::Task<void> Run(std::string method, std::string path, std::optional<std::string> body,
                               CancellationToken cancellation, State* state) {
    try {
      state->Text = co_await Client->Call(std::move(method), std::move(path), std::move(body), cancellation);
    } catch (...) {
      state->Error = std::current_exception();
    }
    state->Done = true;
  }

  static std::string Describe(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "an error of no known kind";
    }
  }

  void Wait() {
    ASSERT_TRUE(PumpUntil([&] { return state_.Done; }, 60s)) << "the call did not end";
  }

  State state_;
  QCoro::Task<void> task_;
};

Api::CookieSourceFn Yielding(std::optional<std::string> cookie) {
  return [cookie]() -> QCoro::Task<std::optional<std::string>> { co_return cookie; };
}

// The client against the local service, signed in as a fresh session of its own.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Service().Clear();
    Config::UseBase(Service().BaseUrl());
    LimitTimers = {};
    cookie_ = Service().SignIn();
    Cookies = Yielding(cookie_);
    client_ = std::make_unique<Api>(
        []() -> QCoro::Task<std::optional<std::string>> {
          // Kept in this frame while its read runs: a test may set another meanwhile.
          const auto source = Cookies;
          if (!source) co_return std::nullopt;
          co_return co_await source();
        },
        [](std::chrono::milliseconds delay, std::function<void()> expire) {
          return LimitTimers ? LimitTimers(delay, std::move(expire))
                             : HttpClient::ThreadTimer(delay, std::move(expire));
        });
    Client = client_.get();
  }
  void TearDown() override {
    Client = nullptr;
    client_.reset();
    Cookies = {};
    LimitTimers = {};
    Config::UseBase(Service().BaseUrl());
    // Nothing held may outlive the test, nor answer into the next one.
    Service().Clear();
  }

  static std::string Origin() { return Service().BaseUrl(); }
  static std::string UserAgent() { return "MossquillWindows/" + Config::Version(); }

  // The device id the service hands this session.
  static std::string Register(std::string install = "install-1") {
    const auto answer = Calling("POST", Api::RegisterPath(), Api::Body({{"install", install}})).Text();
    return Api::Read(answer, {"device", "id"}).value_or("(none)");
  }

  static std::string PathOf(std::string_view path) {
    const auto query = path.find('?');
    return std::string(path.substr(0, query));
  }

  std::string cookie_;
  std::unique_ptr<Api> client_;
};

// The headers the program sets, as they arrived and in their order.
std::vector<std::pair<std::string, std::string>> Ours(const RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : request.Headers) {
    for (const char* name : {"Origin", "User-Agent", "Cookie", "Content-Type"})
      if (header.first == name) ours.push_back(header);
  }
  return ours;
}

TEST_F(ApiTest, SendsOriginUserAgentAndTheCookieOnlyWhenThereIsOne) {
  struct Case {
    const char* Name;
    Api::CookieSourceFn Source;
    bool CookieSent;
  };
  std::vector<Case> cases;
  cases.push_back({"a cookie", Yielding(cookie_), true});
  cases.push_back({"no source", {}, false});
  cases.push_back({"a source that yields nothing", Yielding(std::nullopt), false});
  cases.push_back({"a source that yields the empty text", Yielding(""), false});
  for (auto& [name, source, sent] : cases) {
    SCOPED_TRACE(name);
    Service().Clear();
    Cookies = source;
    const std::string body = Api::Body({{"install", "install-headers"}});
    Calling call("POST", Api::RegisterPath(), body);
    if (sent) {
      EXPECT_TRUE(Api::Read(call.Text(), {"device", "id"}));
    } else {
      const auto failure = call.Raised<ApiFailure>();
      ASSERT_TRUE(failure);
      EXPECT_TRUE(failure->SignedOut()) << "the service knows no one without the cookie";
    }

    const auto recorded = Service().Requests(Api::RegisterPath());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Method, "POST");
    EXPECT_EQ(recorded[0].Body, body);
    std::vector<std::pair<std::string, std::string>> expected = {{"Origin", Origin()},
                                                                 {"User-Agent", UserAgent()}};
    if (sent) expected.emplace_back("Cookie", cookie_);
    expected.emplace_back("Content-Type", "application/json; charset=utf-8");
    EXPECT_EQ(Ours(recorded[0]), expected) << recorded[0].ToString();
  }
}

// The only cookies sent are the source's: one the service sets is not kept for later.
TEST_F(ApiTest, KeepsNoCookieTheServiceSets) {
  Cookies = {};
  const auto signIn = Calling("GET", "/signin").Raised<ApiFailure>();
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->Status(), 302) << "answered with a session cookie, not followed";
  const auto after = Calling("POST", Api::TestPath(), "{}").Raised<ApiFailure>();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->SignedOut());
  const auto recorded = Service().Requests(Api::TestPath());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Header("Cookie"), std::nullopt);
}

TEST_F(ApiTest, AGetCarriesNoContent) {
  const std::string path = Api::TicketPath("wd-1");
  Service().AnswerNext(path, 200, 1, R"({"live":{}})");
  EXPECT_EQ(Calling("GET", path).Text(), R"({"live":{}})");
  const auto recorded = Service().Requests(path);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Method, "GET");
  EXPECT_EQ(recorded[0].Body, "");
  EXPECT_EQ(recorded[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(Ours(recorded[0]), (std::vector<std::pair<std::string, std::string>>{
                                   {"Origin", Origin()}, {"User-Agent", UserAgent()}, {"Cookie", cookie_}}));
}

// The origin is the base's scheme, host and port; the base's own path goes nowhere.
TEST_F(ApiTest, TheOriginNamesAPortOtherThanTheDefault) {
  Config::UseBase(Service().BaseUrl() + "/app/start?x=1#top");
  Calling("POST", Api::TestPath(), "{}").Text();
  const auto recorded = Service().Requests(Api::TestPath());
  ASSERT_EQ(recorded.size(), 1u) << "the path replaces the base's own";
  EXPECT_EQ(recorded[0].Header("Origin"), Service().BaseUrl());
}

// Only a service on port 80 itself shows this over a real socket: a proxy is never asked for this machine.
TEST_F(ApiTest, TheOriginLeavesOutTheDefaultPort) {
  ServiceProcess onPort80;
  try {
    onPort80.Start({"--port", "80"});
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no service can listen on port 80 here: " << e.what();
  }
  for (const std::string base : {"http://127.0.0.1/app/", "http://127.0.0.1:80"}) {
    SCOPED_TRACE(base);
    onPort80.Clear();
    Config::UseBase(base);
    ASSERT_EQ(Config::Base().Original, base);
    // That service knows no session of the shared one.
    EXPECT_TRUE(Calling("POST", Api::TestPath(), "{}").Raised<ApiFailure>());
    const auto recorded = onPort80.Requests(Api::TestPath());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Header("Origin"), "http://127.0.0.1");
  }
}

TEST_F(ApiTest, AnAnswerOutsideTwoHundredsIsAnApiFailure) {
  struct Case {
    const char* Name;
    int Status;
    std::string ContentType;
    std::string Body;
    std::string Code;
    std::string Message;
  };
  const Case cases[] = {
      {"JSON error", 401, "", R"({"error":"signed_out","message":"Sign in again."})", "signed_out",
       "Sign in again."},
      {"empty body", 503, "", "", "http_503", "Mossquill answered 503."},
      {"HTML page", 503, "text/html; charset=utf-8", "<!doctype html><h1>Down</h1>", "http_503",
       "Mossquill answered 503."},
      {"number code, text message", 500, "", R"({"error":5,"message":"Broke."})", "http_500", "Broke."},
      {"text code, null message", 404, "", R"({"error":"gone","message":null})", "gone",
       "Mossquill answered 404."},
      {"array body", 400, "", R"([{"error":"x","message":"y"}])", "http_400", "Mossquill answered 400."},
      {"JSON cut short", 502, "", R"({"error":"half)", "http_502", "Mossquill answered 502."},
      {"redirect, not followed", 302, "", "", "http_302", "Mossquill answered 302."},
  };
  const std::string path = Api::TestPath();
  for (const auto& [name, status, type, body, code, message] : cases) {
    SCOPED_TRACE(name);
    Service().Clear();
    Service().AnswerNextAs(path, status, type, body);
    const auto failure = Calling("POST", path, "{}").Raised<ApiFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Status(), status);
    EXPECT_EQ(failure->Code(), code);
    EXPECT_EQ(std::string(failure->what()), message);
    EXPECT_EQ(failure->SignedOut(), status == 401);
    EXPECT_EQ(Service().Requests().size(), 1u) << "one request, nothing followed";
  }
}

TEST_F(ApiTest, TheServicesOwnRefusalsComeThroughAsTheyAre) {
  Cookies = {};
  const auto signedOut =
      Calling("POST", Api::RegisterPath(), Api::Body({{"install", "i"}})).Raised<ApiFailure>();
  ASSERT_TRUE(signedOut);
  EXPECT_TRUE(signedOut->SignedOut());
  EXPECT_EQ(signedOut->Code(), "signed_out");

  Cookies = Yielding(cookie_);
  const auto unknown = Calling("POST", Api::SendPath("b1", "dr-none"), "{}").Raised<ApiFailure>();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Status(), 404);
  EXPECT_EQ(unknown->Code(), "draft_not_found");
}

TEST_F(ApiTest, ASuccessGivesTheBodyReadByItsCharset) {
  struct Case {
    const char* Name;
    int Status;
    std::string ContentType;
    std::string Body;
    std::string Text;
  };
  const Case cases[] = {
      {"empty 200", 200, "", "", ""},
      {"204", 204, "", "", ""},
      {"JSON", 201, "", R"({"device":{"id":"wd-1"}})", R"({"device":{"id":"wd-1"}})"},
      {"UTF-8 when none is named", 200, "application/json", "{\"name\":\"Zoë\"}", "{\"name\":\"Zoë\"}"},
      {"the charset named", 200, "text/plain; charset=ISO-8859-1", "é", "Ã©"},
      {"UTF-16", 200, "text/plain; charset=\"utf-16le\"", std::string("o\0k\0", 4), "ok"},
  };
  const std::string path = Api::TestPath();
  for (const auto& [name, status, type, body, text] : cases) {
    SCOPED_TRACE(name);
    Service().AnswerNextAs(path, status, type, body);
    EXPECT_EQ(Calling("POST", path, "{}").Text(), text);
  }
}

TEST_F(ApiTest, TheTimeLimitEndsTheWholeExchangeAsACancellation) {
  ManualLimits limits;
  LimitTimers = limits.Timers();
  const std::string path = Api::TestPath();

  // No answer: the limit ends it, as a cancellation rather than a failure of the service.
  Service().HangNext(path);
  Calling held("POST", path, "{}");
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  ASSERT_EQ(limits.Started.size(), 1u);
  EXPECT_EQ(limits.Started[0]->Delay, Api::Limit);
  EXPECT_FALSE(held.Done());
  limits.Started[0]->Expire();
  EXPECT_TRUE(held.Raised<OperationCanceledError>());

  // Answered in time: the limit is stopped, and expiring late does nothing.
  EXPECT_EQ(Calling("POST", path, "{}").Text(), R"({"sent":0})");
  ASSERT_EQ(limits.Started.size(), 2u);
  EXPECT_TRUE(limits.Started[1]->Stopped);
  limits.Started[1]->Expire();
}

TEST_F(ApiTest, TheCallersCancellationEndsTheCall) {
  const std::string path = Api::TestPath();

  CancellationSource early;
  early.Cancel();
  EXPECT_TRUE(Calling("POST", path, "{}", early.Token()).Raised<OperationCanceledError>());
  EXPECT_EQ(Service().Requests(path).size(), 0u) << "nothing is sent once cancelled";

  // From another thread, while the service holds the request.
  Service().HangNext(path);
  CancellationSource late;
  Calling held("POST", path, "{}", late.Token());
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  std::thread([&] { late.Cancel(); }).join();
  EXPECT_TRUE(held.Raised<OperationCanceledError>());
}

TEST_F(ApiTest, FailuresOnTheWayAreTheClientsOwnErrors) {
  // Nothing listens.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const auto port = closed.serverPort();
  closed.close();
  Config::UseBase("http://127.0.0.1:" + std::to_string(port));
  const auto refused = Calling("POST", Api::TestPath(), "{}").Raised<HttpRequestError>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::string(refused->what()), "Connection refused");
  Config::UseBase(Service().BaseUrl());

  // An answer too large to keep: its connection closes at the cap, and the next call goes out at once.
  Service().AnswerEndlessly(Api::TestPath(), 200);
  const auto large = Calling("POST", Api::TestPath(), "{}").Raised<HttpRequestError>();
  ASSERT_TRUE(large);
  EXPECT_NE(std::string(large->what()).find(std::to_string(HttpClient::TextCap)), std::string::npos)
      << large->what();
  // Far above the cap and the system's socket buffers, far below an answer read on.
  constexpr std::uint64_t ReadAhead = 64 * 1024 * 1024;
  EXPECT_LT(Service().WaitForEndlessClosed(Api::TestPath()).Written, ReadAhead);

  // A character set the client can't read.
  Service().AnswerNextAs(Api::TestPath(), 200, "text/plain; charset=x-klingon", "ok");
  const auto klingon = Calling("POST", Api::TestPath(), "{}").Raised<HttpRequestError>();
  ASSERT_TRUE(klingon) << "the call after the cut one was not answered";
  EXPECT_EQ(std::string(klingon->what()),
            "The answer's character set can't be read: text/plain; charset=x-klingon");

  // A body that can't be decompressed, whichever the method.
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    Service().AnswerBomb(Api::TestPath(), 200);
    const auto body = method == "POST" ? std::optional<std::string>("{}") : std::nullopt;
    const auto bomb = Calling(method, Api::TestPath(), body).Raised<HttpRequestError>();
    ASSERT_TRUE(bomb);
    EXPECT_EQ(std::string(bomb->what()), "The answer's body can't be decompressed: gzip");
  }
}

TEST_F(ApiTest, TheCatchUpTimeArrivesEscapedAsOneValue) {
  const std::string device = Register();
  const auto since = Core::DateTimeOffset::FromParts(2026, 12, 12, 10, 35, 57, 1234567, 0);
  const std::pair<Core::DateTimeOffset, std::string> cases[] = {
      {since, "2026-12-12T10%3A35%3A57.1234567%2B00%3A00"},
      {since.ToOffset(5 * 60 + 30), "2026-12-12T16%3A05%3A57.1234567%2B05%3A30"},
      {Core::DateTimeOffset::FromParts(2027, 1, 2, 3, 4, 5, 0, -8 * 60),
       "2027-01-02T03%3A04%3A05.0000000-08%3A00"},
  };
  for (const auto& [time, escaped] : cases) {
    SCOPED_TRACE(escaped);
    Service().Clear();
    const std::string path = Api::MissedPath(device, time);
    Service().AnswerNext(PathOf(path), 200, 1, R"({"notices":[]})");
    EXPECT_EQ(Calling("GET", path).Text(), R"({"notices":[]})");
    const auto recorded = Service().Requests(PathOf(path));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Path, "/api/me/windows-device/" + device + "/missed");
    EXPECT_EQ(recorded[0].Query, "since=" + escaped);
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(escaped)).toStdString(), time.ToIso());
  }
}

// Whatever an id holds, it reaches the service as one segment of the endpoint meant, never another address.
TEST_F(ApiTest, AHostileIdStaysOneSegmentOfItsEndpoint) {
  const std::string hostile[] = {"../../me/windows-device",
                                 "a/b",
                                 "t?action=done",
                                 "t#frag",
                                 "..%2F",
                                 "a/../..",
                                 "/",
                                 "?",
                                 "#",
                                 "%2E%2E"};
  for (const auto& id : hostile) {
    SCOPED_TRACE(id);
    Service().Clear();
    const std::string path = Api::ActionPath("b1", id);
    const auto answer = Calling("POST", path, Api::Body({{"action", "done"}, {"messageId", "m1"}})).Text();
    // The service's action route answered, having read the thread id back whole.
    EXPECT_EQ(Api::Read(answer, {"threadId"}), id);
    const auto recorded = Service().Requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Path, path);
    EXPECT_EQ(recorded[0].Query, "");
  }

  // Escaped, a lone "." or ".." would still be folded away by QtNetwork: such a request is never sent.
  for (const std::string id : {".", ".."}) {
    SCOPED_TRACE(id);
    Service().Clear();
    EXPECT_TRUE(Calling("POST", Api::SendPath("b1", id), "{}").Raised<HttpRequestError>());
    EXPECT_TRUE(Calling("GET", Api::TicketPath(id)).Raised<HttpRequestError>());
    EXPECT_EQ(Service().Requests().size(), 0u);
  }
}

// The round of every endpoint the service serves here, as the program's callers use them.
TEST_F(ApiTest, TheServiceAnswersEveryEndpointThroughTheClient) {
  const std::string device = Register("install-round");
  EXPECT_EQ(device.rfind("wd-", 0), 0u) << device;
  EXPECT_EQ(Register("install-round"), device) << "one device per install";
  EXPECT_NE(Register("install-other"), device);

  // No device is live here, so a test reaches no connection.
  EXPECT_EQ(Calling("POST", Api::TestPath(), Api::Body({{"deviceId", device}})).Text(), R"({"sent":0})");
  EXPECT_EQ(Calling("POST", Api::TestPath(), "{}").Text(), R"({"sent":0})");
  const auto stranger =
      Calling("POST", Api::TestPath(), Api::Body({{"deviceId", "wd-0"}})).Raised<ApiFailure>();
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->Status(), 404);

  for (const auto& [action, through] :
       {std::pair<std::string, std::optional<std::string>>{"done", std::nullopt},
        {"read", "2026-12-12T10:35:57.0000000+00:00"},
        {"unsubscribe", std::nullopt}}) {
    SCOPED_TRACE(action);
    const auto body = Api::Body({{"action", action}, {"messageId", "m1"}, {"through", through}});
    const auto answer = Calling("POST", Api::ActionPath("b1", "t1"), body).Text();
    EXPECT_EQ(Api::Read(answer, {"action"}), action);
  }

  const auto created =
      Calling("POST", Api::DraftsPath("b1"), Api::Body({{"mode", "reply"}, {"parentId", "m1"}})).Text();
  const auto draft = Api::Read(created, {"draft", "id"});
  ASSERT_TRUE(draft) << created;
  EXPECT_TRUE(Api::Read(created, {"draft", "html"}));
  const auto filled =
      Calling("PATCH", Api::DraftPath("b1", *draft), Api::Body({{"html", "<p>Thanks!</p>"}})).Text();
  EXPECT_EQ(Api::Read(filled, {"draft", "html"}), "<p>Thanks!</p>");
  EXPECT_EQ(Api::Read(Calling("POST", Api::SendPath("b1", *draft), "{}").Text(), {"sent", "id"}), draft);
  const auto again = Calling("POST", Api::SendPath("b1", *draft), "{}").Raised<ApiFailure>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Code(), "draft_not_found");

  // Another session sees none of it.
  Cookies = Yielding(Service().SignIn("bo"));
  const auto foreign =
      Calling("POST", Api::TestPath(), Api::Body({{"deviceId", device}})).Raised<ApiFailure>();
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->Status(), 404);
}

// A planned answer stands in for the service's own, for one request.
TEST_F(ApiTest, PlannedAnswersStandInForTheServicesOwn) {
  const std::string drafts = Api::DraftsPath("b1");
  const std::string body = Api::Body({{"mode", "reply"}, {"parentId", "m1"}});
  Service().AnswerNext(drafts, 200, 1, R"({"draft":{"html":"<p>x</p>"}})");
  const auto withoutId = Calling("POST", drafts, body).Text();
  EXPECT_EQ(Api::Read(withoutId, {"draft", "id"}), std::nullopt);
  EXPECT_EQ(Api::Read(withoutId, {"draft", "html"}), "<p>x</p>");
  EXPECT_TRUE(Api::Read(Calling("POST", drafts, body).Text(), {"draft", "id"})) << "the plan ran out";
}

}  // namespace
}  // namespace Mossquill::Tests
