#include <gtest/gtest.h>

#include <string>

#include "Json.h"
#include "ServiceProcess.h"

using namespace Mossquill;

namespace {

// The local service's API as a client without the program sees it.
class ApiPagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new ServiceProcess();
    service_->Start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  HttpAnswer Call(std::string_view method, std::string_view path, std::string_view body,
                  std::optional<std::string> cookie) {
    HttpHeaders headers = {{"Content-Type", "application/json"}};
    if (cookie) headers.emplace_back("Cookie", *cookie);
    return service_->Send(method, path, body, headers);
  }

  static std::string Code(const HttpAnswer& answer) {
    try {
      const auto document = Core::JsonDocument::Parse(answer.Body);
      const auto* code = document.Root().Find("error");
      return code && code->IsString() ? code->String() : "(none)";
    } catch (const Core::JsonError&) {
      return "(not JSON)";
    }
  }

  static ServiceProcess* service_;
};

ServiceProcess* ApiPagesTest::service_ = nullptr;

TEST_F(ApiPagesTest, SignInSetsASessionCookieThatSignOutEnds) {
  // A client of its own: the shared one's cookie jar must never hold a session.
  ServiceProcess browser;
  browser.Start();
  const auto signIn = browser.Send("GET", "/signin?user=ada");
  EXPECT_EQ(signIn.Status, 302);
  EXPECT_EQ(signIn.Header("Location"), "/inbox");
  const std::string setCookie = signIn.Header("Set-Cookie").value_or("");
  EXPECT_EQ(setCookie.rfind("mq_session_token=", 0), 0u) << setCookie;
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;

  const std::string cookie = "theme=dark; " + setCookie.substr(0, setCookie.find(';'));
  const std::string body = R"({"install":"i-1"})";
  const HttpHeaders headers = {{"Content-Type", "application/json"}, {"Cookie", cookie}};
  EXPECT_EQ(browser.Send("POST", "/api/me/windows-device", body, headers).Status, 200);
  EXPECT_NE(browser.SignIn(), cookie) << "every sign-in is a session of its own";

  EXPECT_EQ(browser.Send("GET", "/signout", "", headers).Status, 302);
  const auto after = browser.Send("POST", "/api/me/windows-device", body, headers);
  EXPECT_EQ(after.Status, 401);
  EXPECT_EQ(Code(after), "signed_out");
}

TEST_F(ApiPagesTest, RefusesWhatAnEndpointDoesNotTake) {
  const std::string cookie = service_->SignIn();
  const std::string drafts = "/api/businesses/b1/drafts";
  const std::string action = "/api/businesses/b1/threads/t1/notification-action";
  struct Case {
    const char* Name;
    std::string Method, Path, Body;
    std::optional<std::string> Cookie;
    int Status;
    std::string Code;
  };
  const Case cases[] = {
      {"no cookie", "POST", drafts, R"({"mode":"reply","parentId":"m1"})", std::nullopt, 401, "signed_out"},
      {"an unknown session", "POST", drafts, R"({"mode":"reply","parentId":"m1"})", "mq_session_token=forged",
       401, "signed_out"},
      {"not JSON", "POST", "/api/me/windows-device", "install=i-1", cookie, 400, "bad_request"},
      {"no install", "POST", "/api/me/windows-device", "{}", cookie, 400, "bad_request"},
      {"a number install", "POST", "/api/me/windows-device", R"({"install":7})", cookie, 400, "bad_request"},
      {"a number device", "POST", "/api/me/push-devices/test", R"({"deviceId":7})", cookie, 400,
       "bad_request"},
      {"an unknown action", "POST", action, R"({"action":"archive","messageId":"m1"})", cookie, 400,
       "bad_request"},
      {"no message", "POST", action, R"({"action":"done"})", cookie, 400, "bad_request"},
      {"through without read", "POST", action, R"({"action":"done","messageId":"m1","through":"x"})", cookie,
       400, "bad_request"},
      {"a draft of another mode", "POST", drafts, R"({"mode":"forward","parentId":"m1"})", cookie, 400,
       "bad_request"},
      {"a draft without a parent", "POST", drafts, R"({"mode":"reply"})", cookie, 400, "bad_request"},
      {"filling an unknown draft", "PATCH", drafts + "/dr-0", R"({"html":"x"})", cookie, 404,
       "draft_not_found"},
      {"a GET of drafts", "GET", drafts, "", cookie, 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    const auto answer = Call(c.Method, c.Path, c.Body, c.Cookie);
    EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.ToString();
    EXPECT_EQ(Code(answer), c.Code) << c.Name;
  }

  const auto created = Call("POST", drafts, R"({"mode":"reply","parentId":"m1"})", cookie);
  ASSERT_EQ(created.Status, 201) << created.ToString();
  const auto document = Core::JsonDocument::Parse(created.Body);
  const std::string id = document.Root().Find("draft")->Find("id")->String();
  const auto unfilled = Call("PATCH", drafts + "/" + id, R"({"html":null})", cookie);
  EXPECT_EQ(unfilled.Status, 400);
  EXPECT_EQ(Code(unfilled), "bad_request");
  const auto elsewhere = Call("POST", "/api/businesses/b2/drafts/" + id + "/send", "{}", cookie);
  EXPECT_EQ(elsewhere.Status, 404) << "a draft belongs to its business";
}

}  // namespace
