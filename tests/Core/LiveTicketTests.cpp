#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "Errors.h"
#include "Json.h"
#include "LiveTicket.h"

namespace Mossquill::Core {
namespace {

using namespace std::chrono_literals;

const std::string Valid =
    R"({"live":{"url":"wss://live.example/event/realtime","expiresAt":"2026-12-12T12:00:00+01:00",)"
    R"("host":"api.live.example","channel":"/devices/d41","token":"secret-token"},"other":1})";

TEST(LiveTicketParse, ReadsTheFiveMembers) {
  const LiveTicket ticket = LiveTicket::Parse(Valid);
  EXPECT_EQ(ticket.Url.ToString(), "wss://live.example/event/realtime");
  EXPECT_EQ(ticket.Host, "api.live.example");
  EXPECT_EQ(ticket.Channel, "/devices/d41");
  EXPECT_EQ(ticket.Token, "secret-token");
  EXPECT_EQ(ticket.ExpiresAt, DateTimeOffset::FromParts(2026, 12, 12, 11, 0, 0));
  EXPECT_EQ(ticket.ExpiresAt.OffsetMinutes(), 60);
}

TEST(LiveTicketParse, TakesADateWithoutOffsetAsUtc) {
  const LiveTicket ticket = LiveTicket::Parse(
      R"({"live":{"url":"WSS://live.example/","expiresAt":"2026-12-12T11:00:00","host":"h","channel":"c","token":"t"}})");
  EXPECT_EQ(ticket.ExpiresAt, DateTimeOffset::FromParts(2026, 12, 12, 11, 0, 0));
  EXPECT_EQ(ticket.ExpiresAt.OffsetMinutes(), 0);
  EXPECT_EQ(ticket.Url.Scheme, "wss");
}

TEST(LiveTicket, HidesTheTokenInItsText) {
  const LiveTicket ticket = LiveTicket::Parse(Valid);
  const std::string text = ticket.ToString();
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_EQ(text,
            "LiveTicket { Url = wss://live.example/event/realtime, Host = api.live.example, Channel = "
            "/devices/d41, "
            "Token = ***, ExpiresAt = " +
                ticket.ExpiresAt.ToString() + " }");
}

TEST(LiveTicket, ComparesMembersAndInstants) {
  const LiveTicket ticket = LiveTicket::Parse(Valid);
  LiveTicket same = ticket;
  same.ExpiresAt = same.ExpiresAt.ToUtc();
  EXPECT_EQ(ticket, same);
  LiveTicket other = ticket;
  other.Token = "another";
  EXPECT_NE(ticket, other);
}

// The message of the FormatError that parsing raises.
std::string Failure(const std::string& text) {
  try {
    LiveTicket::Parse(text);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string Live(const std::string& members) {
  return R"({"live":{)" + members + "}}";
}

TEST(LiveTicketParse, NamesTheFirstMissingOrEmptyMember) {
  const std::string url = R"("url":"wss://live.example/")";
  const std::string expires = R"("expiresAt":"2026-12-12T11:00:00Z")";
  const std::string rest = R"("host":"h","channel":"c","token":"t")";
  struct Case {
    std::string Text;
    std::string Message;
  };
  for (const Case& c : {
           Case{Live(""), "ticket without url"},
           Case{Live(url), "ticket without expiresAt"},
           Case{Live(R"("url":"https://live.example/")"), "ticket url isn't wss"},
           Case{Live(R"("url":"ws://live.example/",)" + expires + "," + rest), "ticket url isn't wss"},
           Case{Live(R"("url":"",)" + expires + "," + rest), "ticket without url"},
           Case{Live(R"("url":5,)" + expires + "," + rest), "ticket without url"},
           Case{Live(R"("url":null,)" + expires + "," + rest), "ticket without url"},
           Case{Live(R"("url":{"href":"wss://live.example/"},)" + expires + "," + rest),
                "ticket without url"},
           Case{Live(R"("URL":"wss://live.example/",)" + expires + "," + rest), "ticket without url"},
           Case{Live(R"("url":"/live",)" + expires + "," + rest), "ticket url isn't wss"},
           Case{Live(url + "," + rest), "ticket without expiresAt"},
           Case{Live(url + R"(,"expiresAt":1765537200,)" + rest), "ticket without expiresAt"},
           Case{Live(url + "," + expires), "ticket without host"},
           Case{Live(url + "," + expires + R"(,"host":"h","token":"t")"), "ticket without channel"},
           Case{Live(url + "," + expires + R"(,"host":"h","channel":"c","token":"")"),
                "ticket without token"},
           Case{Live(url + "," + expires + R"(,"host":"h","channel":"c","token":["t"])"),
                "ticket without token"},
           // The last of a repeated key counts.
           Case{Live(url + "," + expires + "," + rest + R"(,"host":"")"), "ticket without host"},
       }) {
    EXPECT_EQ(Failure(c.Text), c.Message) << c.Text;
  }
}

TEST(LiveTicketParse, PassesTheDateReadersErrorThrough) {
  const std::string text =
      Live(R"("url":"wss://live.example/","expiresAt":"soon","host":"h","channel":"c","token":"t")");
  try {
    LiveTicket::Parse(text);
    FAIL() << "no error";
  } catch (const FormatError& e) {
    const std::string message = e.what();
    EXPECT_NE(message, "unreadable ticket");
    EXPECT_NE(message.rfind("ticket ", 0), 0u) << message;
  }
}

TEST(LiveTicketParse, WrapsTextThatIsNoTicketAnswer) {
  struct Case {
    std::string Text;
    std::string CauseKind;
  };
  for (const Case& c :
       {Case{"{}", "missing"}, Case{R"({"other":{}})", "missing"}, Case{R"({"Live":{}})", "missing"},
        Case{"[]", "operation"}, Case{"5", "operation"}, Case{R"("live")", "operation"},
        Case{R"({"live":"wss://live.example/"})", "operation"}, Case{R"({"live":null})", "operation"},
        Case{R"({"live":[]})", "operation"}, Case{R"({"live":7})", "operation"}, Case{"not json", "json"},
        Case{"", "json"}, Case{R"({"live":{},})", "json"}}) {
    try {
      LiveTicket::Parse(c.Text);
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "unreadable ticket") << c.Text;
      const std::exception_ptr cause = InnerOf(e);
      ASSERT_TRUE(cause) << c.Text;
      std::string kind;
      try {
        std::rethrow_exception(cause);
      } catch (const JsonError&) {
        kind = "json";
      } catch (const InvalidOperationError&) {
        kind = "operation";
      } catch (const std::out_of_range&) {
        kind = "missing";
      } catch (...) {
        kind = "other";
      }
      EXPECT_EQ(kind, c.CauseKind) << c.Text;
    }
  }
}

TEST(LiveTicket, RenewsAMinuteBeforeExpiryButNotSoonerThan30Seconds) {
  const LiveTicket ticket = LiveTicket::Parse(Valid);
  const DateTimeOffset expiry = ticket.ExpiresAt;
  struct Case {
    Ticks Before;  // how long before the expiry "now" is
    Ticks Wait;
  };
  for (const Case& c :
       {Case{10min, 9min}, Case{Ticks(91s), Ticks(31s)}, Case{Ticks(90s), Ticks(30s)},
        Case{Ticks(80s), Ticks(30s)}, Case{Ticks(0s), Ticks(30s)}, Case{Ticks(-1h), Ticks(30s)},
        Case{Ticks(24h), Ticks(24h - 1min)}, Case{Ticks(90s) + Ticks(1), Ticks(30s) + Ticks(1)}}) {
    EXPECT_EQ(ticket.RenewIn(expiry - c.Before), c.Wait) << c.Before.count();
  }
  // The offsets of the two points do not matter, only the instants.
  EXPECT_EQ(ticket.RenewIn((expiry - 10min).ToOffset(-300)), Ticks(9min));
}

}  // namespace
}  // namespace Mossquill::Core
