#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <functional>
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

// The Google sign-in as the program and the browser walk it: the start page sends the browser to the
// program's link, whose token the program finishes with the proof.
HttpAnswer SignInWithGoogle(ServiceProcess& browser) {
  const std::string proof(43, 'p');
  const auto state = QCryptographicHash::hash(QByteArray::fromStdString(proof), QCryptographicHash::Sha256)
                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                         .toStdString();
  const auto started =
      browser.Send("GET", "/api/windows/google?state=" + state + "&return=%2Finbox%2Fcompose");
  const std::string link = started.Header("Location").value_or("");
  const auto from = link.find("token=") + 6;
  if (started.Status != 302 || from < 6) return started;
  const std::string token = link.substr(from, link.find('&', from) - from);
  return browser.Send(
      "GET", "/api/windows/google/finish?token=" + token + "&proof=" + proof + "&return=%2Finbox%2Fcompose");
}

// Every way of signing in gives the same kind of session: a lasting cookie that the API takes and the pages
// show with a sign-out button, which ends it.
TEST_F(ApiPagesTest, EveryWayOfSigningInGivesASessionTheApiTakesAndThePageEnds) {
  ServiceProcess browser;
  browser.Start();
  const HttpHeaders form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  struct Way {
    const char* Name;
    std::function<HttpAnswer()> SignIn;
    int Status;
    std::string Location, User;
  };
  const Way ways[] = {
      {"the address", [&] { return browser.Send("GET", "/signin?user=ada"); }, 302, "/inbox", "ada"},
      {"the page's form",
       [&] {
         return browser.Send("POST", "/signin", "user=Grace+H%C3%B6pper&return=%2Fsettings%2Fnotifications",
                             form);
       },
       303, "/settings/notifications", "Grace Höpper"},
      {"a blank name", [&] { return browser.Send("POST", "/signin", "user=+&return=%2F%2Fevil", form); }, 303,
       "/inbox", "ada"},
      {"Google", [&] { return SignInWithGoogle(browser); }, 302, "/inbox/compose", "ada"},
  };
  const std::string body = R"({"install":"i-1"})";
  for (const auto& way : ways) {
    const auto signedIn = way.SignIn();
    EXPECT_EQ(signedIn.Status, way.Status) << way.Name << ": " << signedIn.ToString();
    EXPECT_EQ(signedIn.Header("Location"), way.Location) << way.Name;
    const std::string setCookie = signedIn.Header("Set-Cookie").value_or("");
    ASSERT_EQ(setCookie.rfind("mq_session_token=", 0), 0u) << way.Name << ": " << setCookie;
    EXPECT_EQ(setCookie.substr(setCookie.find(';')), "; Path=/; Max-Age=2592000; HttpOnly") << way.Name;
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const HttpHeaders headers = {{"Content-Type", "application/json"}, {"Cookie", cookie}};
    EXPECT_EQ(browser.Send("POST", "/api/me/windows-device", body, headers).Status, 200) << way.Name;

    const auto page = browser.Send("GET", "/inbox/compose", "", {{"Cookie", cookie}}).Body;
    EXPECT_NE(page.find("<span id=\"account-user\">" + way.User + "</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("action=\"/signout\""), std::string::npos) << way.Name;
    EXPECT_EQ(page.find("id=\"signin\""), std::string::npos) << way.Name;

    HttpHeaders signOut = form;
    signOut.emplace_back("Cookie", cookie);
    const auto out = browser.Send("POST", "/signout", "return=%2Finbox%2Fcompose", signOut);
    EXPECT_EQ(out.Status, 303) << way.Name;
    EXPECT_EQ(out.Header("Location"), "/inbox/compose") << way.Name;
    EXPECT_EQ(out.Header("Set-Cookie"), "mq_session_token=; Path=/; Max-Age=0") << way.Name;
    EXPECT_EQ(Code(browser.Send("POST", "/api/me/windows-device", body, headers)), "signed_out") << way.Name;
    const auto after = browser.Send("GET", "/inbox/compose", "", {{"Cookie", cookie}}).Body;
    EXPECT_NE(after.find("id=\"signin\""), std::string::npos) << way.Name;
  }
  EXPECT_EQ(browser.Send("POST", "/signin", "user=" + std::string(65, 'a'), form).Status, 400);
}

// Signed out, every page offers the form, which brings the user back to the page; a Google sign-in that
// came back with an error says so there.
TEST_F(ApiPagesTest, SignedOutPagesOfferTheSignInFormAndShowAGoogleSignInsError) {
  for (const std::string page : {"/inbox", "/inbox/compose", "/settings/notifications"}) {
    const auto body = service_->Send("GET", page).Body;
    EXPECT_NE(body.find(R"(<form class="account" id="signin" method="post" action="/signin">)"),
              std::string::npos)
        << page;
    EXPECT_NE(body.find(R"(<input type="hidden" name="return" value=")" + page + "\">"), std::string::npos)
        << body;
    EXPECT_EQ(body.find("<!--account-->"), std::string::npos) << page;
    EXPECT_EQ(body.find("signin-error"), std::string::npos) << page;
  }
  const auto refused = service_->Send("GET", "/inbox?error=access_denied").Body;
  EXPECT_NE(refused.find("Sign-in didn't finish (access_denied)."), std::string::npos) << refused;
  const auto forged = service_->Send("GET", "/inbox?error=%3Cscript%3Ex%22").Body;
  EXPECT_NE(forged.find("(&lt;script&gt;x&quot;)"), std::string::npos) << forged;
  EXPECT_EQ(forged.find("<script>x"), std::string::npos);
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
