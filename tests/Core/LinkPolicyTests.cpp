#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "BuildConfig.h"
#include "LinkPolicy.h"
#include "Uri.h"

namespace Mossquill::Core {
namespace {

const std::string App = BuildConfig::AppHost;
const std::string Www = BuildConfig::WwwHost;
const std::string Domain = BuildConfig::WebDomain;
const std::string Default = BuildConfig::DefaultBase;
const std::string Loopback = "http://127.0.0.1:8123/";

Uri Parse(const std::string& text) {
  std::optional<Uri> uri = Uri::TryParse(text);
  if (!uri) throw std::invalid_argument("test address does not parse: " + text);
  return *uri;
}

struct AppCase {
  std::string Address;
  std::string Base;
  bool IsApp;
};

void PrintTo(const AppCase& c, std::ostream* out) {
  *out << c.Address << " on " << c.Base;
}

class LinkPolicyIsApp : public testing::TestWithParam<AppCase> {};

TEST_P(LinkPolicyIsApp, Answers) {
  const AppCase& c = GetParam();
  EXPECT_EQ(LinkPolicy::IsApp(Parse(c.Address), Parse(c.Base)), c.IsApp) << c.Address << " on " << c.Base;
  EXPECT_EQ(LinkPolicy::IsApp(c.Address, Parse(c.Base)), c.IsApp) << c.Address << " as text";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkPolicyIsApp,
    testing::Values(
        AppCase{"https://" + App + "/inbox", Default, true},
        AppCase{"http://" + App + "/inbox", Default, false},
        AppCase{"https://" + App + ":8443/inbox", Default, true},
        AppCase{"https://" + Www + "/pricing", Default, true},
        AppCase{"https://" + Domain + "/", Default, true}, AppCase{"http://" + Domain + "/", Default, false},
        AppCase{"wss://" + App + "/", Default, false}, AppCase{"https://foreign.example/", Default, false},
        AppCase{"https://sub." + App + "/", Default, false}, AppCase{"mailto:someone", Default, false},
        // A local service as base: its own host, scheme and port only.
        AppCase{"http://127.0.0.1:8123/inbox", Loopback, true},
        AppCase{"http://127.0.0.1:8124/inbox", Loopback, false},
        AppCase{"https://127.0.0.1:8123/inbox", Loopback, false},
        AppCase{"http://localhost:8123/inbox", Loopback, false},
        AppCase{"http://LocalHost:8123/", "http://localhost:8123/", true},
        // The own hosts stay https-only whatever the base is.
        AppCase{"https://" + App + "/", Loopback, true},
        AppCase{"http://" + App + "/", "http://" + App + "/", false},
        // A base elsewhere: host ignoring case, default port when none is written.
        AppCase{"https://STAGING.example/x", "https://staging.example/", true},
        AppCase{"https://staging.example:443/x", "https://staging.example/", true},
        AppCase{"https://staging.example:444/x", "https://staging.example/", false},
        AppCase{"http://staging.example/x", "https://staging.example/", false}));

TEST(LinkPolicyIsApp, RefusesTextThatIsNoAbsoluteAddress) {
  EXPECT_FALSE(LinkPolicy::IsApp("/inbox", Parse(Default)));
  EXPECT_FALSE(LinkPolicy::IsApp("", Parse(Default)));
}

struct DecideCase {
  std::string Address;
  bool MainFrame;
  bool NewWindow;
  bool UserInitiated;
  LinkDecision Decision;
};

std::ostream& operator<<(std::ostream& out, const DecideCase& c) {
  return out << c.Address << " main=" << c.MainFrame << " new=" << c.NewWindow << " user=" << c.UserInitiated;
}

class LinkPolicyDecide : public testing::TestWithParam<DecideCase> {};

TEST_P(LinkPolicyDecide, Decides) {
  const DecideCase& c = GetParam();
  EXPECT_EQ(
      ToString(LinkPolicy::Decide(c.Address, Parse(Default), c.MainFrame, c.NewWindow, c.UserInitiated)),
      ToString(c.Decision));
}

using enum LinkDecision;

INSTANTIATE_TEST_SUITE_P(
    Navigations, LinkPolicyDecide,
    testing::Values(DecideCase{"", true, false, true, Ignore},
                    DecideCase{"/inbox", true, false, true, Ignore},
                    DecideCase{"javascript:alert(1)", true, false, true, Ignore},
                    DecideCase{"JavaScript:alert(1)", false, true, true, Ignore},
                    // Local documents load in place, never as a window of their own.
                    DecideCase{"about:blank", false, true, false, Ignore},
                    DecideCase{"about:blank", false, false, false, Stay},
                    DecideCase{"about:blank", true, false, false, Stay},
                    DecideCase{"data:text/html,hi", false, true, true, Ignore},
                    DecideCase{"data:text/html,hi", true, false, true, Stay},
                    DecideCase{"blob:https://" + App + "/0d6f", false, true, true, Ignore},
                    DecideCase{"blob:https://" + App + "/0d6f", false, false, false, Stay},
                    // Only mail and phone links leave for the system.
                    DecideCase{"mailto:someone@example.com", true, false, true, OpenOutside},
                    DecideCase{"mailto:someone@example.com", false, false, false, OpenOutside},
                    DecideCase{"mailto:someone@example.com", false, true, true, OpenOutside},
                    DecideCase{"MAILTO:someone@example.com", true, false, true, OpenOutside},
                    DecideCase{"tel:+15550100", false, true, true, OpenOutside},
                    DecideCase{"file:///etc/passwd", true, false, true, Ignore},
                    DecideCase{"file:///C:/Windows/system32/calc.exe", false, true, true, Ignore},
                    DecideCase{"ms-settings:notifications", true, false, true, Ignore},
                    DecideCase{"ftp://files.example/x.zip", false, true, true, Ignore},
                    DecideCase{"mossquill-windows://signin?code=1", true, false, true, Ignore},
                    // The app itself.
                    DecideCase{"https://" + App + "/inbox", true, false, true, Stay},
                    DecideCase{"https://" + App + "/inbox", false, false, false, Stay},
                    DecideCase{"https://" + App + "/inbox", true, true, true, OpenOutside},
                    DecideCase{"https://" + App + "/files/Report.PDF", true, true, true, Download},
                    DecideCase{"https://" + App + "/files/report.pdf?x=1#p", false, true, true, Download},
                    DecideCase{"https://" + App + "/files/report.pdf", true, false, true, Stay},
                    DecideCase{"http://" + App + "/inbox", false, false, false,
                               Stay},  // a frame loading on its own
                    DecideCase{"http://" + App + "/inbox", true, false, true, OpenOutside},
                    // Google sign-in: main frame or new window only.
                    DecideCase{"https://accounts.google.com/o/oauth2", true, false, true, SignInWithGoogle},
                    DecideCase{"https://ACCOUNTS.google.com/o/oauth2", false, true, false, SignInWithGoogle},
                    DecideCase{"https://accounts.google.com/o/oauth2", false, false, true, OpenOutside},
                    DecideCase{"https://accounts.google.com/o/oauth2", false, false, false, Stay},
                    // Billing pages in the main frame only.
                    DecideCase{"https://checkout.stripe.com/c/pay", true, false, true, Stay},
                    DecideCase{"https://billing.stripe.com/p/session", true, false, false, Stay},
                    DecideCase{"https://checkout.stripe.com/c/pay", false, true, true, OpenOutside},
                    DecideCase{"https://checkout.stripe.com/c/pay", false, false, true, OpenOutside},
                    // Foreign hosts.
                    DecideCase{"https://foreign.example/", true, false, false, OpenOutside},
                    DecideCase{"https://foreign.example/", false, false, false, Stay},
                    DecideCase{"https://foreign.example/", false, false, true, OpenOutside},
                    DecideCase{"https://foreign.example/", false, true, false, OpenOutside}));

TEST(LinkPolicyDecide, IgnoresAMissingAddress) {
  EXPECT_EQ(LinkPolicy::Decide(std::nullopt, Parse(Default), true, false, true), LinkDecision::Ignore);
}

TEST(LinkPolicyDecide, KeepsALocalBaseInThePanel) {
  const Uri base = Parse(Loopback);
  EXPECT_EQ(LinkPolicy::Decide(Parse("http://127.0.0.1:8123/inbox"), base, true, false, true),
            LinkDecision::Stay);
  EXPECT_EQ(LinkPolicy::Decide(Parse("http://127.0.0.1:8123/a.zip"), base, false, true, true),
            LinkDecision::Download);
  // The real service over plain http is still no app page.
  EXPECT_EQ(LinkPolicy::Decide(Parse("http://" + App + "/inbox"), base, true, false, true),
            LinkDecision::OpenOutside);
}

TEST(LinkPolicyIsFile, LooksAtThePathOnly) {
  const std::string origin = "https://" + App;
  struct Case {
    std::string Path;
    bool IsFile;
  };
  for (const Case& c :
       {Case{"/attachments/123", true}, Case{"/ATTACHMENTS/123", true}, Case{"/x/attachments/", true},
        Case{"/attachments", false}, Case{"/mail/42/Download", true}, Case{"/mail/42/downloads", false},
        Case{"/download", true}, Case{"/a.eml", true}, Case{"/a.PDF", true}, Case{"/a.csv", true},
        Case{"/a.mbox", true}, Case{"/a.zip", true}, Case{"/a.zip/", false}, Case{"/a.pdfx", false},
        Case{"/inbox", false}, Case{"/", false}, Case{"/inbox?file=a.pdf", false},
        Case{"/inbox#a.pdf", false}}) {
    EXPECT_EQ(LinkPolicy::IsFile(Parse(origin + c.Path)), c.IsFile) << c.Path;
  }
}

TEST(LinkDecision, HasItsName) {
  EXPECT_EQ(ToString(LinkDecision::OpenOutside), "OpenOutside");
  EXPECT_EQ(ToString(LinkDecision::Download), "Download");
  EXPECT_EQ(ToString(LinkDecision::SignInWithGoogle), "SignInWithGoogle");
}

}  // namespace
}  // namespace Mossquill::Core
