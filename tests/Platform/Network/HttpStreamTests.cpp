// Bodies read as they come (HttpClient::OpenAsync), against the local service's update pages.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QScopeGuard>

#include <QCoroTask>
#include "Platform/ManualLimits.h"
#include "Platform/Network/HttpClient.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Support.h"
#include "ServiceProcess.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// What a reader of a whole stream saw, as it goes.
struct Reading {
  // Opened and Done are raised only after AtOpen and AtEnd are filled, so a test that sees a flag
  // can read the matching snapshot.
  bool Opened = false;
  bool Done = false;
  // AtOpen is the response copied right after OpenAsync returned, before any body was read; AtEnd
  // is copied after the stream gave its empty end piece.
  HttpResponseMessage AtOpen;
  HttpResponseMessage AtEnd;
  // Each non-empty result of one ReadAsync call, in the order read.
  std::vector<std::string> Pieces;

  // Joins the pieces in order, so it equals the sent body only when nothing was lost, doubled or
  // reordered.
  std::string Body() const {
    std::string body;
    for (const auto& piece : Pieces) body += piece;
    return body;
  }
};

QCoro::Task<void> ReadAll(HttpClient& client, HttpRequestMessage request, std::size_t most,
                          std::shared_ptr<Reading> reading) {
  auto opening = client.OpenAsync(std::move(request));
  auto stream = co_await std::move(opening);
  reading->AtOpen = stream->Response();
  reading->Opened = true;
  for (;;) {
    auto next = stream->ReadAsync(most);
    auto piece = co_await std::move(next);
    // An empty piece ends the loop whether the body ended whole, by an error or by a limit; a
    // failed open also reads empty at once, which is why AtEnd can equal AtOpen.
    if (piece.empty()) break;
    reading->Pieces.push_back(std::move(piece));
  }
  reading->AtEnd = stream->Response();
  reading->Done = true;
}

// A stream opened and tasted: its first piece read, the rest left waiting in the stream.
struct Tasting {
  // Ready is raised only after both the open and the first read of up to 1000 bytes finished, so
  // the test may then act on Stream while the rest is still unread.
  bool Ready = false;
  // Held here so a test can drop it to end the stream early, or hand it to ReadRest.
  std::unique_ptr<HttpBodyStream> Stream;
  std::string First;
};

QCoro::Task<void> OpenAndTaste(HttpClient& client, HttpRequestMessage request, CancellationToken cancellation,
                               std::shared_ptr<Tasting> tasting) {
  auto opening = client.OpenAsync(std::move(request), cancellation);
  tasting->Stream = co_await std::move(opening);
  auto next = tasting->Stream->ReadAsync(1000);
  tasting->First = co_await std::move(next);
  tasting->Ready = true;
}

// Reads what is left of a stream; the reading is done when the stream ended.
QCoro::Task<void> ReadRest(HttpBodyStream& stream, std::shared_ptr<Reading> reading) {
  for (;;) {
    auto next = stream.ReadAsync(65536);
    auto piece = co_await std::move(next);
    if (piece.empty()) break;
    reading->Pieces.push_back(std::move(piece));
  }
  reading->AtEnd = stream.Response();
  reading->Done = true;
}

class HttpStreamTest : public ::testing::Test {
 protected:
  // One service process serves every test of the suite; tests keep apart by using their own paths.
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    service_->Start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  static HttpRequestMessage Get(std::string_view pathAndQuery) {
    HttpRequestMessage request;
    request.Method = "GET";
    request.Uri = service_->Url(pathAndQuery).toString().toStdString();
    return request;
  }

  // Reads while the test pumps the loop; the task ends with the reading.
  std::shared_ptr<Reading> Start(HttpClient& client, HttpRequestMessage request, std::size_t most) {
    auto reading = std::make_shared<Reading>();
    // The task stays in tasks_ with the fixture, and the shared Reading lets the test watch it
    // while pumping.
    tasks_.push_back(ReadAll(client, std::move(request), most, reading));
    return reading;
  }

  static ServiceProcess* service_;
  std::vector<QCoro::Task<void>> tasks_;
};

ServiceProcess* HttpStreamTest::service_ = nullptr;

std::string Pattern(std::size_t size) {
  std::string body(size, '\0');
  // i*7 walks all 26 letters and i/251 shifts by one more every 251 bytes, so the text does not
  // simply repeat every 26: i=0 gives 'a', i=1 gives 'h', i=251 gives (1757+1)%26=16, 'q'.
  for (std::size_t i = 0; i < size; ++i) body[i] = char('a' + (i * 7 + i / 251) % 26);
  return body;
}

TEST_F(HttpStreamTest, TheBodyComesWholeInPiecesNoLargerThanAsked) {
  // 700 KiB, 716,800 bytes, is put on the service first so the GETs below read it back.
  const auto body = Pattern(700 * 1024);
  service_->Send("PUT", "/updates/whole.zip", body);
  HttpClient client;
  // The same client reads the body twice, in 64 KiB steps and then in 1000-byte steps, the latter
  // needing at least 717 pieces.
  for (const std::size_t most : {std::size_t(65536), std::size_t(1000)}) {
    SCOPED_TRACE(most);
    const auto reading = Start(client, Get("/updates/whole.zip"), most);
    ASSERT_TRUE(PumpUntil([&] { return reading->Done; }, 60s));
    EXPECT_EQ(reading->AtOpen.StatusCode, 200);
    EXPECT_EQ(reading->AtOpen.ContentType, "application/zip");
    // At open no body bytes are counted yet; at the end BodyBytes must equal the whole body.
    EXPECT_EQ(reading->AtOpen.BodyBytes, 0u);
    EXPECT_EQ(reading->Body(), body);
    for (const auto& piece : reading->Pieces) EXPECT_LE(piece.size(), most);
    EXPECT_EQ(reading->AtEnd.StatusCode, 200);
    EXPECT_EQ(reading->AtEnd.BodyBytes, body.size());
    EXPECT_EQ(reading->AtEnd.Error, "");
    EXPECT_FALSE(reading->AtEnd.TimedOut);
  }
}

TEST_F(HttpStreamTest, AnErrorStatusKeepsItsBodyAndNoAnswerIsAResult) {
  HttpClient client;
  // A 404 is still read as a stream, and its body with not_found comes through the pieces.
  const auto missing = Start(client, Get("/updates/none.zip"), 65536);
  ASSERT_TRUE(PumpUntil([&] { return missing->Done; }));
  EXPECT_EQ(missing->AtOpen.StatusCode, 404);
  EXPECT_NE(missing->Body().find("not_found"), std::string::npos);

  HttpRequestMessage refused = Get("/updates/none.zip");
  // Only the address changes, to port 1 on loopback, where the test expects no listener.
  refused.Uri = "http://127.0.0.1:1/updates/none.zip";
  const auto nobody = Start(client, refused, 65536);
  ASSERT_TRUE(PumpUntil([&] { return nobody->Done; }));
  // A failed open gives status 0 and an error text rather than throwing, and the reading still
  // ends.
  EXPECT_EQ(nobody->AtOpen.StatusCode, 0);
  EXPECT_FALSE(nobody->AtOpen.Error.empty());
  EXPECT_TRUE(nobody->Pieces.empty());
  EXPECT_EQ(nobody->AtEnd, nobody->AtOpen);
}

// Every movement starts the inactivity limit afresh; a body that stops moving ends when it runs out.
TEST_F(HttpStreamTest, TheInactivityLimitEndsOnlyABodyThatStoppedMoving) {
  const auto body = Pattern(4000);
  service_->Send("PUT", "/updates/stall.zip", body);
  // The client's limits come from ManualLimits, listed in Started and expired by the test, so no
  // real 600 s passes.
  ManualLimits limits;
  HttpClient client(limits.Timers());
  auto request = Get("/updates/stall.zip?stallAfter=1000");
  request.Inactivity = 600s;
  const auto reading = Start(client, request, 65536);
  ASSERT_TRUE(PumpUntil([&] { return reading->Body().size() == 1000; }));
  // More than one limit means the client restarted it when data moved; all but the last must carry
  // 600 s and be stopped, the last still running.
  ASSERT_GE(limits.Started.size(), 2u) << "the limit was not started afresh when the answer moved";
  for (std::size_t i = 0; i + 1 < limits.Started.size(); ++i) {
    EXPECT_EQ(limits.Started[i]->Delay, 600s);
    EXPECT_TRUE(limits.Started[i]->Stopped) << i;
  }
  EXPECT_FALSE(limits.Started.back()->Stopped);
  EXPECT_FALSE(reading->Done);

  // Expiring the running limit ends the stalled stream with TimedOut and an error, while the 200
  // status and the 1000 bytes read stay.
  limits.Started.back()->Expire();
  ASSERT_TRUE(PumpUntil([&] { return reading->Done; }));
  EXPECT_TRUE(reading->AtEnd.TimedOut);
  EXPECT_FALSE(reading->AtEnd.Error.empty());
  EXPECT_EQ(reading->AtEnd.StatusCode, 200);
  EXPECT_EQ(reading->AtEnd.BodyBytes, 1000u);

  // A body that keeps coming in pieces ends whole, its last limit stopped.
  const auto slow = Start(client, Get("/updates/stall.zip?pieces=4&gapMs=50"), 65536);
  ASSERT_TRUE(PumpUntil([&] { return slow->Done; }));
  EXPECT_EQ(slow->Body(), body);
  EXPECT_FALSE(slow->AtEnd.TimedOut);
}

TEST_F(HttpStreamTest, CancelEndsAStreamThatWaits) {
  service_->Send("PUT", "/updates/cancel.zip", Pattern(3000));
  HttpClient client;
  const auto reading = Start(client, Get("/updates/cancel.zip?stallAfter=10"), 65536);
  // Waits until the 10 bytes came and the service stalled, so Cancel hits a stream blocked in a
  // read.
  ASSERT_TRUE(PumpUntil([&] { return reading->Body().size() == 10; }));
  client.Cancel();
  ASSERT_TRUE(PumpUntil([&] { return reading->Done; }));
  EXPECT_EQ(reading->AtEnd.Error, "Operation canceled");
}

// However a stream ends before its body does, its connection closes: the service stops writing within a
// few buffers of what the reader took, and the next request goes out at once rather than behind it.
TEST_F(HttpStreamTest, AStreamEndedEarlyClosesItsConnection) {
  constexpr std::string_view Path = "/api/probe";
  // Far above the stream's buffer and the system's socket buffers, far below a body read on to its end.
  constexpr std::uint64_t ReadAhead = 64 * 1024 * 1024;
  enum class Ending { LetGo, Token, Cancel, Limit };
  struct Case {
    const char* Name;
    Ending How;
  };
  const Case cases[] = {
      {"the reader lets it go", Ending::LetGo},
      {"its token", Ending::Token},
      {"the client's Cancel", Ending::Cancel},
      {"its time limit", Ending::Limit},
  };
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name);
    service_->Clear();
    // The stream's limit is the test's to end; the next request's runs on the thread's timer.
    ManualLimits limits;
    // held starts true and std::exchange returns it while setting it false, so only the first
    // timer the client asks for, the stream's, goes to ManualLimits; each later one runs on
    // HttpClient::ThreadTimer.
    HttpClient client(
        [&limits, held = true](std::chrono::milliseconds delay, std::function<void()> expire) mutable {
          if (std::exchange(held, false)) return limits.Timers()(delay, std::move(expire));
          return HttpClient::ThreadTimer(delay, std::move(expire));
        });
    // This path answers 200 with a body without end, so only the client ending the stream can stop
    // the service's writing.
    service_->AnswerEndlessly(Path, 200);
    HttpRequestMessage request;
    request.Uri = service_->Url(Path).toString().toStdString();
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = "{}";
    request.Limit = ServiceProcess::DefaultLimit;
    CancellationSource source;
    auto tasting = std::make_shared<Tasting>();
    // The stream goes before its client, however the case ends.
    const auto release = qScopeGuard([&] { tasting->Stream.reset(); });
    tasks_.push_back(OpenAndTaste(client, request, source.Token(), tasting));
    ASSERT_TRUE(PumpUntil([&] { return tasting->Ready; }));
    EXPECT_EQ(tasting->First.size(), 1000u);

    auto rest = std::make_shared<Reading>();
    switch (how) {
      case Ending::LetGo:
        tasting->Stream.reset();
        break;
      case Ending::Token:
        source.Cancel();
        break;
      case Ending::Cancel:
        client.Cancel();
        break;
      case Ending::Limit:
        // Exactly one limit, the stream's, must have reached ManualLimits before it is expired.
        ASSERT_EQ(limits.Started.size(), 1u);
        limits.Started[0]->Expire();
        break;
    }
    // Only LetGo drops the stream; the other three must end the pending read with an error,
    // Canceled set only for the token and TimedOut only for the limit.
    if (tasting->Stream) {
      tasks_.push_back(ReadRest(*tasting->Stream, rest));
      ASSERT_TRUE(PumpUntil([&] { return rest->Done; }));
      EXPECT_EQ(rest->AtEnd.Canceled, how == Ending::Token);
      EXPECT_EQ(rest->AtEnd.TimedOut, how == Ending::Limit);
      EXPECT_FALSE(rest->AtEnd.Error.empty());
      // Below ReadAhead shows the stream stopped soon after it was ended rather than draining the
      // endless answer.
      EXPECT_LT(rest->AtEnd.BodyBytes, ReadAhead);
    }

    const auto answer = service_->WaitForEndlessClosed(Path);
    EXPECT_LT(answer.Written, ReadAhead) << "the body was read on after the stream ended";

    // One 201 answer follows on the same path; the same client must get it within 60 s without
    // timing out.
    service_->AnswerNext(Path, 201);
    const auto reading = Start(client, request, 65536);
    ASSERT_TRUE(PumpUntil([&] { return reading->Done; }, 60s)) << "the next request did not end";
    EXPECT_EQ(reading->AtEnd.StatusCode, 201) << reading->AtEnd.ToString();
    EXPECT_FALSE(reading->AtEnd.TimedOut) << "the next request waited behind the ended stream";
  }
}

}  // namespace
}  // namespace Mossquill::Tests
