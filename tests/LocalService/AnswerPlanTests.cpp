#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AnswerPlan.h"
#include "ServiceProcess.h"

namespace Mossquill {
namespace {

TEST(AnswerPlanTest, HoldsOneCopyOfAnAnswerHoweverOftenItIsPlanned) {
  AnswerPlan plan;
  PlannedAnswer large;
  large.Body = std::string(64 * 1024, 'b');
  PlannedAnswer after;
  after.Status = 503;
  constexpr int Times = 1000;
  plan.Add("/large", large, Times);
  plan.Add("/large", after, 1);

  const auto first = plan.Take("/large");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, large);
  for (int i = 1; i < Times; ++i) {
    const auto next = plan.Take("/large");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->Body.data(), first->Body.data()) << "repeat " << i << " has a body of its own";
  }
  // Each planned use is still given once, in order, and then the path's own answers resume.
  const auto last = plan.Take("/large");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, after);
  EXPECT_FALSE(plan.Take("/large"));
}

// What a client of the test's own read of a chunked answer: the chunks as they were cut, and whether the
// body ended.
struct ChunkedRead {
  std::string Head;
  std::vector<std::string> Chunks;
  bool Ended = false;
};

ChunkedRead ParseChunked(const std::string& raw) {
  ChunkedRead read;
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return read;
  read.Head = raw.substr(0, headEnd);
  std::size_t at = headEnd + 4;
  while (true) {
    const auto line = raw.find("\r\n", at);
    if (line == std::string::npos) break;
    const std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
    if (size == 0) {
      read.Ended = true;
      break;
    }
    if (raw.size() < line + 2 + size + 2) break;
    read.Chunks.push_back(raw.substr(line + 2, size));
    at = line + 2 + size + 2;
  }
  return read;
}

// Reads from a fresh connection until `enough` holds of what came, or nothing more comes for `quiet`.
ChunkedRead ReadAnswer(ServiceProcess& service, std::string_view path, std::chrono::milliseconds quiet,
                       const std::function<bool(const ChunkedRead&)>& enough) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, quint16(service.Port()));
  if (!client.waitForConnected(20'000)) return {};
  client.write(("GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").c_str());
  std::string raw;
  while (!enough(ParseChunked(raw)) && client.waitForReadyRead(int(quiet.count())))
    raw += client.readAll().toStdString();
  EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState) << "the service kept the connection";
  return ParseChunked(raw);
}

// A slow link: the body comes chunked, with no length, a piece at a time; one that stalls sends the pieces
// up to its stall and then nothing, the connection held open.
TEST(AnswerPlanServiceTest, GivesABodyInPiecesAndStallsWherePlanned) {
  ServiceProcess service;
  service.Start();
  const std::string body = "<p>one</p><p>two</p><p>six</p>";
  const auto ended = [](const ChunkedRead& read) { return read.Ended; };
  const auto seconds = std::chrono::seconds(20);

  service.AnswerInPieces("/slow", "text/html", body, 4, std::chrono::milliseconds(30));
  const auto whole = ReadAnswer(service, "/slow", seconds, ended);
  EXPECT_NE(whole.Head.find("HTTP/1.1 200"), std::string::npos) << whole.Head;
  EXPECT_NE(whole.Head.find("Transfer-Encoding: chunked"), std::string::npos) << whole.Head;
  EXPECT_EQ(whole.Head.find("Content-Length"), std::string::npos) << whole.Head;
  EXPECT_EQ(whole.Chunks, (std::vector<std::string>{"<p>one</", "p><p>two", "</p><p>", "six</p>"}));
  EXPECT_TRUE(whole.Ended);

  // Had the stall not held the rest back, it would have come long before the read gives up.
  service.AnswerInPieces("/slow", "text/html", body, 4, std::chrono::milliseconds(10), 2);
  const auto stalled = ReadAnswer(service, "/slow", std::chrono::seconds(1), ended);
  EXPECT_EQ(stalled.Chunks, (std::vector<std::string>{"<p>one</", "p><p>two"}));
  EXPECT_FALSE(stalled.Ended);

  service.AnswerInPieces("/slow", "text/html", body, 4, std::chrono::milliseconds(10), 0);
  const auto headOnly = ReadAnswer(service, "/slow", std::chrono::seconds(1), ended);
  EXPECT_NE(headOnly.Head.find("HTTP/1.1 200"), std::string::npos) << headOnly.Head;
  EXPECT_TRUE(headOnly.Chunks.empty());
  EXPECT_FALSE(headOnly.Ended);

  for (const char* refused :
       {R"({"path":"/x","answer":200,"pieces":0})", R"({"path":"/x","answer":200,"pieces":2,"stallAfter":3})",
        R"({"path":"/x","answer":200,"gapMs":-1})", R"({"path":"/x","answer":"hang","pieces":2})",
        R"({"path":"/x","answer":200,"endless":true,"stallAfter":0})"}) {
    EXPECT_EQ(service.Send("POST", "/_test/answer", refused).Status, 400) << refused;
  }
}

}  // namespace
}  // namespace Mossquill
