/*
 * Checks how the controller routes navigations: links and window.open calls that leave the panel
 * go to the system launcher with a Warn "link not opened" report naming the scheme and why, a
 * failing launch carries its error, dangerous schemes are canceled and never launched, an app link
 * loads in the panel, and a redirect or a user-driven frame move to another site is launched
 * instead of loaded. Launches made during a test are gathered by the fixture; WaitLaunched waits
 * for a total count and Launched lists them in order. The last test calls
 * NavigationHandler::Decide directly on a table of addresses.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "ControllerFixture.h"
#include "Platform/Listen.h"
#include "Support/Printers.h"
#include "Web/NavigationHandler.h"

namespace Mossquill {
namespace {

using Tests::Service;
using Tests::Text;
using Tests::WaitUntil;

class NavigationTest : public Tests::ControllerFixture {
 protected:
  // Used to build localhost addresses on the service's port, which the tests expect to be treated
  // as another site.
  std::string Port() { return std::to_string(Service().Port()); }
};

TEST_F(NavigationTest, LinksLeavingThePanelGoToTheSystemWithTheirReason) {
  StartAndLoad();
  const std::string inbox = Core().Source();
  AnswerLaunches(false);
  struct Case {
    std::string Script;
    std::string Launched;
    std::string Scheme;
    std::string Why;
  };
  // Attachment and export links are same-site downloads and report Download; the help and support
  // links and window.open report OpenOutside.
  const Case cases[] = {
      {"document.getElementById('attachment').click()", Address("/attachments/42/quarterly.pdf"), "http",
       "Download"},
      {"document.getElementById('export').click()", Address("/inbox/export.csv"), "http", "Download"},
      {"document.getElementById('help').click()", "https://help.mossquill.example/", "https", "OpenOutside"},
      {"document.getElementById('support').click()", "mailto:support@mossquill.example", "mailto",
       "OpenOutside"},
      {"window.open('/inbox/compose')", Address("/inbox/compose"), "http", "OpenOutside"},
  };
  // Top-level widgets are counted before window.open runs, to show afterwards that no new window
  // was created.
  const auto windows = QApplication::topLevelWidgets().size();
  std::size_t count = 0;
  for (const auto& [script, launched, scheme, why] : cases) {
    SCOPED_TRACE(script);
    reports_.Mark();
    Eval(script + "; 0");
    // count grows by one per case, so each case waits for its own launch, and Launched().back() is
    // that launch.
    ASSERT_TRUE(WaitLaunched(++count));
    EXPECT_EQ(Launched().back(), launched);
    const auto report = reports_.WaitFor("link not opened");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Level, Core::ReportLevel::Warn);
    // An accepted launch leaves the report without an Error.
    EXPECT_FALSE(report->Error.has_value());
    EXPECT_EQ(Text(report->Props.Find("scheme")), scheme);
    EXPECT_EQ(Text(report->Props.Find("why")), why);
  }
  EXPECT_EQ(Core().Source(), inbox) << "the panel stayed where it was";
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "no window of the engine's own";
}

TEST_F(NavigationTest, AFailingLaunchIsReportedWithItsError) {
  StartAndLoad();
  // With the second argument true the launch fails, and the report carries the launcher's error
  // message.
  AnswerLaunches(false, true);
  Eval("document.getElementById('support').click(); 0");
  const auto report = reports_.WaitFor("link not opened");
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->Error.has_value());
  EXPECT_EQ(report->Error->Message, "no handler for the address");
  EXPECT_EQ(Text(report->Props.Find("why")), "OpenOutside");
}

TEST_F(NavigationTest, LinksToSchemesNobodyShouldOpenAreIgnored) {
  StartAndLoad();
  const std::string inbox = Core().Source();
  // Runs after the controller's handler: sees its decision.
  std::vector<std::pair<std::string, bool>> decided;
  QObject::connect(&Core(), &WebViewCore::NavigationStarting,
                   [&](WebViewNavigationStartingArgs& args) { decided.emplace_back(args.Uri, args.Cancel); });
  Eval(
      "document.body.insertAdjacentHTML('beforeend', '<a id=\"s\" href=\"ms-settings:privacy\">s</a>');"
      "document.getElementById('s').click(); 0");
  ASSERT_TRUE(WaitUntil([&] { return !decided.empty(); }));
  // The ms-settings address was canceled by the controller's handler.
  EXPECT_EQ(decided[0], std::make_pair(std::string("ms-settings:privacy"), true));
  // A launch would follow the decision at once; the next one shows the launcher was not asked before it.
  Eval("document.getElementById('support').click(); 0");
  ASSERT_TRUE(WaitLaunched(1));
  // Only the mailto launch is listed, so the canceled ms-settings link was never launched.
  EXPECT_EQ(Launched(), std::vector<std::string>{"mailto:support@mossquill.example"});
  EXPECT_EQ(Core().Source(), inbox);
}

TEST_F(NavigationTest, GoogleSignInIsHandedOverWithThePageShowing) {
  StartAndLoad();
  const std::string inbox = Core().Source();
  std::vector<std::optional<Core::Uri>> signIns;
  const auto listening = Tests::Listen(
      Web().GoogleSignIn, [&](const std::optional<Core::Uri>& page) { signIns.push_back(page); });
  Eval("document.getElementById('google').click(); 0");
  ASSERT_TRUE(WaitUntil([&] { return !signIns.empty(); }));
  ASSERT_TRUE(signIns[0].has_value());
  // The sign-in event carries the page it was started from, while the panel stays there and
  // nothing is launched.
  EXPECT_EQ(signIns[0]->ToString(), inbox);
  EXPECT_TRUE(Launched().empty());
  EXPECT_EQ(Core().Source(), inbox);
}

TEST_F(NavigationTest, AppPagesStayInThePanel) {
  StartAndLoad();
  const auto compose =
      LoadAfter([&] { Eval("document.querySelector('nav a[href=\"/inbox/compose\"]').click(); 0"); });
  EXPECT_TRUE(compose.Success);
  EXPECT_EQ(compose.Source, Address("/inbox/compose"));
  EXPECT_TRUE(Launched().empty());
}

TEST_F(NavigationTest, ARedirectToAnotherSiteLeavesForTheSystem) {
  StartAndLoad();
  const std::string elsewhere = "http://localhost:" + Port() + "/web/plain";
  // Stages a 302 whose target is the localhost address on the same port, which counts as another
  // site.
  Service().AnswerNext("/inbox/compose", 302, 1, "", elsewhere);
  Web().Open("/inbox/compose");
  ASSERT_TRUE(WaitLaunched(1));
  EXPECT_EQ(Launched()[0], elsewhere);
  // The redirect target was launched but never requested, so the panel did not follow the
  // redirect.
  EXPECT_TRUE(Service().Requests("/web/plain").empty()) << "the other site was never asked";
}

TEST_F(NavigationTest, AFrameOfAnotherSiteLoadsInPlaceUntilTheUserClicksInIt) {
  StartAndLoad();
  const auto framed = LoadAfter([&] { Core().Navigate(Address("/web/framed")); });
  ASSERT_TRUE(framed.Success);
  // The frame posts what it sees to its parent once it ran: the bridge is there, as in every frame (what
  // it posts is refused by its origin).
  ASSERT_EQ(EvalUntil("window.__frame.length", "1"), "1");
  EXPECT_EQ(Eval("window.__frame[0].webview"), "\"object\"");
  // Without a user press the cross-site frame loads in place, once, and nothing is launched.
  EXPECT_EQ(Service().Requests("/web/frame").size(), 1u);
  EXPECT_TRUE(Launched().empty());

  // Right after the user pressed in the view the frame moves: that is the user's navigation.
  Press(QPoint(200, 100));
  Eval("document.getElementById('f').src = 'http://localhost:" + Port() + "/web/plain?user'; 0");
  ASSERT_TRUE(WaitLaunched(1));
  EXPECT_EQ(Launched()[0], "http://localhost:" + Port() + "/web/plain?user");
  EXPECT_TRUE(Service().Requests("/web/plain").empty());
  // The top-level page stays on the framed page while the frame's new address goes to the
  // launcher.
  EXPECT_EQ(Core().Source(), Address("/web/framed"));
}

TEST_F(NavigationTest, TheHandlersDecisionTable) {
  NavigationHandler handler(Web());
  struct Case {
    std::string Address;
    bool MainFrame;
    bool NewWindow;
    bool Cancel;
    std::vector<std::string> Launched;
  };
  // javascript:, unparseable and file: addresses are canceled without a launch; about:blank is
  // allowed in a subframe but canceled as a new window; tel: is canceled and launched; an external
  // https address is allowed in the main frame but canceled and launched as a new window.
  const Case cases[] = {
      {"javascript:alert(1)", true, false, true, {}},
      {"not an address", true, false, true, {}},
      {"about:blank", false, false, false, {}},
      {"about:blank", true, true, true, {}},
      {"file:///etc/passwd", true, false, true, {}},
      {"tel:+441234567", true, false, true, {"tel:+441234567"}},
      {"https://checkout.stripe.com/pay", true, false, false, {}},
      {"https://checkout.stripe.com/pay", true, true, true, {"https://checkout.stripe.com/pay"}},
  };
  std::size_t launched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(handler.Decide(c.Address, c.MainFrame, c.NewWindow, false), c.Cancel);
    // launched holds the expected running total, so WaitLaunched waits for every launch the table
    // asked for so far.
    launched += c.Launched.size();
    if (!c.Launched.empty()) {
      ASSERT_TRUE(WaitLaunched(launched)) << "launched: " << Launched().size();
      EXPECT_EQ(Launched().back(), c.Launched.back());
    }
  }
  // The final total equals the sum of the table, so no case launched more than it listed.
  EXPECT_EQ(Launched().size(), launched);
}

}  // namespace
}  // namespace Mossquill
