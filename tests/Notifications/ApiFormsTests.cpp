/*
 * Checks the pure text helpers of Api without any network: Body turns ordered key and
 * optional-value pairs into a JSON object, Read follows keys into JSON text, Segment and
 * DataString percent-escape text, and the path builders join them. Each test runs a table of cases
 * in a loop and streams the case's name into any failure, so a failing row names itself. The path
 * test also pins each Api path to the one the Core::Service fixture builds for the same endpoint.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "Errors.h"
#include "Notifications/Api.h"
#include "Service.h"

namespace Mossquill::Tests {
namespace {

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(ApiBody, WritesTheGivenPairsInOrderAndLeavesOutAbsentValues) {
  struct Case {
    const char* Name;
    Pairs Given;
    std::string Json;
  };
  const Case cases[] = {
      {"none", {}, "{}"},
      {"only absent values", {{"through", std::nullopt}}, "{}"},
      {"the middle one absent",
       {{"action", "read"}, {"through", std::nullopt}, {"messageId", "m-1"}},
       R"({"action":"read","messageId":"m-1"})"},
      {"order kept, not sorted", {{"z", "1"}, {"a", "2"}}, R"({"z":"1","a":"2"})"},
      {"an empty value is a value", {{"html", ""}}, R"({"html":""})"},
      {"quotes and markup escaped",
       {{"html", "<p>\"hi\"</p>"}},
       R"({"html":"\u003Cp\u003E\u0022hi\u0022\u003C/p\u003E"})"},
      {"non-ASCII escaped", {{"install", "é"}}, R"({"install":"\u00E9"})"},
  };
  // The structured binding takes the Case fields in declaration order, so the names must line up
  // with Name, Given and Json.
  for (const auto& [name, given, json] : cases) EXPECT_EQ(Api::Body(given), json) << name;
}

TEST(ApiRead, FollowsTheKeysToAStringOrANumbersOwnText) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* Name;
    std::string Json;
    Keys Path;
    std::optional<std::string> Value;
  };
  // Shared by every case except the last two, which walk their own paths.
  const Keys deviceId{"device", "id"};
  const Case cases[] = {
      {"string", R"({"device":{"id":"wd-1"}})", deviceId, "wd-1"},
      {"number as written", R"({"device":{"id":42}})", deviceId, "42"},
      {"number keeps its form", R"({"device":{"id":4.20e1}})", deviceId, "4.20e1"},
      {"negative number", R"({"device":{"id":-0.5}})", deviceId, "-0.5"},
      {"escapes decoded", R"({"device":{"id":"a\u00e9\"b"}})", deviceId, "aé\"b"},
      {"empty string", R"({"device":{"id":""}})", deviceId, ""},
      {"null", R"({"device":{"id":null}})", deviceId, std::nullopt},
      {"true", R"({"device":{"id":true}})", deviceId, std::nullopt},
      {"object", R"({"device":{"id":{"v":"x"}}})", deviceId, std::nullopt},
      {"array", R"({"device":{"id":["x"]}})", deviceId, std::nullopt},
      {"device an array", R"({"device":[{"id":"wd-1"}]})", deviceId, std::nullopt},
      {"device a string", R"({"device":"wd-1"})", deviceId, std::nullopt},
      {"key missing", R"({"device":{}})", deviceId, std::nullopt},
      {"keys are case-sensitive", R"({"device":{"Id":"wd-1"}})", deviceId, std::nullopt},
      {"root an array", R"([{"device":{"id":"wd-1"}}])", deviceId, std::nullopt},
      {"the last of a repeated key", R"({"device":{"id":"a","id":"b"}})", deviceId, "b"},
      {"not JSON", "<html>502</html>", deviceId, std::nullopt},
      {"empty text", "", deviceId, std::nullopt},
      {"cut short", R"({"device":{"id":"wd-1")", deviceId, std::nullopt},
      {"no keys: the root", R"("whole")", {}, "whole"},
      {"deeper", R"({"draft":{"meta":{"id":"dr-9"}}})", {"draft", "meta", "id"}, "dr-9"},
  };
  for (const auto& [name, json, path, value] : cases) EXPECT_EQ(Api::Read(json, path), value) << name;
}

// Letters, digits, "-", "_", "." and "~" pass through unchanged. A segment that is exactly "." or
// ".." has its dots escaped as %2E so it cannot act as a relative path step, while "..." is left
// alone. "%" becomes %25, so text that is already escaped, such as %2F, is escaped again as %252F.
// Non-ASCII text goes out as UTF-8 bytes.
TEST(ApiSegment, EscapesEverythingButUnreservedCharactersAndLoneDots) {
  const std::pair<std::string, std::string> cases[] = {
      {"wd-1", "wd-1"},       {"AbC_09-x", "AbC_09-x"}, {"a.b~c", "a.b~c"}, {"...", "..."},
      {".", "%2E"},           {"..", "%2E%2E"},         {"a/b", "a%2Fb"},   {"../live", "..%2Flive"},
      {"q?x=1", "q%3Fx%3D1"}, {"h#f", "h%23f"},         {"50%", "50%25"},   {"%2F", "%252F"},
      {"a b+c", "a%20b%2Bc"}, {"é", "%C3%A9"},          {"a\\b", "a%5Cb"},  {"a;b@c:d", "a%3Bb%40c%3Ad"},
  };
  for (const auto& [value, segment] : cases) EXPECT_EQ(Api::Segment(value), segment) << value;
  // An empty value throws instead of giving an empty segment.
  EXPECT_THROW(Api::Segment(""), Core::InvalidOperationError);
}

// Used for query values. Unlike Segment, it accepts empty text and returns empty text. In the
// timestamp, colons become %3A and the plus becomes %2B, while digits, "-", "T" and "." stay as
// they are.
TEST(ApiDataString, KeepsOnlyLettersDigitsAndDashUnderscoreDotTilde) {
  EXPECT_EQ(Api::DataString("2026-12-12T10:35:57.1234567+00:00"),
            "2026-12-12T10%3A35%3A57.1234567%2B00%3A00");
  EXPECT_EQ(Api::DataString("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(Api::DataString("/?#&= é"), "%2F%3F%23%26%3D%20%C3%A9");
  EXPECT_EQ(Api::DataString(""), "");
}

// Plain ids read exactly as the paths always did; anything else stays inside its one segment.
TEST(ApiPaths, PlainIdsReadAsBeforeAndOthersStayOneSegment) {
  using Core::Service;
  const auto since = Core::DateTimeOffset::FromParts(2026, 12, 12, 10, 35, 57, 1234567, 0);
  struct Case {
    const char* Name;
    std::string Path;
    std::string Expected;
  };
  // The first eight rows compare each Api path with the Path of the matching Service fixture call,
  // so the two cannot drift apart. The other arguments to those calls matter only in that only
  // .Path is compared. The later rows give literal paths, including hostile ids held inside one
  // segment.
  const Case cases[] = {
      {"ticket", Api::TicketPath("wd-1"), Service::LiveTicket("wd-1").Path},
      {"missed", Api::MissedPath("wd-1", since), Service::MissedNotices("wd-1", since).Path},
      {"register", Api::RegisterPath(), Service::RegisterDevice("i").Path},
      {"test", Api::TestPath(), Service::TestNotification(std::nullopt).Path},
      {"action", Api::ActionPath("b_1", "t-2"),
       Service::NotificationAction("b_1", "t-2", "done", "m", {}).Path},
      {"drafts", Api::DraftsPath("b1"), Service::CreateReplyDraft("b1", "m").Path},
      {"draft", Api::DraftPath("b1", "dr-3"), Service::FillDraft("b1", "dr-3", "").Path},
      {"send", Api::SendPath("b1", "dr-3"), Service::SendDraft("b1", "dr-3").Path},
      {"plain texts", Api::ActionPath("b1", "t2"), "/api/businesses/b1/threads/t2/notification-action"},
      {"missed time escaped", Api::MissedPath("wd-1", since),
       "/api/me/windows-device/wd-1/missed?since=2026-12-12T10%3A35%3A57.1234567%2B00%3A00"},
      {"missed with an offset", Api::MissedPath("wd-1", since.ToOffset(-(3 * 60 + 30))),
       "/api/me/windows-device/wd-1/missed?since=2026-12-12T07%3A05%3A57.1234567-03%3A30"},
      {"ticket of a hostile id", Api::TicketPath("../x?y#z"), "/api/me/windows-device/..%2Fx%3Fy%23z/live"},
      {"missed of a hostile id", Api::MissedPath("a/b?since=x", since),
       "/api/me/windows-device/a%2Fb%3Fsince%3Dx/missed?since=2026-12-12T10%3A35%3A57.1234567%2B00%3A00"},
      {"action of lone dots", Api::ActionPath("..", "."),
       "/api/businesses/%2E%2E/threads/%2E/notification-action"},
      {"send of a path", Api::SendPath("b1", "x/../../y"), "/api/businesses/b1/drafts/x%2F..%2F..%2Fy/send"},
  };
  // In the offset row, ToOffset(-210 minutes) writes the same instant at -03:30, so 10:35 at
  // offset zero becomes 07:05, and the minus sign stays unescaped.
  for (const auto& [name, path, expected] : cases) EXPECT_EQ(path, expected) << name;
  // Empty ids throw, just as Segment does.
  EXPECT_THROW(Api::DraftPath("b1", ""), Core::InvalidOperationError);
  EXPECT_THROW(Api::TicketPath(""), Core::InvalidOperationError);
}

}  // namespace
}  // namespace Mossquill::Tests
