/*
 * Tests how the reporter turns queued events into uploads against a local service process:
 * batching, headers, the cookie source, refusals, back-off after failures, timeouts, cut answers
 * and the queue file on disk. One `ServiceProcess` is shared by the whole suite through the static
 * `service_`, and each test clears its recorded requests and answer plans in `SetUp` and
 * `TearDown`. The service is told how to answer before a send is fired. Each test drives the
 * reporter's send timer by hand through `timers_`, then checks the logged lines, the send delays
 * `timers_` recorded and what is left in the queue. `BatchOf` and `Names` turn request bodies and
 * expected event names into vectors that compare directly.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/ReporterTimers.h"
#include "Base/ReporterUpload.h"
#include "Json.h"
#include "ReporterFixture.h"
#include "Service.h"
#include "ServiceProcess.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ReporterTimers::Kind;
using Delays = std::vector<std::chrono::milliseconds>;

// Kept as a `std::string` so it can be passed to the service's per-path request filters and answer
// plans.
const std::string ReportPath(Core::Service::ReportPath);

// The parts of one upload body the tests compare: the event names in order and the reported drop
// count.
struct Batch {
  std::vector<std::string> Names;
  // -1 marks a body with no "dropped" member, so a missing member is not mistaken for zero.
  std::int64_t Dropped = -1;
};

// Parses the request body as JSON and reads the top-level "dropped" count and each event's "name",
// in the order they were sent.
Batch BatchOf(const RecordedRequest& request) {
  Batch batch;
  const auto document = Core::JsonDocument::Parse(request.Body);
  if (const auto* dropped = document.Root().Find("dropped")) batch.Dropped = *dropped->TryInt32();
  if (const auto* events = document.Root().Find("events"))
    for (const auto& event : events->Items()) batch.Names.push_back(event.Find("name")->String());
  return batch;
}

// Half-open range, like `StepMany`, so `Names("e", 0, 3)` gives e0, e1, e2 and matches the events
// `StepMany(reporter, "e", 0, 3)` queued.
std::vector<std::string> Names(const std::string& prefix, int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// The reporter against the local service. One service serves the suite; each test starts with its
// requests and answer plans cleared.
class UploadTest : public ReporterFixture {
 protected:
  // The service process is started once for the suite and lives until `TearDownTestSuite`, so
  // tests must not rely on requests left from earlier tests.
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    service_->Start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // The base fixture is set up first; then old requests and plans are cleared and the
  // configuration is pointed at the shared service's address before any reporter is made.
  void SetUp() override {
    ReporterFixture::SetUp();
    service_->Clear();
    Config::UseBase(service_->BaseUrl());
  }
  void TearDown() override {
    // A request still held would keep the reporter's worker waiting for its answer.
    service_->Clear();
    ReporterFixture::TearDown();
  }

  // Waits until at least `count` uploads to the report path have been recorded, then returns them
  // in arrival order.
  std::vector<RecordedRequest> Uploads(std::size_t count) {
    return service_->WaitForRequests(ReportPath, count);
  }
  std::vector<RecordedRequest> UploadsNow() { return service_->Requests(ReportPath); }
  // Done means the queue file exists and holds no events, not just that the file is gone.
  bool QueueEmpties() {
    return PumpUntil([&] { return fs::exists(QueueFile()) && Queued().Events().empty(); });
  }
  // Each scheduled send appends its delay to `timers_->Sends()`, so a count of sends stands for
  // scheduled sends, including back-offs.
  bool AwaitSends(std::size_t count) {
    return PumpUntil([&] { return timers_->Sends().size() >= count; });
  }
  // Steps go in one at a time, in order, so queue order and batch order follow the numbers.
  static void StepMany(Reporter& reporter, const std::string& prefix, int from, int to) {
    for (int i = from; i < to; ++i) reporter.Step(prefix + std::to_string(i));
  }

  static ServiceProcess* service_;
};

ServiceProcess* UploadTest::service_ = nullptr;

TEST_F(UploadTest, QueueGoesOutInBatchesOfFiftyWithTheProgramsHeaders) {
  Reporter& reporter = MakeReporter();
  StepMany(reporter, "e", 0, 120);
  // A step schedules one send 10 seconds out; the other 119 steps add no further sends.
  EXPECT_EQ(timers_->Sends(), Delays{10s});
  ASSERT_TRUE(timers_->Fire());

  // 120 events go out as 50, 50 and 20 in one loop after a single fire.
  const auto uploads = Uploads(3);
  ASSERT_TRUE(QueueEmpties());
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(BatchOf(uploads[0]).Names, Names("e", 0, 50));
  EXPECT_EQ(BatchOf(uploads[1]).Names, Names("e", 50, 100));
  EXPECT_EQ(BatchOf(uploads[2]).Names, Names("e", 100, 120));

  const auto facts = reporter.Facts();
  // The body opens with the app facts, the install id, a zero drop count and the first event, in
  // exactly this order and with no spaces.
  const std::string head = R"({"app":{"version":")" + facts.Version + R"(","build":")" + facts.Build +
                           R"(","os":")" + facts.Os + R"("},"install":")" + Config::Install() +
                           R"(","dropped":0,"events":[{"level":"step","name":"e0",)";
  EXPECT_EQ(uploads[0].Body.substr(0, head.size()), head);
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.ToString());
    EXPECT_EQ(upload.Method, "POST");
    EXPECT_EQ(upload.Header("Origin"), service_->BaseUrl());
    EXPECT_EQ(upload.Header("User-Agent"), "MossquillWindows/" + Config::Version());
    EXPECT_EQ(upload.Header("Content-Type"), "application/json");
    EXPECT_EQ(upload.Header("Cookie"), std::nullopt);
  }
  // An emptied queue schedules no follow-up send.
  EXPECT_EQ(timers_->Sends(), Delays{10s}) << "nothing more to send";
}

// `Set` says whether the held cookie's source is installed, `Yields` is what that source gives,
// and `Header` is the Cookie header the upload must carry.
struct CookieCase {
  const char* Name;
  bool Set;
  std::optional<std::string> Yields;
  std::optional<std::string> Header;
};

void PrintTo(const CookieCase& c, std::ostream* os) {
  *os << c.Name;
}

class UploadCookie : public UploadTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(UploadCookie, CookieHeaderOnlyWithAValue) {
  Reporter& reporter = MakeReporter();
  HeldCookie cookie(GetParam().Yields);
  cookie.Open();
  if (GetParam().Set) reporter.CookieSource = cookie.Source();
  reporter.Step("with cookie");
  ASSERT_TRUE(timers_->Fire());
  const auto uploads = Uploads(1);
  EXPECT_EQ(uploads[0].Header("Cookie"), GetParam().Header);
  // When no source is installed it is never asked, even though it would yield "a=b".
  EXPECT_EQ(cookie.Calls(), GetParam().Set ? 1 : 0);
}

// Both no value and empty text leave out the Cookie header; only non-empty text is sent as the
// header.
INSTANTIATE_TEST_SUITE_P(Sources, UploadCookie,
                         ::testing::Values(CookieCase{"Unset", false, "a=b", std::nullopt},
                                           CookieCase{"YieldsNothing", true, std::nullopt, std::nullopt},
                                           CookieCase{"YieldsEmptyText", true, "", std::nullopt},
                                           CookieCase{"YieldsCookies", true, "session_token=abc; theme=dark",
                                                      "session_token=abc; theme=dark"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class UploadRefused : public UploadTest, public ::testing::WithParamInterface<int> {};

// A 400 or 413 answer drops the batch, logs the count, and lets the loop go on with the next batch
// without any back-off.
TEST_P(UploadRefused, BatchIsDroppedAndTheLoopGoesOn) {
  const int status = GetParam();
  Reporter& reporter = MakeReporter();
  StepMany(reporter, "e", 0, 120);
  service_->AnswerNext(ReportPath, status);
  ASSERT_TRUE(timers_->Fire());

  const auto uploads = Uploads(3);
  ASSERT_TRUE(QueueEmpties());
  EXPECT_EQ(BatchOf(uploads[1]).Names, Names("e", 50, 100)) << "the refused batch is not sent again";
  EXPECT_EQ(BatchOf(uploads[2]).Names, Names("e", 100, 120));
  EXPECT_TRUE(WasLogged("warn reports refused (" + std::to_string(status) + "), 50 dropped"));
  EXPECT_EQ(timers_->Sends(), Delays{10s}) << "a refusal is no failure";
}

INSTANTIATE_TEST_SUITE_P(Statuses, UploadRefused, ::testing::Values(400, 413));

TEST_F(UploadTest, FailuresBackOffByTheSharedDelayAndKeepTheEvents) {
  Reporter& reporter = MakeReporter();
  StepMany(reporter, "e", 0, 3);
  // Only the next two uploads are answered 500; the third gets the normal answer.
  service_->AnswerNext(ReportPath, 500, 2);

  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): Mossquill answered 500 to reports."));
  ASSERT_TRUE(AwaitSends(2));
  // After the first failure the back-off is 2 seconds, and after the second it doubles to 4
  // seconds.
  EXPECT_EQ(timers_->Sends(), (Delays{10s, 2s}));

  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 2): Mossquill answered 500 to reports."));
  ASSERT_TRUE(AwaitSends(3));
  EXPECT_EQ(timers_->Sends().back(), 4s);

  ASSERT_TRUE(timers_->Fire());
  const auto uploads = Uploads(3);
  ASSERT_TRUE(QueueEmpties());
  // All three attempts carried the same three events, so a failed batch stays in the queue.
  for (const auto& upload : uploads) EXPECT_EQ(BatchOf(upload).Names, Names("e", 0, 3));

  // A success starts the count again.
  service_->AnswerNext(ReportPath, 503);
  // The warning schedules its own 2-second send, the fourth entry; the 503 then backs off 2
  // seconds again, not 8, because the success reset the try count.
  reporter.Warn("again");
  ASSERT_TRUE(AwaitSends(4));
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): Mossquill answered 503 to reports."));
  ASSERT_TRUE(AwaitSends(5));
  EXPECT_EQ(timers_->Sends(), (Delays{10s, 2s, 4s, 2s, 2s}));
}

TEST_F(UploadTest, WithoutANetworkAFailureWaitsForTheNetworkToComeBack) {
  Reporter& reporter = MakeReporter();
  // Offline, a failed attempt schedules no back-off. The send waits for the network to come back
  // instead.
  NetworkAvailability::Simulate(false);
  reporter.Step("offline");
  service_->AnswerNext(ReportPath, 500);
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): Mossquill answered 500 to reports."));
  reporter.WaitForWorker();
  EXPECT_EQ(timers_->Sends(), Delays{10s}) << "no back-off without a network";

  NetworkAvailability::Simulate(true);
  // Coming back online schedules a send 1 second out.
  EXPECT_EQ(timers_->Sends(), (Delays{10s, 1s}));
  ASSERT_TRUE(timers_->Fire());
  // Two uploads: the one answered 500 and the retry of the same event.
  Uploads(2);
  ASSERT_TRUE(QueueEmpties());
}

TEST_F(UploadTest, ServiceOutOfReachIsAFailedAttempt) {
  // A port that nothing listens on any more.
  QTcpServer closed;
  // Listening on port zero takes a free local port; closing it right away leaves a port that
  // refuses connections.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const auto port = closed.serverPort();
  closed.close();
  Config::UseBase("http://127.0.0.1:" + std::to_string(port));

  MakeReporter().Warn("unreachable");
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): Connection refused"));
  ASSERT_TRUE(AwaitSends(2));
  // The first 2 seconds is the warning's own send and the second is the back-off; the event stays
  // queued.
  EXPECT_EQ(timers_->Sends(), (Delays{2s, 2s}));
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"unreachable"});
}

TEST_F(UploadTest, OtherErrorsBackOffEvenWithoutANetwork) {
  Reporter& reporter = MakeReporter();
  // A source that throws stands for an error outside the exchange. Such an error backs off even
  // while offline, unlike a failed answer.
  reporter.CookieSource = []() -> QCoro::Task<std::optional<std::string>> {
    throw std::logic_error("no cookie jar");
  };
  NetworkAvailability::Simulate(false);
  reporter.Step("kept");
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("error reports failed unexpectedly: std::logic_error: no cookie jar"));
  ASSERT_TRUE(AwaitSends(2));
  EXPECT_EQ(timers_->Sends(), (Delays{10s, 2s}));
  EXPECT_TRUE(UploadsNow().empty());
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"kept"});
}

TEST_F(UploadTest, RedirectIsAFailedAttemptAndIsNotFollowed) {
  Reporter& reporter = MakeReporter();
  HeldCookie cookie("session_token=secret");
  cookie.Open();
  reporter.CookieSource = cookie.Source();
  reporter.Error("moved");
  // 307 with a Location of "/elsewhere": the reporter must count it as a failure and send nothing
  // to the new address.
  service_->AnswerNext(ReportPath, 307, 1, {}, "/elsewhere");
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): Mossquill answered 307 to reports."));
  ASSERT_TRUE(AwaitSends(2));
  EXPECT_EQ(timers_->Sends().back(), 2s);
  // `Requests()` with no path counts every request the service saw, so a followed redirect would
  // show up as a second one.
  EXPECT_EQ(service_->Requests().size(), 1u) << "nothing went to the redirect's address";
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"moved"});
}

TEST_F(UploadTest, RequestWithoutAnAnswerTimesOut) {
  Reporter& reporter = MakeReporter();
  reporter.Step("slow");
  service_->HangNext(ReportPath);
  ASSERT_TRUE(timers_->Fire());
  // The service holds the upload unanswered; the reporter's 20-second request limit timer must
  // then be pending.
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return timers_->Pending(Kind::RequestLimit) == 1; }));
  EXPECT_EQ(timers_->Started(Kind::RequestLimit), Delays{20s});

  // Firing the limit by hand stands for the 20 seconds passing, which ends the attempt as a
  // failure with the usual 2-second back-off.
  ASSERT_TRUE(timers_->Fire(Kind::RequestLimit));
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): No answer to the reports within 20 seconds."));
  ASSERT_TRUE(AwaitSends(2));
  EXPECT_EQ(timers_->Sends().back(), 2s);

  // Releasing the held request lets the worker move on; the next fire sends the event again, so
  // two uploads are recorded.
  service_->Release();
  ASSERT_TRUE(timers_->Fire());
  Uploads(2);
  ASSERT_TRUE(QueueEmpties());
}

TEST_F(UploadTest, AnAnswerWithoutEndCountsByItsStatus) {
  // Far above the client's cap and the system's socket buffers, far below an answer read on.
  constexpr std::uint64_t ReadAhead = 64 * 1024 * 1024;
  Reporter& reporter = MakeReporter();
  reporter.Step("streamed");
  // The service answers 200 and keeps streaming the body. The reporter counts the exchange by its
  // status and stops reading past its cap.
  service_->AnswerEndlessly(ReportPath, 200);
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(QueueEmpties());
  EXPECT_EQ(timers_->Pending(Kind::RequestLimit), 0u) << "the exchange ended before its limit";
  EXPECT_EQ(timers_->Sends(), Delays{10s}) << "no failed attempt";
  // The service wrote less than 64 MiB before the connection closed, so the client stopped reading
  // soon after its cap.
  EXPECT_LT(service_->WaitForEndlessClosed(ReportPath).Written, ReadAhead)
      << "the answer was read on after the cap";

  // The next batch goes out on the same client and is answered, not held behind the cut answer: its
  // limit never passes, as the test holds it.
  reporter.Step("after");
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(QueueEmpties());
  EXPECT_EQ(BatchOf(Uploads(2)[1]).Names, std::vector<std::string>{"after"});
  EXPECT_EQ(timers_->Sends(), (Delays{10s, 10s})) << "no failed attempt";
}

TEST_F(UploadTest, AnAnswerThatCannotBeDecompressedIsAFailedAttempt) {
  Reporter& reporter = MakeReporter();
  reporter.Warn("packed");
  service_->AnswerBomb(ReportPath, 200);
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(AwaitLogged("warn reports not sent (try 1): The answer's body can't be decompressed: gzip"));
  ASSERT_TRUE(AwaitSends(2));
  // The warning's 2-second send, then a 2-second back-off, because an answer whose body cannot be
  // decompressed is a failed attempt.
  EXPECT_EQ(timers_->Sends(), (Delays{2s, 2s}));
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"packed"});
}

TEST_F(UploadTest, OneUploadLoopAtATime) {
  Reporter& reporter = MakeReporter();
  HeldCookie cookie("a=b");
  reporter.CookieSource = cookie.Source();
  reporter.Step("first");
  ASSERT_TRUE(timers_->Fire());
  // The cookie is not opened, so the loop stops inside its first cookie call and keeps running.
  ASSERT_TRUE(PumpUntil([&] { return cookie.Calls() == 1; }));

  // The loop waits for its cookie; a send that comes due meanwhile finds it running and leaves.
  reporter.Step("second");
  // The second step schedules a second send; firing it finds the loop running, so no second cookie
  // call and no upload happen.
  ASSERT_EQ(timers_->Sends().size(), 2u);
  ASSERT_TRUE(timers_->Fire());
  reporter.WaitForWorker();
  // Still one cookie call, so the second fire started no loop of its own.
  EXPECT_EQ(cookie.Calls(), 1);
  EXPECT_TRUE(UploadsNow().empty());

  // The running loop sends both, one batch after the other.
  cookie.Open();
  const auto uploads = Uploads(2);
  ASSERT_TRUE(QueueEmpties());
  EXPECT_EQ(BatchOf(uploads[0]).Names, std::vector<std::string>{"first"});
  EXPECT_EQ(BatchOf(uploads[1]).Names, std::vector<std::string>{"second"});
  EXPECT_EQ(UploadsNow().size(), 2u);
}

TEST_F(UploadTest, EventsAddedWhileABatchIsOnTheWayAreNeverLost) {
  Reporter& reporter = MakeReporter();
  // 310 events: the oldest ten are pushed out before anything is sent.
  StepMany(reporter, "n", 0, 310);
  service_->HangNext(ReportPath);
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));

  // While the batch n10..n59 is held, 30 more push its first 30 events out of the queue.
  StepMany(reporter, "n", 310, 340);
  // The queue holds 300 events. The first 310 steps already dropped 10, and 30 more drop the held
  // batch's first 30, giving 40.
  EXPECT_EQ(Queued().Dropped(), 40);
  ASSERT_EQ(service_->Release(), 1);

  // After the release, n10..n59 goes first, then n60..n339 (280 events) as five batches of 50 and
  // one of 30: seven in all.
  const auto uploads = Uploads(7);
  ASSERT_TRUE(QueueEmpties());
  ASSERT_EQ(uploads.size(), 7u);
  std::vector<std::string> received;
  std::int64_t reportedDrops = 0;
  for (const auto& upload : uploads) {
    const Batch batch = BatchOf(upload);
    received.insert(received.end(), batch.Names.begin(), batch.Names.end());
    reportedDrops += batch.Dropped;
  }
  // Every event but the ten dropped before the first batch arrives exactly once, in order.
  EXPECT_EQ(received, Names("n", 10, 340));
  EXPECT_EQ(BatchOf(uploads[0]).Dropped, 10);
  // The 30 events pushed out while in flight were delivered with the held batch. Only the 10
  // dropped before sending are reported, and only by the first batch.
  EXPECT_EQ(reportedDrops, 10) << "the drops the first batch reported are not reported again";
  EXPECT_EQ(Queued().Dropped(), 0);
}

TEST_F(UploadTest, QueueFileSurvivesARestart) {
  {
    Reporter& first = MakeReporter();
    StepMany(first, "before quit ", 0, 3);
    DropReporter();
  }
  // New timers so the recorded sends come only from the reporter made after the restart.
  timers_ = std::make_shared<ManualTimers>();
  MakeReporter();
  // Events found in the queue file at start schedule a send 5 seconds out.
  EXPECT_EQ(timers_->Sends(), Delays{5s});
  ASSERT_TRUE(timers_->Fire());
  const auto uploads = Uploads(1);
  EXPECT_EQ(BatchOf(uploads[0]).Names, Names("before quit ", 0, 3));
  ASSERT_TRUE(QueueEmpties());
}

TEST_F(UploadTest, QueueFileThatCannotBeReadOrReplacedKeepsTheEventsInMemory) {
  // A folder where the queue file should be makes both the read at start and each save fail, while
  // the events stay in memory.
  fs::create_directories(QueueFile());
  Reporter& reporter = MakeReporter();
  EXPECT_TRUE(WasLogged("warn reports unreadable: Is a directory"));
  reporter.Warn("kept");
  EXPECT_TRUE(WasLogged("warn reports not saved: Is a directory"));
  ASSERT_TRUE(timers_->Fire());
  const auto uploads = Uploads(1);
  EXPECT_EQ(BatchOf(uploads[0]).Names, std::vector<std::string>{"kept"});
}

TEST_F(UploadTest, ReporterEndsWithAnUploadUnderWay) {
  Reporter& reporter = MakeReporter();
  reporter.Step("held");
  service_->HangNext(ReportPath);
  ASSERT_TRUE(timers_->Fire());
  ASSERT_TRUE(PumpUntil([&] { return service_->HeldCount() == 1; }));
  // Ending the reporter while its upload is held leaves the event queued and logs no failed
  // attempt.
  DropReporter();
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"held"}) << "unanswered events stay queued";
  for (const auto& line : Logged())
    EXPECT_EQ(line.find("warn reports not sent"), std::string::npos)
        << "ending is no failed attempt: " << line;
}

}  // namespace
}  // namespace Mossquill::Tests
