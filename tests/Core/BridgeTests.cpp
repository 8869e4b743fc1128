#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Bridge.h"
#include "BuildConfig.h"
#include "Json.h"
#include "Support/Printers.h"
#include "Text.h"
#include "Uri.h"

namespace Mossquill::Core {
namespace {

struct Accepted {
  std::string Message;
  std::string Id;
  BridgeAction Action;
};

void PrintTo(const Accepted& c, std::ostream* out) {
  *out << c.Message;
}

class BridgeAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(BridgeAccepts, GivesTheRequest) {
  const Accepted& c = GetParam();
  EXPECT_EQ(Bridge::Parse(c.Message), (BridgeRequest{c.Id, c.Action})) << c.Message;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeAccepts,
    testing::Values(Accepted{R"({"id":"a","do":"notifications"})", "a", BridgeAction::Notifications},
                    Accepted{R"({"id":"a","do":"allow"})", "a", BridgeAction::Allow},
                    Accepted{R"({"id":"a","do":"openSettings"})", "a", BridgeAction::OpenSettings},
                    Accepted{R"({"id":"a","do":"turnBackOn"})", "a", BridgeAction::TurnBackOn},
                    Accepted{R"({"do":"escape","id":"a"})", "a", BridgeAction::Escape},
                    // Numbers keep their literal text.
                    Accepted{R"({"id":7,"do":"allow"})", "7", BridgeAction::Allow},
                    Accepted{R"({"id":7.50,"do":"allow"})", "7.50", BridgeAction::Allow},
                    Accepted{R"({"id":1e3,"do":"allow"})", "1e3", BridgeAction::Allow},
                    Accepted{R"({"id":-0,"do":"allow"})", "-0", BridgeAction::Allow},
                    // Escapes are decoded before the id is measured.
                    Accepted{R"({"id":"\u00e9\"","do":"allow"})", "\xC3\xA9\"", BridgeAction::Allow},
                    Accepted{R"({"id":"a","do":"escape","x":[1,2]})", "a", BridgeAction::Escape},
                    Accepted{R"({"id":"a","do":"allow","do":"escape"})", "a", BridgeAction::Escape},
                    Accepted{R"({"id":"first","id":"last","do":"allow"})", "last", BridgeAction::Allow},
                    Accepted{" \n{\"id\":\"a\",\"do\":\"allow\"}\t ", "a", BridgeAction::Allow}));

class BridgeRefuses : public testing::TestWithParam<std::string> {};

TEST_P(BridgeRefuses, GivesNothing) {
  EXPECT_EQ(Bridge::Parse(GetParam()), std::nullopt) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeRefuses,
    testing::Values("", " ", "{", R"({"id":"a","do":"allow",})", R"({"id":"a","do":"allow"} // note)",
                    R"({"id":"a","do":"allow"}{})", R"([{"id":"a","do":"allow"}])",
                    R"("{\"id\":\"a\",\"do\":\"allow\"}")", "7", "null", R"({"id":"","do":"allow"})",
                    R"({"id":true,"do":"allow"})", R"({"id":null,"do":"allow"})", R"({"id":{},"do":"allow"})",
                    R"({"id":["a"],"do":"allow"})", R"({"id":"a","do":"Allow"})",
                    R"({"id":"a","do":"ALLOW"})", R"({"id":"a","do":" allow"})", R"({"id":"a","do":null})",
                    R"({"id":"a","do":1})", R"({"id":"a","do":["allow"]})", R"({"id":"a"})",
                    R"({"do":"allow"})", R"({"ID":"a","do":"allow"})",
                    R"({"id":"a","do":"escape","do":"quit"})", R"({"id":"a","do":"allow","id":null})",
                    std::string("{\"id\":\"a\",\"do\":\"allow\"}\xFF")));

TEST(BridgeParse, LimitsTheMessageTo2000Units) {
  const std::string request = R"({"id":"a","do":"allow"})";
  const std::string atLimit = request + std::string(2000 - request.size(), ' ');
  EXPECT_TRUE(Bridge::Parse(atLimit));
  EXPECT_FALSE(Bridge::Parse(atLimit + " "));
  EXPECT_FALSE(Bridge::Parse(std::nullopt));
}

TEST(BridgeParse, CountsTheMessageInUtf16Units) {
  // "é" is two UTF-8 bytes but one unit; a character beyond the BMP is four bytes and two units.
  const std::string head = R"({"id":"a","do":"allow","x":")";
  const std::string tail = "\"}";
  const std::size_t room = 2000 - head.size() - tail.size();
  std::string accents;
  for (std::size_t i = 0; i < room; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(Bridge::Parse(head + accents + tail));
  EXPECT_FALSE(Bridge::Parse(head + accents + "\xC3\xA9" + tail));

  std::string pairs;
  for (std::size_t i = 0; i < room / 2; ++i) pairs += "\xF0\x9F\x93\xA7";
  const std::string odd = room % 2 == 1 ? " " : "";
  EXPECT_TRUE(Bridge::Parse(head + pairs + tail + odd));
  EXPECT_FALSE(Bridge::Parse(head + pairs + "\xF0\x9F\x93\xA7" + tail));
}

TEST(BridgeParse, LimitsTheIdTo64Units) {
  auto request = [](const std::string& id) { return "{\"id\":\"" + id + "\",\"do\":\"allow\"}"; };
  EXPECT_TRUE(Bridge::Parse(request(std::string(64, 'x'))));
  EXPECT_FALSE(Bridge::Parse(request(std::string(65, 'x'))));

  std::string accents;  // 64 units in 128 bytes
  for (int i = 0; i < 64; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(Bridge::Parse(request(accents)));

  std::string pairs;  // 32 characters, 64 units
  for (int i = 0; i < 32; ++i) pairs += "\xF0\x9F\x93\xA7";
  EXPECT_TRUE(Bridge::Parse(request(pairs)));
  EXPECT_FALSE(Bridge::Parse(request(pairs + "x")));

  EXPECT_TRUE(Bridge::Parse(
      R"({"id":1234567890123456789012345678901234567890123456789012345678901234,"do":"allow"})"));
  EXPECT_FALSE(Bridge::Parse(
      R"({"id":12345678901234567890123456789012345678901234567890123456789012345,"do":"allow"})"));
}

TEST(BridgeParse, RefusesNestingBeyond64Levels) {
  auto nested = [](int depth) {
    return "{\"id\":\"a\",\"do\":\"allow\",\"x\":" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(Bridge::Parse(nested(64)));
  EXPECT_FALSE(Bridge::Parse(nested(65)));
}

const NotificationsState SignedIn{"allowed", "on", "d41", "1.4"};
const NotificationsState SignedOut{"notAsked", "signedOut", std::nullopt, "1.4"};

TEST(BridgeAnswer, WritesTheExactText) {
  EXPECT_EQ(
      Bridge::Answer("7", SignedIn, std::nullopt),
      R"({"id":"7","answer":{"permission":"allowed","delivery":"on","deviceId":"d41","version":"1.4"}})");
  EXPECT_EQ(
      Bridge::Answer("7", SignedOut, "failed"),
      R"({"id":"7","error":"failed","answer":{"permission":"notAsked","delivery":"signedOut","deviceId":null,"version":"1.4"}})");
  EXPECT_EQ(Bridge::Answer(std::nullopt, NotificationsState{"denied", "waiting", "d41", "1.4"}, std::nullopt),
            R"({"answer":{"permission":"denied","delivery":"waiting","deviceId":"d41","version":"1.4"}})");
  EXPECT_EQ(
      Bridge::Answer(std::nullopt, SignedOut, "x"),
      R"({"error":"x","answer":{"permission":"notAsked","delivery":"signedOut","deviceId":null,"version":"1.4"}})");
}

TEST(BridgeAnswer, AnswersANumericIdAsAString) {
  const auto request = Bridge::Parse(R"({"id":7,"do":"allow"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(Bridge::Answer(request->Id, SignedIn, std::nullopt).rfind(R"({"id":"7",)", 0), 0u);
}

TEST(BridgeAnswer, EscapesForThePageAndReadsBack) {
  const std::string id = "</script>&\xE2\x80\x99\xF0\x9F\x93\xA7";
  const std::string error = "didn\xE2\x80\x99t \"work\"\n";
  const std::string text = Bridge::Answer(id, SignedIn, error);
  for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << text;
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_NE(text.find(R"(\u2019)"), std::string::npos);
  EXPECT_NE(text.find(R"(\uD83D\uDCE7)"), std::string::npos);

  const JsonDocument document = JsonDocument::Parse(text);
  EXPECT_EQ(document.Root().Find("id")->String(), id);
  EXPECT_EQ(document.Root().Find("error")->String(), error);
}

TEST(NotificationsStateWrite, WritesAtTheWritersPosition) {
  JsonWriter writer;
  writer.StartArray();
  SignedOut.Write(writer);
  SignedIn.Write(writer);
  writer.EndArray();
  EXPECT_EQ(writer.Text(),
            R"([{"permission":"notAsked","delivery":"signedOut","deviceId":null,"version":"1.4"},)"
            R"({"permission":"allowed","delivery":"on","deviceId":"d41","version":"1.4"}])");
}

TEST(BridgeRecords, ShowTheirMembers) {
  EXPECT_EQ((BridgeRequest{"7", BridgeAction::TurnBackOn}).ToString(),
            "BridgeRequest { Id = 7, Action = TurnBackOn }");
  EXPECT_EQ(SignedOut.ToString(),
            "NotificationsState { Permission = notAsked, Delivery = signedOut, DeviceId = , Version = 1.4 }");
  EXPECT_NE(SignedIn, SignedOut);
}

TEST(BridgeAction, HasItsWordAndName) {
  EXPECT_EQ(Bridge::Word(BridgeAction::OpenSettings), "openSettings");
  EXPECT_EQ(ToString(BridgeAction::Allow), "Allow");
  // Every word reads back as its own verb.
  for (BridgeAction action : {BridgeAction::Notifications, BridgeAction::Allow, BridgeAction::OpenSettings,
                              BridgeAction::TurnBackOn, BridgeAction::Escape}) {
    const auto request = Bridge::Parse("{\"id\":\"a\",\"do\":\"" + std::string(Bridge::Word(action)) + "\"}");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Action, action);
  }
}

struct Origin {
  std::string Source;
  std::string Base;
  bool MayAsk;
};

void PrintTo(const Origin& c, std::ostream* out) {
  *out << c.Source << " on " << c.Base;
}

class BridgeMayAsk : public testing::TestWithParam<Origin> {};

TEST_P(BridgeMayAsk, FollowsTheAppRule) {
  const Origin& c = GetParam();
  const auto base = Uri::TryParse(c.Base);
  ASSERT_TRUE(base) << c.Base;
  EXPECT_EQ(Bridge::MayAsk(c.Source, *base), c.MayAsk) << c.Source << " on " << c.Base;
}

const std::string App = BuildConfig::AppHost;
const std::string Default = BuildConfig::DefaultBase;

INSTANTIATE_TEST_SUITE_P(
    Sources, BridgeMayAsk,
    testing::Values(Origin{"https://" + App + "/inbox", Default, true},
                    Origin{"http://" + App + "/inbox", Default, false},
                    Origin{"https://evil.example/inbox", Default, false},
                    Origin{"https://" + App + ".evil.example/", Default, false},
                    Origin{"http://127.0.0.1:8123/inbox", "http://127.0.0.1:8123/", true},
                    Origin{"http://LOCALHOST:8123/", "http://localhost:8123/", true},
                    Origin{"http://127.0.0.1:8124/inbox", "http://127.0.0.1:8123/", false},
                    Origin{"https://127.0.0.1:8123/inbox", "http://127.0.0.1:8123/", false},
                    Origin{"/inbox", Default, false}, Origin{"", Default, false},
                    Origin{"not a uri", Default, false}, Origin{"about:blank", Default, false}));

}  // namespace
}  // namespace Mossquill::Core
