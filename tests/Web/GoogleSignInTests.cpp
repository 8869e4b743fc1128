// The Google sign-in hand-off: the safe return path, the start in the browser, every check of the link
// that comes back, the link scheme's registration, and the whole round trip through the local service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base64.h"
#include "ControllerFixture.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/Registry.h"
#include "Service.h"
#include "Support.h"
#include "Support/FileReplacements.h"
#include "Support/Printers.h"
#include "Web/GoogleSignIn.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// What Navigate was asked, from any thread.
class Navigations {
 public:
  // Stores the address as its string form under the lock, so Navigate callbacks on any thread can
  // append while the test reads.
  void Add(const Core::Uri& uri) {
    std::lock_guard guard(lock_);
    seen_.push_back(uri.ToString());
  }
  // Returns a copy taken under the lock, so the caller can keep using it while more navigations
  // arrive.
  std::vector<std::string> Seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  // Polls Seen through WaitUntil until at least count navigations have arrived, and returns false
  // if WaitUntil gives up first.
  bool WaitFor(std::size_t count) {
    return WaitUntil([&] { return Seen().size() >= count; });
  }

 private:
  // Mutable so that the const Seen can still take the lock.
  mutable std::mutex lock_;
  std::vector<std::string> seen_;
};

// The local service's base address: tests point Config::UseBase at it and build every expected
// address on it.
std::string Base() {
  return Service().BaseUrl();
}

// Any return that is not a single-slash path falls back to "/inbox". That covers relative "inbox",
// protocol-relative "//", a backslash after the slash, empty input and nullopt. For length,
// long1999 is one slash plus 1998 letters, 1999 characters, and is kept. The case with 1999
// letters after the slash is 2000 characters long and falls back.
TEST(GoogleSignInRules, SafeReturnKeepsOnlyPathsOfTheService) {
  Config::UseBase(Base());
  const std::string long1999 = "/" + std::string(1998, 'a');
  struct Case {
    std::string Path;
    std::string Expected;
  };
  const Case cases[] = {
      {"inbox", "/inbox"},
      {"//evil", "/inbox"},
      {"/\\evil", "/inbox"},
      {"", "/inbox"},
      {"/" + std::string(1999, 'a'), "/inbox"},
      {long1999, long1999},
      {"/inbox/42?x=1", "/inbox/42?x=1"},
      // Address readers drop tab, CR and LF, and take a backslash for a slash: each of these names a host.
      {"/\t/evil.example", "/inbox"},
      {"/\r\n/evil.example", "/inbox"},
      {"/\t\\evil.example/x", "/inbox"},
      {"/@evil.example", "/@evil.example"},
  };
  // Streaming c.Path names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(GoogleSignIn::SafeReturn(c.Path), c.Expected) << c.Path;
  EXPECT_EQ(GoogleSignIn::SafeReturn(std::nullopt), "/inbox");
}

TEST(GoogleSignInRules, ReturnPathPageStateAndFindLink) {
  Config::UseBase(Base());
  // A page on another host gives "/inbox"; a page on the service keeps its path and query.
  EXPECT_EQ(GoogleSignIn::ReturnPath(Core::Uri::TryParse("https://elsewhere.example/settings")), "/inbox");
  EXPECT_EQ(GoogleSignIn::ReturnPath(Core::Uri::TryParse(Base() + "/settings/notifications")),
            "/settings/notifications");
  EXPECT_EQ(GoogleSignIn::ReturnPath(Core::Uri::TryParse(Base() + "/inbox/123?tab=open")),
            "/inbox/123?tab=open");
  EXPECT_EQ(GoogleSignIn::ReturnPath(std::nullopt), "/inbox");
  // Started from the page of a failed sign-in: a success must not come back to that failure.
  EXPECT_EQ(GoogleSignIn::ReturnPath(Core::Uri::TryParse(Base() + "/inbox?error=not_started")), "/inbox");
  // The error parameter is dropped in any letter case and each time it appears. The remaining
  // parameters are re-encoded, so "%20" comes back as a plus.
  EXPECT_EQ(GoogleSignIn::ReturnPath(Core::Uri::TryParse(Base() + "/settings?Error=x&tab=a%20b&error=y")),
            "/settings?tab=a+b");

  // Page puts the given message in place of any old error, encoding spaces as plus; with nullopt
  // it adds no error at all.
  EXPECT_EQ(GoogleSignIn::Page("/settings?tab=a b&error=old", "access denied").ToString(),
            Base() + "/settings?tab=a+b&error=access+denied");
  EXPECT_EQ(GoogleSignIn::Page("/inbox/42?x=1", std::nullopt).ToString(), Base() + "/inbox/42?x=1");

  // RFC 7636, appendix B.
  EXPECT_EQ(GoogleSignIn::State("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // FindLink picks the argument starting with the link scheme in any letter case, quoted or not,
  // and returns it without quotes.
  EXPECT_EQ(GoogleSignIn::FindLink("\"/opt/M\" --background MOSSQUILL-WINDOWS://signed-in?token=a \"word\""),
            "MOSSQUILL-WINDOWS://signed-in?token=a");
  EXPECT_EQ(GoogleSignIn::FindLink("\"/opt/M\" \"mossquill-windows://x?token=b\""),
            "mossquill-windows://x?token=b");
  // Arguments without the scheme, empty text and nullopt all give no link.
  EXPECT_FALSE(GoogleSignIn::FindLink("--background"));
  EXPECT_FALSE(GoogleSignIn::FindLink(""));
  EXPECT_FALSE(GoogleSignIn::FindLink(std::nullopt));
}

// A hand-off on a clock the test moves.
class HandOffTest : public ::testing::Test {
 protected:
  // Steady reads now_, so a test moves the hand-off's clock by adding to now_. RandomBytes always
  // returns the same 32 bytes, so the proof and its State are known in advance through Proof().
  // The launcher handler records each address and answers or throws as launchAnswer_ and
  // launchError_ say.
  void SetUp() override {
    Config::UseBase(Base());
    GoogleSignIn::Seams seams;
    seams.Steady = [this] { return now_; };
    seams.RandomBytes = [] { return std::string(32, '\x07'); };
    signIn_ = std::make_unique<GoogleSignIn>(seams);
    signIn_->Navigate = [this](const Core::Uri& uri) { navigations_.Add(uri); };
    Launcher::UseHandlerForTests([this](const std::string& uri) {
      std::lock_guard guard(lock_);
      launched_.push_back(uri);
      if (launchError_) throw Core::Error("no browser");
      return launchAnswer_;
    });
    reports_.Mark();
  }
  void TearDown() override { Launcher::UseHandlerForTests(nullptr); }

  // Base64url of the fixed 32 bytes: 32 bytes make 43 characters without padding, the length
  // StartOpensTheStartPageWithTheChallengeOnly checks.
  std::string Proof() const { return Core::Base64Url::Encode(Core::AsBytes(std::string(32, '\x07'))); }
  std::vector<std::string> Launched() {
    std::lock_guard guard(lock_);
    return launched_;
  }
  // Waits for the launcher to record the start address before the test reads Launched().
  void StartFrom(const std::string& page) {
    signIn_->Start(Core::Uri::TryParse(Base() + page));
    ASSERT_TRUE(WaitUntil([&] { return !Launched().empty(); }));
  }

  // Starts at the real clock and moves only when a test adds to it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::unique_ptr<GoogleSignIn> signIn_;
  Navigations navigations_;
  // Guards launched_, which the launcher handler writes.
  std::mutex lock_;
  std::vector<std::string> launched_;
  bool launchAnswer_ = true;
  bool launchError_ = false;
  WebReportLog reports_;
};

// The browser receives only State(Proof()) and the encoded return path. The proof itself stays in
// PendingSignIn with the return page, and nothing is navigated yet.
TEST_F(HandOffTest, StartOpensTheStartPageWithTheChallengeOnly) {
  StartFrom("/settings/notifications");
  EXPECT_EQ(Launched().at(0), Base() + "/api/windows/google?state=" + GoogleSignIn::State(Proof()) +
                                  "&return=%2Fsettings%2Fnotifications");
  ASSERT_TRUE(signIn_->PendingSignIn());
  EXPECT_EQ(signIn_->PendingSignIn()->Proof, Proof());
  EXPECT_EQ(signIn_->PendingSignIn()->Back, "/settings/notifications");
  EXPECT_EQ(signIn_->PendingSignIn()->Proof.size(), 43u);
  EXPECT_TRUE(reports_.WaitFor("google sign-in started"));
  EXPECT_TRUE(navigations_.Seen().empty());
}

// Each round resets the report mark and the launch record, so its waits see only its own events.
// The failure report carries an Error exactly when the launcher threw rather than answering false.
TEST_F(HandOffTest, ABrowserThatDoesNotOpenSendsThePanelBackWithNotStarted) {
  for (const bool raise : {false, true}) {
    reports_.Mark();
    launched_.clear();
    launchAnswer_ = false;
    launchError_ = raise;
    const auto before = navigations_.Seen().size();
    StartFrom("/inbox/7");
    ASSERT_TRUE(navigations_.WaitFor(before + 1));
    EXPECT_EQ(navigations_.Seen().back(), Base() + "/inbox/7?error=not_started");
    const auto failed = reports_.WaitFor("google sign-in didn't open");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Error.has_value(), raise);
  }
}

// With no test handler, the launch reaches noBrowser, which records the address it was given, with
// a trailing newline. The report has no Error because nothing threw.
TEST_F(HandOffTest, AMachineWithoutABrowserSendsThePanelBackWithNotStarted) {
  Launcher::UseHandlerForTests(nullptr);
  const StandInOpener noBrowser(NoMethodAvailable);
  signIn_->Start(Core::Uri::TryParse(Base() + "/inbox/7"));
  ASSERT_TRUE(navigations_.WaitFor(1));
  EXPECT_EQ(navigations_.Seen().back(), Base() + "/inbox/7?error=not_started");
  const auto failed = reports_.WaitFor("google sign-in didn't open");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->Error.has_value());
  EXPECT_EQ(noBrowser.Given(),
            Base() + "/api/windows/google?state=" + GoogleSignIn::State(Proof()) + "&return=%2Finbox%2F7\n");
}

// The window is inclusive: a link at exactly Window after the start still counts, and the report
// gives 600 seconds. Handle accepts surrounding spaces and quotes. The token stays encoded, the
// proof is appended, the link's return is passed on, and the pending sign-in is cleared.
TEST_F(HandOffTest, TheLinkIsHandedOverWithTheProofWithinTenMinutes) {
  StartFrom("/inbox");
  now_ += GoogleSignIn::Window;  // the last moment that still counts
  EXPECT_TRUE(signIn_->Handle("  \"mossquill-windows://signed-in?token=t%2B1&return=%2Fsettings\" "));
  ASSERT_EQ(navigations_.Seen().size(), 1u);
  EXPECT_EQ(navigations_.Seen()[0],
            Base() + "/api/windows/google/finish?token=t%2B1&proof=" + Proof() + "&return=%2Fsettings");
  const auto handed = reports_.Named("google sign-in handed over");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(Text(handed[0].Props.Find("seconds")), "600");
  EXPECT_FALSE(signIn_->PendingSignIn());
}

// One refused link. Start says whether a sign-in begins from "/inbox/9" first, and After is how
// far the clock moves before Handle. Report is the expected event and Property one name=value it
// carries. Page is the path the panel ends on.
struct Refusal {
  std::string Name;
  bool Start;
  std::chrono::seconds After;
  std::string Link;
  std::string Report;
  std::string Property;  // name=value
  std::string Page;
};

// gtest prints a parameter through this, so failures show the case's name.
void PrintTo(const Refusal& refusal, std::ostream* os) {
  *os << refusal.Name;
}

// Reuses HandOffTest's clock, launcher and records for each link case.
class RefusalTest : public HandOffTest, public ::testing::WithParamInterface<Refusal> {};

// A refused link is still a hand-off, so Handle returns true. Every case makes exactly one
// navigation, clears the pending sign-in and never reports a hand-over.
TEST_P(RefusalTest, EndsOnTheReturnPageWithItsReport) {
  const auto& c = GetParam();
  if (c.Start) StartFrom("/inbox/9");
  now_ += c.After;
  EXPECT_TRUE(signIn_->Handle(c.Link));
  ASSERT_EQ(navigations_.Seen().size(), 1u);
  EXPECT_EQ(navigations_.Seen()[0], Base() + c.Page);
  const auto events = reports_.Named(c.Report);
  ASSERT_EQ(events.size(), 1u);
  // Splits at the first '=', e.g. "late=True" gives the property late and the expected text True.
  const auto equals = c.Property.find('=');
  EXPECT_EQ(Text(events[0].Props.Find(c.Property.substr(0, equals))), c.Property.substr(equals + 1));
  EXPECT_FALSE(signIn_->PendingSignIn());
  EXPECT_TRUE(reports_.Named("google sign-in handed over").empty());
}

// 200 characters is still accepted as a token (see OtherLinksAreNotTheHandOffs). TokenTooLong adds
// one more, giving 201, which is refused.
const std::string Token200(200, 't');
// 80 'e' then 10 'x': cutting the error to 80 characters leaves only the e's, as ErrorTextCut
// expects.
const std::string Error90 = std::string(80, 'e') + std::string(10, 'x');

// NoPendingSignIn ends on "/inbox", as no start recorded a return page. Late moves 601s, one
// second past the 600 the window allows. NoToken carries the link's error code to the link's
// return page. UnsafeReturn's return decodes to a slash, tab, slash path, which SafeReturn drops,
// so it lands on "/inbox" rather than the start page "/inbox/9".
INSTANTIATE_TEST_SUITE_P(
    Links, RefusalTest,
    ::testing::Values(
        Refusal{"NoPendingSignIn", false, 0s, "mossquill-windows://signed-in?token=abc",
                "google sign-in hand-off without a start", "late=False", "/inbox?error=not_started"},
        Refusal{"Late", true, 601s, "mossquill-windows://signed-in?token=abc",
                "google sign-in hand-off without a start", "late=True", "/inbox/9?error=not_started"},
        Refusal{"TokenTooLong", true, 0s, "mossquill-windows://signed-in?token=" + Token200 + "t",
                "google sign-in refused", "code=not_started", "/inbox/9?error=not_started"},
        Refusal{"NoToken", true, 0s, "mossquill-windows://signed-in?error=access_denied&return=%2Fsettings",
                "google sign-in refused", "code=access_denied", "/settings?error=access_denied"},
        Refusal{"ErrorTextCut", true, 0s, "mossquill-windows://x?error=" + Error90, "google sign-in refused",
                "code=" + std::string(80, 'e'), "/inbox/9?error=" + std::string(80, 'e')},
        Refusal{"UnsafeReturn", true, 0s, "MOSSQUILL-WINDOWS://x?token=&return=%2F%09%2Fevil.example",
                "google sign-in refused", "code=not_started", "/inbox?error=not_started"}),
    [](const auto& info) { return info.param.Name; });

// Text that is not a scheme link returns false and leaves the pending sign-in untouched. Parameter
// names then match in any letter case, and two values of one name are joined by a comma, encoded
// as "%2C".
TEST_F(HandOffTest, OtherLinksAreNotTheHandOffs) {
  StartFrom("/inbox");
  for (const char* text : {"https://mossquill.example/?token=a", "mossquill-windows", "not a link", ""})
    EXPECT_FALSE(signIn_->Handle(text)) << text;
  EXPECT_FALSE(signIn_->Handle(std::nullopt));
  EXPECT_TRUE(signIn_->PendingSignIn());
  // A token of 200 characters is still a token; the same parameter twice reads as both values.
  EXPECT_TRUE(signIn_->Handle("mossquill-windows://x?token=" + Token200 + "&RETURN=%2Fa&return=b"));
  ASSERT_EQ(navigations_.Seen().size(), 1u);
  EXPECT_NE(navigations_.Seen()[0].find("token=" + Token200 + "&proof="), std::string::npos);
  EXPECT_NE(navigations_.Seen()[0].find("&return=%2Fa%2Cb"), std::string::npos);
}

// Points the registry file and desktop folders into a temporary folder for an unpackaged copy.
// TearDown puts the defaults back, and AllowAll lifts any DenyAccess a test set.
class SchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::UseFile(folder_ / "config" / "Mossquill" / "registry.json");
    DesktopLinks::UseFolders(folder_ / "config", folder_ / "data");
    Config::UseLaunchFactsForTests({.LaunchPath = "/opt/Mossquill/Mossquill", .Packaged = false});
  }
  void TearDown() override {
    Config::UseLaunchFactsForTests({});
    Registry::UseFile({});
    Registry::AllowAll();
    DesktopLinks::UseFolders({}, {});
  }
  Tests::TempFolder folder_;
};

// The second registration finds everything in place, so the log line grows by one only. Removing
// the desktop file makes RegisteredCommand empty: a registration counts only while both the
// registry values and that file exist.
TEST_F(SchemeTest, RegisteringTwiceWritesAndLogsOnce) {
  const auto before = CountInLog("mossquill-windows:// links open /opt/Mossquill/Mossquill");
  GoogleSignIn::RegisterScheme();
  GoogleSignIn::RegisterScheme();
  EXPECT_EQ(GoogleSignIn::RegisteredCommand(), "\"/opt/Mossquill/Mossquill\" \"%1\"");
  EXPECT_EQ(CountInLog("mossquill-windows:// links open /opt/Mossquill/Mossquill"), before + 1);
  EXPECT_EQ(Registry::OpenKey("Software\\Classes\\mossquill-windows")->GetValue(""),
            RegistryValue::FromString("URL:Mossquill"));
  EXPECT_EQ(Registry::OpenKey("Software\\Classes\\mossquill-windows\\DefaultIcon")->GetValue(""),
            RegistryValue::FromString("\"/opt/Mossquill/Mossquill\",0"));
  EXPECT_TRUE(
      std::filesystem::exists(folder_ / "data" / "applications" / "mossquill-windows-handler.desktop"));

  // The desktop lost the handler: the next start registers again.
  std::filesystem::remove(folder_ / "data" / "applications" / "mossquill-windows-handler.desktop");
  EXPECT_FALSE(GoogleSignIn::RegisteredCommand());
  GoogleSignIn::RegisterScheme();
  EXPECT_EQ(CountInLog("mossquill-windows:// links open /opt/Mossquill/Mossquill"), before + 2);
  EXPECT_TRUE(GoogleSignIn::RegisteredCommand());
}

TEST_F(SchemeTest, ARegistrationWritesTheHiveOnceAndWhatItWroteBeforeAFailureStays) {
  // Counts replacements of the registry file: one registration writes the hive once.
  // Re-registering only for the desktop file leaves the count at one.
  Tests::FileReplacements writes(Registry::File());
  ASSERT_TRUE(writes.Watching());
  GoogleSignIn::RegisterScheme();
  EXPECT_EQ(writes.Count(), 1);
  // Put back for the desktop without writing the unchanged hive.
  std::filesystem::remove(folder_ / "data" / "applications" / "mossquill-windows-handler.desktop");
  GoogleSignIn::RegisterScheme();
  EXPECT_TRUE(GoogleSignIn::RegisteredCommand());
  EXPECT_EQ(writes.Count(), 1);

  // Refused half-way: the values written before the refusal are kept, as each write stands on its own.
  Registry::DeleteKeyTree("Software\\Classes\\mossquill-windows");
  Registry::DenyAccess("Software\\Classes\\mossquill-windows\\DefaultIcon");
  WebReportLog reports;
  GoogleSignIn::RegisterScheme();
  EXPECT_EQ(reports.Named("sign-in link not registered").size(), 1u);
  EXPECT_EQ(Registry::OpenKey("Software\\Classes\\mossquill-windows")->GetValue("URL Protocol"),
            RegistryValue::FromString(""));
  EXPECT_FALSE(GoogleSignIn::RegisteredCommand());
}

TEST_F(SchemeTest, PackagedOrPathlessCopiesRegisterNothingAndFailuresAreReported) {
  // A packaged copy or one with no launch path registers nothing. Afterwards, denying all of
  // "Software\Classes" makes an unpackaged registration fail with one report.
  for (const auto& facts : {Config::LaunchFacts{"/opt/M", true}, Config::LaunchFacts{"", false}}) {
    Config::UseLaunchFactsForTests(facts);
    GoogleSignIn::RegisterScheme();
    EXPECT_FALSE(GoogleSignIn::RegisteredCommand());
  }
  Config::UseLaunchFactsForTests({.LaunchPath = "/opt/M", .Packaged = false});
  WebReportLog reports;
  Registry::DenyAccess("Software\\Classes");
  GoogleSignIn::RegisterScheme();
  EXPECT_EQ(reports.Named("sign-in link not registered").size(), 1u);
}

// The whole round trip over the local service, with the test as the system browser.
class RoundTripTest : public ControllerFixture {};

// Navigate posts Web().Open to the UI queue, since Navigate may be called from other threads (as
// Navigations allows) while the controller runs there.
TEST_F(RoundTripTest, ThePanelFinishesTheSignInWithTheProof) {
  GoogleSignIn signIn;
  signIn.Navigate = [this](const Core::Uri& uri) {
    DispatcherQueue::Ui()->TryEnqueue([this, uri] { Web().Open(uri); });
  };
  StartAndLoad();
  signIn.Start(Core::Uri::TryParse(Address("/settings/notifications")));
  ASSERT_TRUE(WaitLaunched(1));

  // The browser asks the service's start page, which sends it to the program's link.
  const std::string start = Launched().at(0);
  // The start address minus the base is the path and query asked of the service. Its 302 Location
  // is the program's scheme link.
  const auto answer = Service().Send("GET", start.substr(Base().size()));
  ASSERT_EQ(answer.Status, 302) << answer.ToString();
  const std::string link = answer.Header("Location").value_or("");
  ASSERT_TRUE(link.starts_with("mossquill-windows://")) << link;

  // Handle navigates the panel to the finish address; the service takes the proof and sends the
  // panel to the return page, whose load is awaited.
  const auto loaded = LoadAfter([&] { EXPECT_TRUE(signIn.Handle(link)); });
  EXPECT_TRUE(loaded.Success);
  EXPECT_TRUE(WaitUntil([&] { return Core().Source() == Address("/settings/notifications"); }))
      << Core().Source();
  const auto finish = Service().Requests("/api/windows/google/finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_NE(finish[0].Query.find("proof="), std::string::npos);
  // The service took the proof: its session cookie is in the panel now.
  EXPECT_TRUE(WaitUntil([&] {
    const auto cookies = Await(Web().CookieHeaderAsync());
    return cookies && cookies->find("mq_session_token=") != std::string::npos;
  }));

  // The same link again finds no sign-in under way.
  const auto again = LoadAfter([&] { EXPECT_TRUE(signIn.Handle(link)); });
  EXPECT_NE(again.Source.find("error=not_started"), std::string::npos) << again.Source;
}

// A forged link (a token the service never gave) reaches the service's finish, which refuses it: the panel
// goes back to the page the sign-in started from, marked "not_started", as for a link the program refuses,
// and never shows the failure card over the proof-bearing address.
TEST_F(RoundTripTest, AFinishTheServiceRefusesEndsOnTheNotStartedPage) {
  GoogleSignIn signIn;
  signIn.Navigate = [this](const Core::Uri& uri) {
    DispatcherQueue::Ui()->TryEnqueue([this, uri] { Web().Open(uri); });
  };
  StartAndLoad();
  std::vector<PageState> pages;
  // Records every Page change, so the test can show Failed never appeared during the refused
  // finish.
  const auto watching = Model().PropertyChanged.Add([&](AppProperty property) {
    if (property == AppProperty::Page) pages.push_back(Model().Page());
  });
  signIn.Start(Core::Uri::TryParse(Address("/settings/notifications")));
  ASSERT_TRUE(WaitLaunched(1));
  // Marks after the launch, so only reports from the finish are read below.
  reports_.Mark();

  EXPECT_TRUE(signIn.Handle("mossquill-windows://signed-in?token=forged"));
  ASSERT_TRUE(WaitUntil([&] {
    return Core().Source() == Address("/settings/notifications?error=not_started");
  })) << Core().Source();
  const auto finish = Service().Requests("/api/windows/google/finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_NE(finish[0].Query.find("token=forged"), std::string::npos);
  // The service refused with HTTP 403; the report carries that status and the not_started code
  // instead of a load failure.
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Ready; }));
  EXPECT_EQ(std::count(pages.begin(), pages.end(), PageState::Failed), 0) << "no failure card";
  EXPECT_FALSE(Model().LoadError());
  EXPECT_TRUE(reports_.Named("page didn't load").empty());
  const auto refused = reports_.Named("google sign-in not finished");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(Text(refused[0].Props.Find("code")), "not_started");
  EXPECT_EQ(Text(refused[0].Props.Find("http")), "403");
}

// What "Open in browser" hands the desktop's browser: for a page left on a finish address, the sign-in's
// return page, never the address with the proof.
TEST_F(RoundTripTest, AFinishAddressIsNeverTheCurrentPage) {
  // For a finish address, Current gives the safe form of its decoded return: an unsafe "//" return
  // or a missing one gives "/inbox".
  StartAndLoad();
  struct Case {
    std::string Return;  // as the finish address carries it
    std::string Current;
  };
  const Case cases[] = {
      {"%2Finbox%2F123%3Ftab%3Dopen", "/inbox/123?tab=open"},
      {"%2F%2Fevil.example%2Finbox", "/inbox"},
      {"", "/inbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Return);
    const std::string finish = "/api/windows/google/finish?token=t&proof=" + std::string(43, 'p') +
                               (c.Return.empty() ? "" : "&return=" + c.Return);
    // A finish page that stays, as one the service answers without sending the panel on.
    Service().AnswerNextAs("/api/windows/google/finish", 200, "text/html", "<p>finishing</p>");
    // AnswerNextAs makes the service answer one finish with a plain page, so the panel stays on
    // the finish address.
    const auto loaded = LoadAfter([&] { Web().Open(*Core::Uri::TryParse(Address(finish))); });
    ASSERT_TRUE(loaded.Success) << loaded.Source;
    ASSERT_EQ(Core().Source(), Address(finish));
    EXPECT_EQ(Web().Current().ToString(), Address(c.Current));
  }
}

TEST_F(RoundTripTest, AProofThatIsNotTheStartsIsRefusedByTheService) {
  StartAndLoad();
  // "right-proof-" is 12 characters and 31 more make 43, the length of a real proof.
  const auto started = Service().Send(
      "GET", "/api/windows/google?state=" + GoogleSignIn::State("right-proof-" + std::string(31, 'p')) +
                 "&return=%2Finbox");
  ASSERT_EQ(started.Status, 302);
  const std::string link = started.Header("Location").value_or("");
  // Takes the text between "token=" (6 characters) and the link's first '&' as the token.
  const auto token = link.substr(link.find("token=") + 6, link.find('&') - link.find("token=") - 6);
  const auto refused =
      Service().Send("GET", "/api/windows/google/finish?token=" + token + "&proof=wrong&return=%2Finbox");
  // The finish's proof does not match the state sent at the start, so the service answers 403 with
  // bad_proof.
  EXPECT_EQ(refused.Status, 403);
  EXPECT_NE(refused.Body.find("bad_proof"), std::string::npos);
}

}  // namespace
}  // namespace Mossquill::Tests
