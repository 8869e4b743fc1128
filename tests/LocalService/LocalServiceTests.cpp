/*
 * Tests of the local service, which ServiceProcess runs as a separate process and reaches over
 * HTTP on 127.0.0.1. The fixture starts a fresh service before each test, and Upload posts a
 * report batch to it. Through control calls such as AnswerNext, HangNext, Release, Clear,
 * AnswerEndlessly and AnswerBomb, a test plans how the service answers a path, then checks the
 * answers and the requests the service recorded. Plans, held requests and records belong to the
 * one service they were made on, so tests that start their own services check them apart.
 */
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exchange.h"
#include "Service.h"
#include "ServiceProcess.h"

using namespace Mossquill;
using Core::Service;

namespace {

// The service's report path; the recorded upload below shows it as "/api/windows/report".
constexpr std::string_view Report = Service::ReportPath;
// A small valid batch with app details, install, dropped count and one event; its exact bytes are
// compared with what the service recorded, and its size with the recorded Content-Length.
constexpr std::string_view Batch =
    R"({"app":{"version":"1.0","build":"28","os":"Linux"},"install":"i-1","dropped":0,"events":[{"name":"launched"}]})";

class LocalServiceTest : public testing::Test {
 protected:
  void SetUp() override { service.Start(); }

  // Posts the batch, or any given body, as JSON to the report path; callers look at the status or
  // at what was recorded.
  HttpAnswer Upload(std::string_view body = Batch) {
    return service.Send("POST", Report, body, {{"Content-Type", "application/json"}});
  }

  ServiceProcess service;
};

// Each page must answer 200 as UTF-8 HTML with a title naming Mossquill, the stylesheet must carry
// the app's inset variable, and the root must redirect to the inbox.
TEST_F(LocalServiceTest, ServesTheMailPages) {
  for (const auto page : {Service::StartPage, Service::ComposePage, Service::NotificationSettingsPage}) {
    const auto answer = service.Send("GET", page);
    EXPECT_EQ(answer.Status, 200) << page;
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8") << page;
    const auto start = answer.Body.find("<title>");
    const auto end = answer.Body.find("</title>");
    ASSERT_NE(start, std::string::npos) << page;
    ASSERT_NE(end, std::string::npos) << page;
    // Only the text from "<title>" up to "</title>" is searched, so the name appearing elsewhere
    // in the body does not pass.
    EXPECT_NE(answer.Body.substr(start, end - start).find("Mossquill"), std::string::npos) << page;
  }
  const auto css = service.Send("GET", "/static/mail.css");
  EXPECT_EQ(css.Status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(css.Body.find("--app-top-inset"), std::string::npos);

  const auto root = service.Send("GET", "/");
  EXPECT_EQ(root.Status, 302);
  EXPECT_EQ(root.Header("Location"), "/inbox");
}

// Every value the service reads from a query or a form is decoded as a browser encodes it.
TEST(FormFieldTest, DecodesAsABrowserEncodes) {
  struct Case {
    const char* Encoded;
    const char* Name;
    std::optional<std::string> Value;
  };
  // Plus signs become spaces, percent escapes are decoded in names and values, and multi-byte
  // UTF-8 escapes form one character. A bare name or "name=" gives an empty value, and a repeated
  // name gives its first value. The name must match whole, so "subjects" and "xsubject" give
  // nothing.
  const Case cases[] = {
      {"subject=Tea+for+two", "subject", "Tea for two"},
      {"subject=a%2Bb%26c%3Dd", "subject", "a+b&c=d"},
      {"subject=caf%C3%A9%20au+lait", "subject", "caf\u00e9 au lait"},
      {"a=1&subject=&b=2", "subject", ""},
      {"subject", "subject", ""},
      {"subject=first&subject=second", "subject", "first"},
      {"the+name=x", "the name", "x"},
      {"sub%6Aect=x", "subject", "x"},
      {"subjects=x&xsubject=y", "subject", std::nullopt},
      {"", "subject", std::nullopt},
  };
  // FormField returns no value when the name is absent, which differs from an empty value.
  for (const auto& c : cases) EXPECT_EQ(FormField(c.Encoded, c.Name), c.Value) << c.Encoded;
}

// A name given in the sign-in's address is the account's, as the query spells it.
TEST_F(LocalServiceTest, ReadsAPlusInAQueryAsASpace) {
  // The sign-in's session stays in this client's cookies, so its next request is signed in.
  EXPECT_EQ(service.Send("GET", "/signin?user=Ada+Moss").Status, 302);
  // Sent with no cookie of its own, it is signed in only because the client kept the sign-in's
  // session cookie.
  const auto inbox = service.Send("GET", "/inbox");
  EXPECT_NE(inbox.Body.find("<span id=\"account-user\">Ada Moss</span>"), std::string::npos) << inbox.Body;
}

TEST_F(LocalServiceTest, AnswersUnknownAddressesWithErrors) {
  struct Case {
    std::string Method, Path;
    int Status;
    std::string Code;
  };
  // Escaped "../" and hidden names under /static, and a trailing slash on /inbox, give 404; a
  // known path with the wrong method gives 405.
  const Case cases[] = {
      {"GET", "/nothing/here", 404, "not_found"},
      {"GET", "/inbox/", 404, "not_found"},
      {"GET", "/static/missing.css", 404, "not_found"},
      {"GET", "/static/..%2Fwww%2Finbox.html", 404, "not_found"},
      {"GET", "/static/.hidden", 404, "not_found"},
      {"POST", "/inbox", 405, "method_not_allowed"},
      {"GET", "/api/windows/report", 405, "method_not_allowed"},
      {"DELETE", "/_test/requests", 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    const auto answer = service.Send(c.Method, c.Path);
    EXPECT_EQ(answer.Status, c.Status) << c.Method << " " << c.Path;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << c.Path;
    EXPECT_NE(answer.Body.find("\"error\":\"" + c.Code + "\""), std::string::npos) << answer.Body;
    EXPECT_NE(answer.Body.find("\"message\":"), std::string::npos) << answer.Body;
  }
}

TEST_F(LocalServiceTest, RecordsAReportUploadAsItArrived) {
  // A GET made before the upload, so the order of recording can be checked below.
  ASSERT_EQ(service.Send("GET", "/inbox?tab=open").Status, 200);
  const auto answer = service.Send("POST", Report, Batch,
                                   {{"Content-Type", "application/json"},
                                    {"Origin", "http://127.0.0.1"},
                                    {"User-Agent", Service::UserAgent("1.0")},
                                    {"Cookie", "a=1; app_session_token=s3cret"}});
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, R"({"accepted":1})");

  // Waits until at least one request on the report path has been recorded, then returns those
  // recorded.
  const auto uploads = service.WaitForRequests(Report, 1);
  ASSERT_EQ(uploads.size(), 1u);
  const auto& upload = uploads.front();
  EXPECT_EQ(upload.Method, "POST");
  EXPECT_EQ(upload.Path, "/api/windows/report");
  EXPECT_EQ(upload.Query, "");
  EXPECT_EQ(upload.Body, Batch);
  EXPECT_EQ(upload.Header("content-type"), "application/json");
  EXPECT_EQ(upload.Header("Origin"), "http://127.0.0.1");
  EXPECT_EQ(upload.Header("User-Agent"), "MossquillWindows/1.0");
  EXPECT_EQ(upload.Header("Cookie"), "a=1; app_session_token=s3cret");
  EXPECT_EQ(upload.Header("Content-Length"), std::to_string(Batch.size()));
  // The recorded Cookie header keeps the session token, yet the request's text form leaves the
  // token's value out.
  EXPECT_EQ(upload.ToString().find("s3cret"), std::string::npos);

  // Everything but the control calls is recorded, in order of arrival.
  const auto all = service.Requests();
  // Two: the inbox GET and the upload; the control call behind WaitForRequests is not among them.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Method, "GET");
  EXPECT_EQ(all[0].Path, "/inbox");
  EXPECT_EQ(all[0].Query, "tab=open");
  EXPECT_EQ(all[1], upload);
}

TEST_F(LocalServiceTest, RefusesBatchesItCannotTake) {
  struct Case {
    std::string Body;
    int Status;
  };
  const Case cases[] = {
      {std::string(Batch), 200},
      {R"({"events":[]})", 200},
      {"", 400},
      {"not json", 400},
      {"[]", 400},
      {R"({"events":{}})", 400},
      {R"({"dropped":0})", 400},
      // The service takes at most 4 MiB.
      {R"({"events":[)" + std::string(4 * 1024 * 1024, ' ') + "]}", 413},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Upload(c.Body).Status, c.Status) << c.Body.substr(0, 40);
  }
  // Refused bodies are still recorded: eight cases give eight recorded requests.
  EXPECT_EQ(service.Requests(Report).size(), std::size(cases));
}

TEST_F(LocalServiceTest, GivesPlannedAnswersInOrderThenItsOwn) {
  // Plans queue per path and are used in order: two 413s, then a 302 with its Location, then a 500
  // with its body; after that the service answers with its own 200.
  service.AnswerNext(Report, 413, 2);
  service.AnswerNext(Report, 302, 1, "", "/elsewhere");
  service.AnswerNext(Report, 500, 1, R"({"error":"down","message":"Down for now."})");

  // A plan belongs to its path only.
  EXPECT_EQ(service.Send("GET", "/inbox").Status, 200);

  EXPECT_EQ(Upload().Status, 413);
  EXPECT_EQ(Upload().Status, 413);
  const auto redirect = Upload();
  EXPECT_EQ(redirect.Status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/elsewhere");
  const auto failure = Upload();
  EXPECT_EQ(failure.Status, 500);
  EXPECT_EQ(failure.Header("Content-Type"), "application/json");
  EXPECT_EQ(failure.Body, R"({"error":"down","message":"Down for now."})");
  EXPECT_EQ(Upload().Status, 200);
  // All five uploads are recorded, planned answers included.
  EXPECT_EQ(service.Requests(Report).size(), 5u);
}

TEST_F(LocalServiceTest, PlannedStatusesReachTheClientAsGiven) {
  // From 200 up to 599; a planned 3xx given no location is sent with Location "/inbox".
  for (const int status : {200, 201, 204, 299, 301, 303, 307, 308, 400, 401, 404, 413, 429, 500, 503, 599}) {
    service.AnswerNext(Report, status);
    const auto answer = Upload();
    EXPECT_EQ(answer.Status, status);
    if (status >= 300 && status <= 399) {
      EXPECT_EQ(answer.Header("Location"), "/inbox") << status;
    }
  }
  // Planned answers can stand in for any path, served or not.
  service.AnswerNext("/api/me/windows-device/7/live", 404, 1, R"({"error":"gone","message":"Gone."})");
  EXPECT_EQ(service.Send("GET", "/api/me/windows-device/7/live").Status, 404);
}

TEST_F(LocalServiceTest, HoldsARequestUntilReleased) {
  // The next report request is held open until it is released.
  service.HangNext(Report);
  auto pending = service.Begin("POST", Report, Batch, {{"Content-Type", "application/json"}});
  // Waiting for the request to arrive first makes the held count reliable.
  service.WaitForRequests(Report, 1);
  EXPECT_EQ(service.HeldCount(), 1);
  // The service answered later requests while this one stayed open.
  EXPECT_EQ(service.Send("GET", "/inbox").Status, 200);
  EXPECT_FALSE(pending->IsFinished());

  // Release with no arguments frees every held request, returns how many, and each then gets the
  // service's usual answer.
  EXPECT_EQ(service.Release(), 1);
  const auto answer = pending->Wait(ServiceProcess::DefaultLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, R"({"accepted":1})");
  EXPECT_EQ(service.HeldCount(), 0);
  // Nothing is left held, so a second release frees none.
  EXPECT_EQ(service.Release(), 0);
}

TEST_F(LocalServiceTest, ReleasesHeldRequestsOfOnePathWithAStatus) {
  service.HangNext(Report, 2);
  service.HangNext(Service::StartPage);
  auto first = service.Begin("POST", Report, Batch);
  auto second = service.Begin("POST", Report, Batch);
  auto page = service.Begin("GET", Service::StartPage);
  // With no path, waits for three requests on any path.
  service.WaitForRequests(std::nullopt, 3);
  EXPECT_EQ(service.HeldCount(), 3);

  // Releasing by path frees only that path's requests and answers them with the given status.
  EXPECT_EQ(service.Release(Report, 503), 2);
  for (auto* pending : {first.get(), second.get()}) {
    const auto answer = pending->Wait(ServiceProcess::DefaultLimit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 503);
  }
  EXPECT_FALSE(page->IsFinished());
  // Released with no status, the page gets its usual 200.
  EXPECT_EQ(service.Release(Service::StartPage), 1);
  const auto answer = page->Wait(ServiceProcess::DefaultLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
}

TEST_F(LocalServiceTest, ClearForgetsRequestsAndPlansAndEndsHeldRequests) {
  service.HangNext(Report);
  // Three planned 500s that Clear must drop, or the upload after it would fail.
  service.AnswerNext(Report, 500, 3);
  auto pending = service.Begin("POST", Report, Batch);
  service.WaitForRequests(Report, 1);

  // Clear ends held requests with 503, forgets every recorded request and every plan.
  service.Clear();
  const auto dropped = pending->Wait(ServiceProcess::DefaultLimit);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->Status, 503);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(service.HeldCount(), 0);

  EXPECT_EQ(Upload().Status, 200);
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST_F(LocalServiceTest, WaitingEndsAtItsLimit) {
  // With a zero limit the wait throws when too few requests are recorded and returns at once when
  // enough are.
  EXPECT_THROW(service.WaitForRequests(Report, 1, std::chrono::milliseconds(0)), std::runtime_error);
  ASSERT_EQ(Upload().Status, 200);
  EXPECT_EQ(service.WaitForRequests(Report, 1, std::chrono::milliseconds(0)).size(), 1u);
  EXPECT_THROW(service.WaitForRequests(Report, 2, std::chrono::milliseconds(0)), std::runtime_error);
}

TEST_F(LocalServiceTest, LogsWhatAnEndlessAnswerWroteAndWhetherItsClientLeft) {
  // Every GET of /x gets a 202 whose body never ends; the service logs how much it wrote and
  // whether the client left.
  service.AnswerEndlessly("/x", 202);
  // A client of the test's own, which reads exactly what it is told to.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, quint16(service.Port()));
  ASSERT_TRUE(client.waitForConnected(20'000));
  client.write("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // 256 KiB, 262144 bytes; reading stops once that much came or when no data arrives for 20
  // seconds.
  constexpr qint64 Some = 256 * 1024;
  qint64 read = 0;
  while (read < Some && client.waitForReadyRead(20'000)) read += client.readAll().size();
  ASSERT_GE(read, Some);
  const auto reading = service.EndlessAnswers();
  ASSERT_EQ(reading.size(), 1u);
  EXPECT_EQ(reading[0].Path, "/x");
  EXPECT_GE(reading[0].Written, std::uint64_t(Some) / 2)
      << "the head and a few chunks may still be on the way";
  EXPECT_FALSE(reading[0].Closed);

  // Aborting drops the connection so the service can see the client leave; Written can only grow
  // meanwhile.
  client.abort();
  const auto left = service.WaitForEndlessClosed("/x");
  EXPECT_TRUE(left.Closed);
  EXPECT_GE(left.Written, reading[0].Written);
  service.Clear();
  EXPECT_TRUE(service.EndlessAnswers().empty());
  // Clear forgot the endless answer, so waiting for it to close throws at once.
  EXPECT_THROW(service.WaitForEndlessClosed("/x", std::chrono::milliseconds(0)), std::runtime_error);
}

TEST_F(LocalServiceTest, AnswersAGzipBombAsPlanned) {
  // Serves /x with status 203 as a gzip body under 1 MiB that inflates to exactly 200 MiB of zero
  // bytes.
  service.AnswerBomb("/x", 203);
  // A client that asks for gzip itself gets the body as sent.
  const auto answer = service.Send("GET", "/x", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(answer.Status, 203);
  EXPECT_EQ(answer.Header("Content-Encoding"), "gzip");
  EXPECT_LT(answer.Body.size(), 1024u * 1024u);

  z_stream stream{};
  // Window bits 15 plus 16 tell zlib to read a gzip header and trailer rather than a zlib wrapper.
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(answer.Body.data()));
  stream.avail_in = uInt(answer.Body.size());
  std::uint64_t inflated = 0;
  bool zeros = true;
  int result = Z_OK;
  // One 1 MiB buffer is reused; each round counts the bytes inflate produced and checks that they
  // are all zero.
  std::string buffer(1024 * 1024, '\0');
  // The loop ends at Z_STREAM_END or at any error, which the check after it tells apart.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = uInt(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    const auto produced = buffer.size() - stream.avail_out;
    // find_first_not_of gives npos when the buffer is all zero; any nonzero byte within the
    // produced part clears the flag.
    zeros = zeros && buffer.find_first_not_of('\0') >= produced;
    inflated += produced;
  }
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(inflated, 200u * 1024u * 1024u);
  EXPECT_TRUE(zeros);
}

TEST_F(LocalServiceTest, ControlRefusesWhatItCannotDo) {
  // Each body must be refused with 400 bad_request: not an object, a missing or relative path, no
  // answer, statuses 99 and 600, a non-integer answer, a zero or string count, non-boolean endless
  // or bomb flags, hang combined with either flag, or both flags together.
  const char* bodies[] = {
      "not json",
      "[]",
      R"({"answer":413})",
      R"({"path":"report","answer":413})",
      R"({"path":"/x"})",
      R"({"path":"/x","answer":99})",
      R"({"path":"/x","answer":600})",
      R"({"path":"/x","answer":"later"})",
      R"({"path":"/x","answer":"413"})",
      R"({"path":"/x","answer":413.5})",
      R"({"path":"/x","answer":413,"times":0})",
      R"({"path":"/x","answer":413,"times":"2"})",
      R"({"path":"/x","answer":200,"endless":"yes"})",
      R"({"path":"/x","answer":"hang","endless":true})",
      R"({"path":"/x","answer":200,"bomb":1})",
      R"({"path":"/x","answer":"hang","bomb":true})",
      R"({"path":"/x","answer":200,"endless":true,"bomb":true})",
  };
  for (const auto* body : bodies) {
    const auto answer = service.Send("POST", "/_test/answer", body);
    EXPECT_EQ(answer.Status, 400) << body;
    EXPECT_NE(answer.Body.find("\"error\":\"bad_request\""), std::string::npos) << body;
  }
  EXPECT_EQ(service.Send("POST", "/_test/release", R"({"answer":"soon"})").Status, 400);
  EXPECT_EQ(service.Send("POST", "/_test/wait", R"({"count":-1})").Status, 400);
  // Nothing was planned by the refused calls.
  EXPECT_EQ(service.Send("GET", "/x").Status, 404);
}

TEST(LocalServiceProcessTest, ListensOnTheGivenPort) {
  QTcpServer probe;
  // Listening on port 0 takes a free port from the system; closing the probe leaves that port for
  // the service.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const auto port = probe.serverPort();
  probe.close();

  ServiceProcess service;
  service.Start({"--port", QString::number(port)});
  EXPECT_EQ(service.Port(), port);
  EXPECT_EQ(service.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(service.Send("GET", "/inbox").Status, 200);
  service.Stop();
  EXPECT_FALSE(service.IsRunning());
}

TEST(LocalServiceProcessTest, FailsToStartOnABusyPort) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  ServiceProcess service;
  // A port another socket holds makes Start throw and leaves the service stopped; 70000 is above
  // the largest TCP port, 65535, and throws too.
  EXPECT_THROW(service.Start({"--port", QString::number(holder.serverPort())}), std::runtime_error);
  EXPECT_FALSE(service.IsRunning());
  EXPECT_THROW(service.Start({"--port", "70000"}), std::runtime_error);
}

TEST(LocalServiceProcessTest, TwoServicesRunSideBySide) {
  ServiceProcess one;
  ServiceProcess two;
  one.Start();
  two.Start();
  // Started without a port, each service gets its own, and each records only its own requests.
  EXPECT_NE(one.Port(), two.Port());
  ASSERT_EQ(one.Send("POST", Report, Batch).Status, 200);
  EXPECT_EQ(one.Requests(Report).size(), 1u);
  EXPECT_TRUE(two.Requests(Report).empty());
}

}  // namespace
