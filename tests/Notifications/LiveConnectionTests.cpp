/*
 * Drives a LiveConnection against the local service's real-time endpoint through LiveFixture,
 * whose UI queue runs on a manual clock while the sockets stay real. Each test starts the
 * connection and then steers it: it sends control requests to the endpoint (push, send, close,
 * settings), or has the service answer or hold the ticket and catch-up requests. It then moves
 * time with Advance and checks the recorded states, notices, catch-up lists, gone flags, report
 * events, log lines and the last-heard stamp in settings. Table-driven tests call SetUp and
 * TearDown themselves for each case and clear the recorded vectors afterwards, because the fixture
 * only appends to them.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "Base64.h"
#include "LiveFixture.h"
#include "Notifications/Api.h"
#include "Retry.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;
using Core::DateTimeOffset;
using std::chrono::milliseconds;

using LiveConnectionTest = LiveFixture;

// The "since" of a recorded catch-up request.
DateTimeOffset SinceOf(const RecordedRequest& request) {
  // The recorded query is still percent-encoded; FullyDecoded turns the escaped stamp back into
  // the text that DateTimeOffset::Parse reads.
  const QUrlQuery query(QString::fromStdString(request.Query));
  return DateTimeOffset::Parse(query.queryItemValue("since", QUrl::FullyDecoded).toStdString());
}

TEST_F(LiveConnectionTest, SubscribesWithTheTicketAndHandsOverPushedNotices) {
  Start();
  ASSERT_TRUE(WaitUntilLive());
  // Exactly two transitions: a Waiting or a second Connecting here would mean the first attempt
  // did not hold.
  EXPECT_EQ(states_, (std::vector<LiveState>{LiveState::Connecting, LiveState::Live}));
  EXPECT_NE(NewLog().find("info live: listening"), std::string::npos);

  // The opening offers the protocol and the ticket's authorization, then sends the two messages.
  const auto connections = Connections();
  // Index 0 is the first session the endpoint recorded since the reset in SetUp.
  const auto& session = Connection(connections, 0);
  const auto& offered = session.Find("offered")->Items();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].String(), "aws-appsync-event-ws");
  // The second offered protocol carries the authorization, so only its prefix is fixed.
  EXPECT_TRUE(offered[1].String().starts_with("header-"));
  EXPECT_EQ(session.Find("host")->String(), "live.mossquill.example");
  const auto& received = session.Find("received")->Items();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].String(), R"({"type":"connection_init"})");
  const auto subscribe = Core::JsonDocument::Parse(received[1].String());
  EXPECT_EQ(subscribe.Root().Find("type")->String(), "subscribe");
  EXPECT_EQ(subscribe.Root().Find("channel")->String(), "/mossquill/devices/dev-1");
  // The subscription id must be lowercase hex in the 8-4-4-4-12 grouping.
  EXPECT_TRUE(std::regex_match(subscribe.Root().Find("id")->String(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  // The subscribe message authorizes with the same token the endpoint recorded for the socket, so
  // both come from one ticket.
  EXPECT_EQ(subscribe.Root().Find("authorization")->Find("Authorization")->String(),
            session.Find("token")->String());

  const auto before = DateTimeOffset::UtcNow();
  // The endpoint answers how many listeners took the push; one means this session is the only one.
  EXPECT_EQ(Push(MailNotice("m1")), R"({"delivered":1})");
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(notices_[0], Core::Notice::Parse(MailNotice("m1")));
  // A handed-over notice writes the last-heard stamp, which a later start uses for its catch-up.
  const auto stamp = Settings::Get(LiveConnection::LastHeardKey);
  ASSERT_TRUE(stamp);
  // The stamp is UTC with seven fractional digits and a +00:00 offset.
  EXPECT_TRUE(std::regex_match(*stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}\+00:00)")))
      << *stamp;
  // Not earlier than the moment before the push, so it was written when the notice arrived.
  EXPECT_GE(DateTimeOffset::Parse(*stamp), before);
  EXPECT_TRUE(LiveReports().empty());
}

TEST_F(LiveConnectionTest, AnUnreadableEventIsReportedAndTheSessionGoesOn) {
  Start();
  ASSERT_TRUE(WaitUntilLive());
  // Waits for the opening catch-up, which writes the stamp, so the value read next is the one the
  // bad events must leave alone.
  ASSERT_TRUE(PumpUntil([&] { return missed_.size() == 1; }));
  const auto stamp = Settings::Get(LiveConnection::LastHeardKey);

  // Neither a notice of a known kind nor JSON: each is reported with its length in UTF-16 units.
  Live("send", R"({"text":"{\"type\":\"data\",\"event\":\"{\\\"kind\\\":\\\"fax\\\"}\"}"})");
  // This event is not JSON: four letters and a space make 5 units and the emoji's surrogate pair
  // adds 2, so 7.
  Live("send", R"({"text":"{\"type\":\"data\",\"event\":\"caf\u00e9 \ud83d\ude00\"}"})");
  ASSERT_TRUE(PumpUntil([&] { return reports_.Named("notice not read").size() == 2; }));
  const auto unread = reports_.Named("notice not read");
  EXPECT_EQ(unread[0].Level, Core::ReportLevel::Error);
  EXPECT_EQ(Prop(unread[0], "length"), "14");
  EXPECT_EQ(unread[0].Error->Message, "unknown kind fax");
  EXPECT_EQ(Prop(unread[1], "length"), "7");
  // Unreadable events do not count as heard, so the stamp stays as the catch-up left it.
  EXPECT_EQ(Settings::Get(LiveConnection::LastHeardKey), stamp);

  // A good notice after the bad ones still arrives, and the state is still Live, so the session
  // was kept.
  Push(MailNotice("m2"));
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(states_.back(), LiveState::Live);
}

TEST_F(LiveConnectionTest, CatchesUpSinceTheLastStampOrTheLastHour) {
  struct Case {
    const char* Name;
    std::optional<std::string> Stored;
    bool LastHour;
  };
  // Ten minutes back, inside the hour the other cases fall back to, so the two paths give distinct
  // since values.
  const auto stamped = DateTimeOffset::UtcNow() - 10min;
  for (const Case& c :
       {Case{"stamped", LiveConnection::Stamp(stamped), false}, Case{"never stamped", std::nullopt, true},
        Case{"unreadable stamp", "yesterday", true}}) {
    SCOPED_TRACE(c.Name);
    // Each case resets the service, the endpoint and the manual clock on its own; the matching
    // TearDown closes the body.
    SetUp();
    // nullopt leaves no stamp; "yesterday" is stored verbatim and cannot be read as a stamp.
    Settings::Set(LiveConnection::LastHeardKey, c.Stored);
    // Pushed before Start, so no session can deliver it; it can only come back through the
    // catch-up request.
    Push(MailNotice("gap"));  // while nothing listens
    const auto before = DateTimeOffset::UtcNow();
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !missed_.empty(); }));
    const auto after = DateTimeOffset::UtcNow();
    ASSERT_EQ(missed_.back().size(), 1u);
    EXPECT_EQ(missed_.back()[0], Core::Notice::Parse(MailNotice("gap")));

    const auto requests = Service().Requests(MissedPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto since = SinceOf(requests[0]);
    // Without a readable stamp the since is an hour before the start, so it falls between before -
    // 1h and after - 1h.
    if (c.LastHour) {
      EXPECT_GE(since, before - 1h);
      EXPECT_LE(since, after - 1h);
    } else {
      EXPECT_EQ(since, stamped);
      // Written in the stamp's form and escaped as a data string.
      EXPECT_EQ(requests[0].Query, "since=" + Api::DataString(LiveConnection::Stamp(stamped)));
    }
    // After the catch-up the stamp is at or after the start, whatever was stored before.
    const auto stamp = DateTimeOffset::Parse(Settings::Get(LiveConnection::LastHeardKey).value_or("none"));
    EXPECT_GE(stamp, before);
    TearDown();
    missed_.clear();
    states_.clear();
  }
}

TEST_F(LiveConnectionTest, RenewsTheTicketAMinuteBeforeItExpires) {
  // Keep-alives longer than the ticket, so only the renewal ends the session.
  Live("settings", R"({"ticketSeconds":600,"connectionTimeoutMs":3600000})");
  Start();
  ASSERT_TRUE(WaitUntilLive());
  ASSERT_TRUE(PumpUntil([&] { return missed_.size() == 1; }));
  // At 530 s only one ticket exists; the next 10 s reach 540 s and fetch a second.
  Advance(530s);
  EXPECT_EQ(Tickets(), 1u);
  Advance(10s);
  ASSERT_TRUE(WaitUntilLive(2));
  EXPECT_EQ(Tickets(), 2u);
  EXPECT_EQ(states_, (std::vector<LiveState>{LiveState::Connecting, LiveState::Live, LiveState::Connecting,
                                             LiveState::Live}));
  ASSERT_TRUE(PumpUntil([&] { return missed_.size() == 2; }));
  // The old session is let go: its socket is dropped, and only the new one is open.
  ASSERT_TRUE(PumpUntil([&] { return !IsOpen(0); }));
  EXPECT_TRUE(IsOpen(1));
  EXPECT_TRUE(LiveReports().empty());
}

TEST_F(LiveConnectionTest, ASilentEndpointStallsTheSessionAfterItsWindow) {
  struct Case {
    const char* Name;
    const char* Settings;
    bool StallBeforeAck;
    milliseconds Window;
    const char* Detail;
  };
  for (const Case& c : {
           // Windows: 15 s for the ack; with a keep-alive timeout of 60000 ms it is 70 s, 10 s
           // beyond that timeout; with null or 0 it is 310 s.
           Case{"no ack", R"({"stall":true})", true, 15s, "no answer to connection_init"},
           Case{"the default keep-alive", R"({"connectionTimeoutMs":null})", false, 310s, "no keep-alive"},
           Case{"the service's keep-alive", R"({"connectionTimeoutMs":60000})", false, 70s, "no keep-alive"},
           Case{"a keep-alive of zero", R"({"connectionTimeoutMs":0})", false, 310s, "no keep-alive"},
       }) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Live("settings", c.Settings);
    auto& connection = Start();
    if (c.StallBeforeAck) {
      // The endpoint withholds its ack, so the connection_init is the only message the session
      // sends before the window runs out.
      ASSERT_TRUE(PumpUntil([&] { return ReceivedBy(0) == 1; }));
    } else {
      ASSERT_TRUE(WaitUntilLive());
      // Stalls for all but a second of the window, then lets one notice through; its arrival
      // restarts the window, so the full window is counted again from there.
      Live("settings", R"({"stall":true})");
      // Any message starts the window afresh.
      Advance(c.Window - 1s);
      Live("settings", R"({"stall":false})");
      Push(MailNotice("late"));
      ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
      Live("settings", R"({"stall":true})");
    }
    // One millisecond short of the window nothing is reported; the last millisecond brings the
    // stall report.
    Advance(c.Window - 1ms);
    EXPECT_TRUE(LiveReports().empty());
    Advance(1ms);
    const auto stalled = reports_.WaitFor("live connection stalled");
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->Level, Core::ReportLevel::Warn);
    EXPECT_EQ(Prop(*stalled, "detail"), c.Detail);
    EXPECT_EQ(Prop(*stalled, "failures"), "1");
    EXPECT_FALSE(stalled->Error);
    EXPECT_EQ(states_.back(), LiveState::Waiting);
    EXPECT_EQ(connection.Failures(), 1);

    // The back-off of one failure, then a new attempt.
    Live("settings", R"({"stall":false})");
    // One failure backs off 2 s: at 2 s - 1 ms no new ticket has been requested.
    Advance(2s - 1ms);
    EXPECT_EQ(Tickets(), 1u);
    Advance(1ms);
    // The no-ack case never reached Live, so its retry gives the first Live; in the other cases it
    // gives the second.
    ASSERT_TRUE(WaitUntilLive(c.StallBeforeAck ? 1 : 2));
    EXPECT_EQ(connection.Failures(), 0);
    TearDown();
    states_.clear();
    missed_.clear();
    notices_.clear();
  }
}

TEST_F(LiveConnectionTest, AnEndedOrRefusedSessionIsReportedAndRetried) {
  struct Case {
    const char* Name;
    const char* Action;
    const char* Body;
    const char* Report;
    const char* Detail;
    const char* Error;
  };
  // Named close codes appear by name (1000 as NormalClosure, 1001 as EndpointUnavailable), 4401 by
  // number, and an empty reason leaves a trailing space.
  for (const Case& c : {
           Case{"closed with a code", "close", R"({"code":4401,"reason":"Unauthorized"})",
                "live connection ended", "closed: 4401 Unauthorized", nullptr},
           Case{"closed normally without a reason", "close", R"({"code":1000})", "live connection ended",
                "closed: NormalClosure ", nullptr},
           Case{"closed as going away", "close", R"({"code":1001,"reason":"bye"})", "live connection ended",
                "closed: EndpointUnavailable bye", nullptr},
           Case{"a message too long", "send", R"({"fill":2000000})", "live connection ended", "",
                "live message too long"},
           Case{"an error message", "send", R"({"text":"{\"type\":\"error\",\"errors\":[{\"m\":1}]}"})",
                "live refused", R"([{"m":1}])", nullptr},
           Case{"a refused subscription", "settings", R"({"refuseSubscriptions":1})", "live refused",
                R"([{"errorType":"UnauthorizedException","message":"Not allowed to subscribe."}])", nullptr},
       }) {
    SCOPED_TRACE(c.Name);
    SetUp();
    // The settings case refuses subscriptions, so it is set before Start; the other cases act only
    // once the session is live.
    const bool beforeStart = std::string(c.Action) == "settings";
    if (beforeStart) Live(c.Action, c.Body);
    auto& connection = Start();
    if (!beforeStart) {
      ASSERT_TRUE(WaitUntilLive());
      Live(c.Action, c.Body);
    }
    const auto report = reports_.WaitFor(c.Report);
    ASSERT_TRUE(report);
    EXPECT_EQ(Prop(*report, "detail"), c.Detail);
    EXPECT_EQ(Prop(*report, "failures"), "1");
    if (c.Error) {
      ASSERT_TRUE(report->Error);
      EXPECT_EQ(report->Error->Message, c.Error);
    } else {
      EXPECT_FALSE(report->Error);
    }
    EXPECT_EQ(states_.back(), LiveState::Waiting);
    Advance(2s);
    // The settings case reaches Live once, after the retry; the others reach it twice.
    ASSERT_TRUE(WaitUntilLive(beforeStart ? 1 : 2));
    EXPECT_EQ(connection.Failures(), 0);
    // Exactly one report per case: the successful retry adds none.
    EXPECT_EQ(LiveReports().size(), 1u);
    TearDown();
    states_.clear();
    missed_.clear();
  }
}

TEST_F(LiveConnectionTest, AForgottenDeviceIsGoneAndAFailedTicketIsRetried) {
  struct Case {
    int Status;
    std::optional<bool> SignedOut;  // nothing: retried instead
  };
  // 401 ends with a gone flag of true and 404 with false; 500 is neither and is retried.
  for (const Case& c : {Case{401, true}, Case{404, false}, Case{500, std::nullopt}}) {
    SCOPED_TRACE(c.Status);
    SetUp();
    // Only the next single ticket request gets this status and body; the retry gets a normal
    // answer.
    Service().AnswerNext(TicketPath, c.Status, 1, R"({"error":"nope","message":"No."})");
    auto& connection = Start();
    if (c.SignedOut) {
      ASSERT_TRUE(PumpUntil([&] { return !gone_.empty(); }));
      EXPECT_EQ(gone_, std::vector<bool>{*c.SignedOut});
      EXPECT_EQ(states_, (std::vector<LiveState>{LiveState::Connecting, LiveState::Off}));
      EXPECT_FALSE(connection.Running());
      EXPECT_NE(NewLog().find("info live: device gone (" + std::to_string(c.Status) + ")"),
                std::string::npos);
      // A gone device stays off: after ten more minutes there is still only one ticket and no
      // report.
      Advance(600s);
      EXPECT_EQ(Tickets(), 1u);
      EXPECT_TRUE(LiveReports().empty());
    } else {
      const auto report = reports_.WaitFor("live ticket not fetched");
      ASSERT_TRUE(report);
      // The report's error takes the message from the answer's body, and its detail stays empty.
      EXPECT_EQ(report->Error->Message, "No.");
      EXPECT_EQ(Prop(*report, "detail"), "");
      EXPECT_TRUE(gone_.empty());
      Advance(2s);
      ASSERT_TRUE(WaitUntilLive());
    }
    TearDown();
    states_.clear();
    gone_.clear();
  }
}

TEST_F(LiveConnectionTest, RepeatedFailuresBackOffAndAreReportedAtTheFirstAndEveryTenth) {
  // Twelve refusals: the first attempt and the eleven retries below all fail.
  Service().AnswerNext(TicketPath, 503, 12);
  auto& connection = Start();
  ASSERT_TRUE(PumpUntil([&] { return connection.Failures() == 1; }));
  for (int failures = 1; failures <= 11; ++failures) {
    SCOPED_TRACE(failures);
    // Each wait is Retry::Delay of the current failure count; one millisecond before it ends, no
    // new ticket request exists.
    const auto wait = std::chrono::duration_cast<milliseconds>(Core::Retry::Delay(failures));
    Advance(wait - 1ms);
    EXPECT_EQ(Tickets(), std::size_t(failures));
    Advance(1ms);
    ASSERT_TRUE(PumpUntil([&] { return connection.Failures() == failures + 1; }));
  }
  std::vector<std::string> reported;
  for (const auto& event : reports_.Named("live ticket not fetched"))
    reported.push_back(Prop(event, "failures"));
  // Of the twelve failures, only the 1st and the 10th are reported.
  EXPECT_EQ(reported, (std::vector<std::string>{"1", "10"}));
  EXPECT_EQ(reports_.Named("live ticket not fetched").front().Error->Message, "Mossquill answered 503.");
}

TEST_F(LiveConnectionTest, StopEndsEverythingQuietly) {
  // During the ticket request.
  Service().HangNext(TicketPath);
  auto& connection = Start();
  // HeldCount confirms that the ticket request reached the service and is held before Stop runs.
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  connection.Stop();
  EXPECT_EQ(states_.back(), LiveState::Off);
  // Releasing the held request with 500 after Stop brings neither a retry nor a report: 600 s
  // later there is still one ticket.
  Service().Release(TicketPath, 500);
  Advance(600s);
  EXPECT_EQ(Tickets(), 1u);

  // While live, with a retry and a renewal pending elsewhere: the socket is dropped and nothing comes back.
  states_.clear();
  connection.SetRunning(true);
  connection.Connect();
  ASSERT_TRUE(WaitUntilLive());
  connection.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !IsOpen(0); }));
  // Two hours pass any retry delay or ticket renewal; neither asks for another ticket.
  Advance(2h);
  EXPECT_EQ(Tickets(), 2u);
  EXPECT_EQ(states_, (std::vector<LiveState>{LiveState::Connecting, LiveState::Live, LiveState::Off}));
  EXPECT_TRUE(LiveReports().empty());
  EXPECT_TRUE(gone_.empty());
}

TEST_F(LiveConnectionTest, ASupersededAttemptFailsQuietly) {
  // Its ticket request, overtaken by a newer Connect and then refused.
  for (const int status : {401, 404, 500}) {
    SCOPED_TRACE(status);
    SetUp();
    Service().HangNext(TicketPath);
    auto& connection = Start();
    ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
    // A second Connect while the first ticket is held starts a newer attempt, which goes live on
    // its own ticket.
    connection.Connect();
    ASSERT_TRUE(WaitUntilLive());
    // The old attempt's answer changes nothing, whatever its status: no gone flag, still running,
    // still Live, no report.
    Service().Release(TicketPath, status);
    Settle();
    EXPECT_TRUE(gone_.empty());
    EXPECT_TRUE(connection.Running());
    EXPECT_EQ(states_.back(), LiveState::Live);
    EXPECT_TRUE(LiveReports().empty());
    TearDown();
    states_.clear();
  }

  // A session that a listener replaces, or stops, while it raises an error of its own.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "replaced");
    SetUp();
    auto& connection = Start();
    ASSERT_TRUE(WaitUntilLive());
    // The listener stops or reconnects, then throws from inside the notice hand-over.
    const auto breaking = connection.NoticeArrived.Add([&connection, stop](const Core::Notice&) {
      if (stop) {
        connection.Stop();
      } else {
        connection.Connect();
      }
      throw std::runtime_error("the listener broke");
    });
    Push(MailNotice("m1"));
    ASSERT_TRUE(PumpUntil([&] { return !notices_.empty(); }));
    if (!stop) {
      ASSERT_TRUE(WaitUntilLive(2));
    }
    Settle();
    // The listener's exception is not treated as a session failure: no Waiting state, no report, a
    // failure count of zero.
    EXPECT_EQ(std::count(states_.begin(), states_.end(), LiveState::Waiting), 0);
    EXPECT_TRUE(LiveReports().empty());
    EXPECT_EQ(connection.Failures(), 0);
    TearDown();
    states_.clear();
    notices_.clear();
  }
}

TEST_F(LiveConnectionTest, ALateCatchUpHandsNothingOver) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "replaced");
    SetUp();
    Push(MailNotice("gap"));
    // The first session's catch-up request is held, so its answer comes after Stop or after a
    // replacing Connect.
    Service().HangNext(MissedPath);
    auto& connection = Start();
    ASSERT_TRUE(WaitUntilLive());
    ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
    if (stop) {
      connection.Stop();
    } else {
      connection.Connect();
      ASSERT_TRUE(WaitUntilLive(2));
      ASSERT_TRUE(PumpUntil([&] { return missed_.size() == 1; }));
    }
    const auto stamp = Settings::Get(LiveConnection::LastHeardKey);
    // After Stop no stamp was written; the replacing session's own catch-up did write one.
    EXPECT_EQ(stamp.has_value(), !stop);
    Service().Release(MissedPath);
    ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 0; }));
    Settle();
    // The superseded catch-up's late answer is dropped: missed_ keeps only the replacing session's
    // list, and the stamp is unchanged.
    EXPECT_EQ(missed_.size(), stop ? 0u : 1u);
    EXPECT_EQ(Settings::Get(LiveConnection::LastHeardKey), stamp);
    EXPECT_TRUE(LiveReports().empty());
    TearDown();
    states_.clear();
    missed_.clear();
  }
}

}  // namespace
}  // namespace Mossquill::Tests
