#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Base64.h"
#include "Json.h"
#include "LiveProtocol.h"
#include "Support/Printers.h"
#include "Text.h"

namespace Mossquill::Core {
namespace {

using namespace std::chrono_literals;
using Message = LiveProtocol::Message;

TEST(LiveProtocol, WritesTheAuthorizationObject) {
  const Bytes auth = LiveProtocol::Auth("api.live.example", "tok");
  EXPECT_EQ(std::string(auth.begin(), auth.end()), R"({"host":"api.live.example","Authorization":"tok"})");
}

TEST(LiveProtocol, CarriesTheAuthorizationInTheHeaderSubProtocol) {
  const std::string header = LiveProtocol::Header("api.live.example", "tok");
  ASSERT_EQ(header.rfind("header-", 0), 0u);
  const std::string encoded = header.substr(7);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
  const auto decoded = Base64Url::Decode(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()),
            R"({"host":"api.live.example","Authorization":"tok"})");
  EXPECT_EQ(header, "header-eyJob3N0IjoiYXBpLmxpdmUuZXhhbXBsZSIsIkF1dGhvcml6YXRpb24iOiJ0b2sifQ");
}

TEST(LiveProtocol, WritesTheSubscription) {
  EXPECT_EQ(LiveProtocol::Subscribe("0f8fad5b-d9cb-469f-a165-70867728950e", "/devices/d41", "h", "t"),
            R"({"type":"subscribe","id":"0f8fad5b-d9cb-469f-a165-70867728950e","channel":"/devices/d41",)"
            R"("authorization":{"host":"h","Authorization":"t"}})");
}

TEST(LiveProtocol, EscapesValuesSoThePeerReadsThemBack) {
  const std::string token = "a\"b\\c</d>\xE2\x80\x99\xF0\x9F\x93\xA7\x01";
  const std::string text = LiveProtocol::Subscribe("id", "/c", "h", token);
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
  const JsonDocument document = JsonDocument::Parse(text);
  EXPECT_EQ(document.Root().Find("authorization")->Find("Authorization")->String(), token);
}

TEST(LiveProtocol, HasTheConnectionOpening) {
  EXPECT_EQ(LiveProtocol::ConnectionInit, R"({"type":"connection_init"})");
  EXPECT_EQ(LiveProtocol::SubProtocol, "aws-appsync-event-ws");
}

TEST(LiveProtocol, EncodesBase64UrlWithoutPadding) {
  struct Case {
    Bytes Input;
    std::string Text;
  };
  for (const Case& c : {Case{{'a', 'b', 'c'}, "YWJj"}, Case{{0xFB, 0xFF}, "-_8"}, Case{{}, ""},
                        Case{{'a'}, "YQ"}, Case{{0xFF, 0xFF, 0xFE}, "___-"}}) {
    EXPECT_EQ(LiveProtocol::Base64Url(c.Input), c.Text);
  }
}

struct ReadCase {
  std::string Text;
  std::optional<Message> Result;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.Text;
}

class LiveProtocolRead : public testing::TestWithParam<ReadCase> {};

TEST_P(LiveProtocolRead, Reads) {
  const ReadCase& c = GetParam();
  const std::optional<Message> result = LiveProtocol::Read(c.Text);
  EXPECT_EQ(result.has_value(), c.Result.has_value()) << c.Text;
  if (result && c.Result) {
    EXPECT_EQ(result->ToString(), c.Result->ToString()) << c.Text;
  }
  EXPECT_EQ(result, c.Result) << c.Text;
}

Message Of(std::string type, std::optional<std::string> event = std::nullopt,
           std::optional<Ticks> keepAlive = std::nullopt, std::optional<std::string> problem = std::nullopt) {
  return Message{std::move(type), std::move(event), keepAlive, std::move(problem)};
}

INSTANTIATE_TEST_SUITE_P(NotMessages, LiveProtocolRead,
                         testing::Values(ReadCase{"[]", std::nullopt}, ReadCase{"{}", std::nullopt},
                                         ReadCase{R"({"type":5})", std::nullopt},
                                         ReadCase{R"({"type":null})", std::nullopt},
                                         ReadCase{"{", std::nullopt}, ReadCase{"", std::nullopt},
                                         ReadCase{R"("ka")", std::nullopt},
                                         ReadCase{R"({"Type":"ka"})", std::nullopt},
                                         ReadCase{R"({"type":"ka"} x)", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Messages, LiveProtocolRead,
    testing::Values(
        ReadCase{R"({"type":"ka"})", Of("ka")},
        ReadCase{R"({"type":"subscribe_success","id":"x"})", Of("subscribe_success")},
        ReadCase{R"({"type":"data","event":"{\"kind\":\"mail\"}"})", Of("data", R"({"kind":"mail"})")},
        ReadCase{R"({"type":"data","event":{"kind": "mail"}})", Of("data", R"({"kind": "mail"})")},
        ReadCase{R"({"type":"data","event":null})", Of("data", "null")},
        ReadCase{R"({"type":"data","event":[1, 2]})", Of("data", "[1, 2]")},
        ReadCase{R"({"type":"data","event":1.50})", Of("data", "1.50")},
        ReadCase{R"({"type":"data","event":""})", Of("data", "")},
        ReadCase{R"({"type":"data","event":"a","event":"b"})", Of("data", "b")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":300000})",
                 Of("connection_ack", std::nullopt, Ticks(5min))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":1500.5})",
                 Of("connection_ack", std::nullopt, Ticks(15'005'000))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":0.00019})",
                 Of("connection_ack", std::nullopt, Ticks(1))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":3e5})",
                 Of("connection_ack", std::nullopt, Ticks(5min))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":3E+5})",
                 Of("connection_ack", std::nullopt, Ticks(5min))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":300000e-3})",
                 Of("connection_ack", std::nullopt, Ticks(300ms))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":-1.23456})",
                 Of("connection_ack", std::nullopt, Ticks(-12'345))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":-0})",
                 Of("connection_ack", std::nullopt, Ticks(0))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":1e-999999999999})",
                 Of("connection_ack", std::nullopt, Ticks(0))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":922337203685477.5807})",
                 Of("connection_ack", std::nullopt, Ticks(std::numeric_limits<std::int64_t>::max()))},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":1234567890123456789012345678901234e-30})",
                 Of("connection_ack", std::nullopt, Ticks(12'345'678))},
        // Values that are no usable duration leave the interval unset.
        ReadCase{
            R"({"type":"connection_ack","connectionTimeoutMs":123456789012345678901234567890.1234567890})",
            Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":922337203685477.5808})",
                 Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":1e400})", Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":1e999999999999})", Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":"300000"})", Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":null})", Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack","connectionTimeoutMs":{}})", Of("connection_ack")},
        ReadCase{R"({"type":"connection_ack"})", Of("connection_ack")},
        ReadCase{R"({"type":"error"})", Of("error", std::nullopt, std::nullopt, R"({"type":"error"})")},
        ReadCase{R"( {"type":"connection_error"} )",
                 Of("connection_error", std::nullopt, std::nullopt, R"( {"type":"connection_error"} )")},
        ReadCase{R"({"type":"subscribe_error","errors":[{"errorType":"Unauthorized", "message":"no"}]})",
                 Of("subscribe_error", std::nullopt, std::nullopt,
                    R"([{"errorType":"Unauthorized", "message":"no"}])")},
        ReadCase{R"({"type":"error","errors":"plain"})",
                 Of("error", std::nullopt, std::nullopt, R"("plain")")},
        ReadCase{R"({"type":"error","errors":null})", Of("error", std::nullopt, std::nullopt, "null")},
        ReadCase{R"({"type":"data","event":"e","errors":[1]})", Of("data", "e")},
        ReadCase{R"({"type":"Error","errors":[1]})", Of("Error")}));

TEST(LiveProtocolReadProblem, IsCutTo300Units) {
  const std::string errors(398, 'e');  // 400 units with its quotes
  const auto message = LiveProtocol::Read(R"({"type":"error","errors":")" + errors + "\"}");
  ASSERT_TRUE(message && message->Problem);
  EXPECT_EQ(*message->Problem, "\"" + std::string(299, 'e'));
}

TEST(LiveProtocolReadProblem, NeverSplitsACharacter) {
  // The 300th unit is the first half of a surrogate pair, so the whole character goes.
  std::string errors = "\"" + std::string(298, 'e') + "\xF0\x9F\x93\xA7" + std::string(10, 'e') + "\"";
  const auto message = LiveProtocol::Read(R"({"type":"error","errors":)" + errors + "}");
  ASSERT_TRUE(message && message->Problem);
  EXPECT_EQ(*message->Problem, "\"" + std::string(298, 'e'));
  EXPECT_TRUE(Utf8::IsValid(*message->Problem));

  // A whole message that is cut the same way.
  const std::string whole = R"({"type":"error","x":")" + std::string(278, 'e') + "\xF0\x9F\x93\xA7" + "\"}";
  const auto cut = LiveProtocol::Read(whole);
  ASSERT_TRUE(cut && cut->Problem);
  EXPECT_EQ(Utf16::Length(*cut->Problem), 299u);
  EXPECT_TRUE(Utf8::IsValid(*cut->Problem));
}

TEST(LiveProtocolMessage, HasItsTextForm) {
  EXPECT_EQ(Of("connection_ack", std::nullopt, Ticks(5min)).ToString(),
            "Message { Type = connection_ack, Event = , KeepAlive = 00:05:00, Problem =  }");
  EXPECT_EQ(Of("data", "{}", Ticks(15'005'000), "p").ToString(),
            "Message { Type = data, Event = {}, KeepAlive = 00:00:01.5005000, Problem = p }");
  EXPECT_EQ(Of("x", std::nullopt, Ticks(24h + 1s)).ToString(),
            "Message { Type = x, Event = , KeepAlive = 1.00:00:01, Problem =  }");
}

}  // namespace
}  // namespace Mossquill::Core
