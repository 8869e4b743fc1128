#include "Service.h"

#include <gtest/gtest.h>

#include "Errors.h"
#include "Support/Printers.h"

using namespace Mossquill::Core;

TEST(ServiceTests, JudgesAnswersByStatus) {
  using R = ReportAnswer;
  using A = ApiAnswer;
  using T = TicketAnswer;
  struct Case {
    int Status;
    ReportAnswer Report;
    ApiAnswer Api;
    TicketAnswer Ticket;
  };
  const Case cases[] = {
      // No answer at all (the client gave up) is a failure like any other.
      {0, R::Retry, A::Failed, T::Retry},
      {100, R::Retry, A::Failed, T::Retry},
      {199, R::Retry, A::Failed, T::Retry},
      {200, R::Taken, A::Success, T::Ticket},
      {201, R::Taken, A::Success, T::Ticket},
      {202, R::Taken, A::Success, T::Ticket},
      {204, R::Taken, A::Success, T::Ticket},
      {299, R::Taken, A::Success, T::Ticket},
      // A redirect that reaches the program was not followed: the batch was not delivered.
      {300, R::Retry, A::Failed, T::Retry},
      {301, R::Retry, A::Failed, T::Retry},
      {302, R::Retry, A::Failed, T::Retry},
      {304, R::Retry, A::Failed, T::Retry},
      {307, R::Retry, A::Failed, T::Retry},
      {308, R::Retry, A::Failed, T::Retry},
      {400, R::Refused, A::Failed, T::Retry},
      {401, R::Retry, A::SignedOut, T::SignedOut},
      {403, R::Retry, A::Failed, T::Retry},
      {404, R::Retry, A::Failed, T::DeviceGone},
      {405, R::Retry, A::Failed, T::Retry},
      {408, R::Retry, A::Failed, T::Retry},
      {410, R::Retry, A::Failed, T::Retry},
      {412, R::Retry, A::Failed, T::Retry},
      {413, R::Refused, A::Failed, T::Retry},
      {414, R::Retry, A::Failed, T::Retry},
      {415, R::Retry, A::Failed, T::Retry},
      {429, R::Retry, A::Failed, T::Retry},
      {500, R::Retry, A::Failed, T::Retry},
      {502, R::Retry, A::Failed, T::Retry},
      {503, R::Retry, A::Failed, T::Retry},
      {504, R::Retry, A::Failed, T::Retry},
      {599, R::Retry, A::Failed, T::Retry},
      {600, R::Retry, A::Failed, T::Retry},
      {-1, R::Retry, A::Failed, T::Retry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToString(Service::JudgeReport(c.Status)), ToString(c.Report)) << c.Status;
    EXPECT_EQ(ToString(Service::JudgeApi(c.Status)), ToString(c.Api)) << c.Status;
    EXPECT_EQ(ToString(Service::JudgeTicket(c.Status)), ToString(c.Ticket)) << c.Status;
    EXPECT_EQ(Service::IsSuccess(c.Status), c.Api == A::Success) << c.Status;
  }
}

TEST(ServiceTests, OriginAndAddressKeepOnlyWhatTheBaseContributes) {
  struct Case {
    std::string Base, Origin, Address;
  };
  // Address of "/api/windows/report?x=1" against each base.
  const Case cases[] = {
      {"https://app.mossquill.example", "https://app.mossquill.example",
       "https://app.mossquill.example/api/windows/report?x=1"},
      {"https://app.mossquill.example/", "https://app.mossquill.example",
       "https://app.mossquill.example/api/windows/report?x=1"},
      {"https://App.Mossquill.Example:443/inbox/42?tab=open#top", "https://app.mossquill.example",
       "https://app.mossquill.example/api/windows/report?x=1"},
      {"http://127.0.0.1:43123/base/path/", "http://127.0.0.1:43123",
       "http://127.0.0.1:43123/api/windows/report?x=1"},
      {"http://localhost", "http://localhost", "http://localhost/api/windows/report?x=1"},
      {"http://localhost:80/", "http://localhost", "http://localhost/api/windows/report?x=1"},
      {"https://localhost:80/", "https://localhost:80", "https://localhost:80/api/windows/report?x=1"},
      {"http://[::1]:8080/x", "http://[::1]:8080", "http://[::1]:8080/api/windows/report?x=1"},
      // The origin never carries credentials; resolving a path keeps the authority as it is.
      {"https://u:p@app.mossquill.example/", "https://app.mossquill.example",
       "https://u:p@app.mossquill.example/api/windows/report?x=1"},
  };
  for (const auto& c : cases) {
    const auto base = Uri::TryParse(c.Base);
    ASSERT_TRUE(base) << c.Base;
    EXPECT_EQ(Service::Origin(*base), c.Origin) << c.Base;
    EXPECT_EQ(Service::Address(*base, "/api/windows/report?x=1"), c.Address) << c.Base;
  }
}

TEST(ServiceTests, AddressNeedsAnAbsolutePath) {
  const auto base = *Uri::TryParse("https://app.mossquill.example/inbox");
  EXPECT_THROW(Service::Address(base, ""), InvalidOperationError);
  EXPECT_THROW(Service::Address(base, "api/windows/report"), InvalidOperationError);
  // A path that looks like an authority stays on the service's host.
  EXPECT_EQ(Service::Address(base, "//evil.example/x"), "https://app.mossquill.example//evil.example/x");
}

TEST(ServiceTests, UserAgentNamesTheVersion) {
  EXPECT_EQ(Service::UserAgent("1.0"), "MossquillWindows/1.0");
  EXPECT_EQ(Service::UserAgent(""), "MossquillWindows/");
}

TEST(ServiceTests, ApiCallsHaveTheirMethodPathAndBody) {
  const auto since = DateTimeOffset::FromParts(2026, 12, 12, 10, 35, 57, 1234567);
  const auto sinceEast = DateTimeOffset::FromParts(2026, 12, 12, 11, 35, 57, 0, 60);
  struct Case {
    ServiceCall Actual, Expected;
  };
  const Case cases[] = {
      {Service::LiveTicket("dev-1"), {HttpMethod::Get, "/api/me/windows-device/dev-1/live", std::nullopt}},
      {Service::MissedNotices("42", since),
       {HttpMethod::Get, "/api/me/windows-device/42/missed?since=2026-12-12T10%3A35%3A57.1234567%2B00%3A00",
        std::nullopt}},
      {Service::MissedNotices("42", sinceEast),
       {HttpMethod::Get, "/api/me/windows-device/42/missed?since=2026-12-12T11%3A35%3A57.0000000%2B01%3A00",
        std::nullopt}},
      {Service::RegisterDevice("5f2c0d1e-7a3b-4c9d-8e6f-0a1b2c3d4e5f"),
       {HttpMethod::Post, "/api/me/windows-device", R"({"install":"5f2c0d1e-7a3b-4c9d-8e6f-0a1b2c3d4e5f"})"}},
      {Service::TestNotification("17"),
       {HttpMethod::Post, "/api/me/push-devices/test", R"({"deviceId":"17"})"}},
      {Service::TestNotification(std::nullopt), {HttpMethod::Post, "/api/me/push-devices/test", "{}"}},
      {Service::NotificationAction("b1", "t2", "done", "m3", std::nullopt),
       {HttpMethod::Post, "/api/businesses/b1/threads/t2/notification-action",
        R"({"action":"done","messageId":"m3"})"}},
      {Service::NotificationAction("b1", "t2", "read", "m3", "2026-12-12T10:35:57Z"),
       {HttpMethod::Post, "/api/businesses/b1/threads/t2/notification-action",
        R"({"action":"read","messageId":"m3","through":"2026-12-12T10:35:57Z"})"}},
      {Service::NotificationAction("b1", "t2", "read", "m3", std::nullopt),
       {HttpMethod::Post, "/api/businesses/b1/threads/t2/notification-action",
        R"({"action":"read","messageId":"m3"})"}},
      // "through" belongs to "read" only, whatever the caller passes.
      {Service::NotificationAction("b1", "t2", "unsubscribe", "m3", "2026-12-12T10:35:57Z"),
       {HttpMethod::Post, "/api/businesses/b1/threads/t2/notification-action",
        R"({"action":"unsubscribe","messageId":"m3"})"}},
      {Service::CreateReplyDraft("b1", "m3"),
       {HttpMethod::Post, "/api/businesses/b1/drafts", R"({"mode":"reply","parentId":"m3"})"}},
      {Service::FillDraft("b1", "d9", "<p>Thanks</p>"),
       {HttpMethod::Patch, "/api/businesses/b1/drafts/d9",
        R"({"html":"\u003Cp\u003EThanks\u003C/p\u003E"})"}},
      {Service::SendDraft("b1", "d9"), {HttpMethod::Post, "/api/businesses/b1/drafts/d9/send", "{}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Actual, c.Expected) << c.Actual.ToString();
  }
}

TEST(ServiceTests, BodyLeavesOutAbsentValuesAndKeepsTheOrder) {
  EXPECT_EQ(Service::Body({}), "{}");
  EXPECT_EQ(Service::Body({{"a", "1"}, {"b", std::nullopt}, {"c", "3"}}), R"({"a":"1","c":"3"})");
  EXPECT_EQ(Service::Body({{"z", ""}, {"a", "x"}}), R"({"z":"","a":"x"})");
  EXPECT_EQ(Service::Body({{"b", std::nullopt}}), "{}");
  EXPECT_EQ(Service::Body({{"text", "say \"hi\"\n"}}), R"({"text":"say \u0022hi\u0022\n"})");
}

TEST(ServiceTests, CallTextNamesItsMembers) {
  EXPECT_EQ(Service::LiveTicket("7").ToString(),
            "ServiceCall { Method = GET, Path = /api/me/windows-device/7/live, Body = (none) }");
  EXPECT_EQ(Service::SendDraft("b", "d").ToString(),
            "ServiceCall { Method = POST, Path = /api/businesses/b/drafts/d/send, Body = {} }");
}
