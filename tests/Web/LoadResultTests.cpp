/*
 * Drives the shared controller fixture through failing page loads, a navigation replaced by
 * another, renderer kills and permission requests, and checks the model's page state, its failure
 * texts and the structured reports each produces. Every test starts with StartAndLoad, and most
 * wrap an action in LoadAfter, which returns the outcome of the load that follows it (Success,
 * Status, Source). reports_.Mark is called before each step whose reports are checked, and
 * Config::UseBase and NetworkAvailability::Simulate are set per case, so the first test restores
 * both before its last load.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QUrl>

#include "ControllerFixture.h"
#include "Platform/WebView/WebViewPage.h"
#include "Platform/WebView/WebViewPermissionPrompt.h"
#include "Platform/Listen.h"
#include "Support/Printers.h"
#include "Web/PermissionHandler.h"

namespace Mossquill {
namespace {

using Tests::Service;
using Tests::Text;
using Tests::WaitUntil;

using LoadResultTest = Tests::ControllerFixture;

TEST_F(LoadResultTest, FailedLoadsBecomeThePageStateAndAReport) {
  StartAndLoad();
  struct Case {
    std::string Name;
    std::string Base;             // the service base address for the case; empty keeps the local service
    std::optional<bool> Network;  // what the system says of the network; nothing: the real answer
    std::string Path;
    PageState Page;
    std::string Message;
    std::string LoadError;
    double Http;
  };
  // The cases using this address expect the load to fail with CannotConnect and no HTTP code.
  const std::string closed = ServiceProcess::ClosedAddress();
  const Case cases[] = {
      {"refused", closed, true, "/inbox", PageState::Failed, "Mossquill didn't answer.", "CannotConnect (0)",
       0},
      {"refused offline", closed, false, "/inbox", PageState::Offline, "Mossquill didn't answer.",
       "CannotConnect (0)", 0},
      {"unknown host", "https://unknown.mossquill.test", true, "/inbox/compose", PageState::Failed,
       "Mossquill didn't answer.", "HostNameNotResolved (0)", 0},
      {"unknown host offline", "https://unknown.mossquill.test", false, "/inbox", PageState::Offline,
       "Mossquill didn't answer.", "HostNameNotResolved (0)", 0},
      {"server error", "", true, "/inbox/compose", PageState::Failed, "The page couldn't be shown.",
       "Unknown (500)", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty Base selects the local service, so that the 500 answer staged below is what the
    // load meets.
    Config::UseBase(c.Base.empty() ? Service().BaseUrl() : c.Base);
    NetworkAvailability::Simulate(c.Network);
    // Only the server error case reaches the local service; the other cases fail before any HTTP
    // answer, which is why their Http is 0 and their LoadError ends in "(0)".
    if (c.Base.empty()) Service().AnswerNext(c.Path, 500);
    reports_.Mark();
    // The same connection error gives Failed or Offline depending only on Network, as the
    // "refused" and "refused offline" cases show; the message tells a load with no answer from one
    // that got an HTTP error.
    const auto result = LoadAfter([&] { Web().Open(c.Path); });
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(Model().Page(), c.Page);
    EXPECT_EQ(Model().FailureMessage(), c.Message);
    EXPECT_EQ(Model().LoadError(), c.LoadError);
    const auto reports = reports_.Named("page didn't load");
    ASSERT_EQ(reports.size(), 1u);
    const auto& props = reports[0].Props;
    EXPECT_EQ(reports[0].Level, Core::ReportLevel::Warn);
    // The report's status is LoadError cut at its first space: "CannotConnect (0)" has its space
    // at 13, so the status is "CannotConnect".
    EXPECT_EQ(Text(props.Find("status")), c.LoadError.substr(0, c.LoadError.find(' ')));
    EXPECT_EQ(props.Find("http")->AsNumber(), c.Http);
    // The offline property is true exactly for the cases whose page ends Offline.
    EXPECT_EQ(props.Find("offline")->AsBool(), c.Page == PageState::Offline);
    EXPECT_EQ(Text(props.Find("path")), c.Path);
  }

  // A load that succeeds clears the failure, and reports nothing more.
  Config::UseBase(Service().BaseUrl());
  NetworkAvailability::Simulate(std::nullopt);
  reports_.Mark();
  EXPECT_TRUE(LoadAfter([&] { Web().Open("/inbox"); }).Success);
  EXPECT_EQ(Model().Page(), PageState::Ready);
  EXPECT_EQ(Model().FailureMessage(), std::nullopt);
  EXPECT_EQ(Model().LoadError(), std::nullopt);
  // Events being empty shows that the successful load added no report of any kind, not just no
  // failure report.
  EXPECT_TRUE(reports_.Events().empty());
}

TEST_F(LoadResultTest, ACanceledNavigationChangesNothingButReloading) {
  StartAndLoad();
  Service().AnswerNext("/inbox/compose", 500);
  LoadAfter([&] { Web().Open("/inbox/compose"); });
  // The page starts this test Failed, so the test can show that the cancel leaves that failure as
  // it was.
  ASSERT_EQ(Model().Page(), PageState::Failed);

  // A navigation that hangs, replaced by another.
  Service().HangNext("/inbox");
  // Counting requests first lets WaitForRequests wait for this new request, so the hanging load is
  // in flight before it is replaced.
  const auto asked = Service().Requests("/inbox").size();
  Web().Open("/inbox");
  Service().WaitForRequests("/inbox", asked + 1);
  ASSERT_EQ(Service().HeldCount(), 1);
  // Reloading is set before the cancel so that the listener below can show it was already cleared
  // when the canceled load was announced.
  Model().SetReloading(true);
  std::optional<bool> reloadingWhenCanceled;
  const auto listening = Tests::Listen(Web().Loaded, [&](bool, const std::string&, WebErrorStatus status) {
    if (status == WebErrorStatus::OperationCanceled && !reloadingWhenCanceled)
      reloadingWhenCanceled = Model().Reloading();
  });
  reports_.Mark();
  // Opening compose cancels the hanging /inbox navigation; LoadAfter returns that canceled load
  // rather than the new one.
  const auto canceled = LoadAfter([&] { Web().Open("/inbox/compose"); });
  EXPECT_FALSE(canceled.Success);
  EXPECT_EQ(canceled.Status, WebErrorStatus::OperationCanceled);
  EXPECT_EQ(reloadingWhenCanceled, false);
  EXPECT_EQ(Model().Page(), PageState::Failed);
  EXPECT_EQ(Model().FailureMessage(), "The page couldn't be shown.");
  EXPECT_EQ(Model().LoadError(), "Unknown (500)");
  // A canceled load leaves the earlier failure texts and produces no "page didn't load" report.
  EXPECT_TRUE(reports_.Named("page didn't load").empty());

  // An empty action makes LoadAfter just wait for the next load, here the replacing compose
  // navigation.
  const auto replacing = LoadAfter([] {});
  EXPECT_TRUE(replacing.Success);
  EXPECT_EQ(replacing.Source, Address("/inbox/compose"));
  EXPECT_EQ(Model().Page(), PageState::Ready);
  // Releasing the held /inbox answer leaves no request pending on the service after the test.
  Service().Release();
}

TEST_F(LoadResultTest, AKilledRendererIsReloadedButNotForEver) {
  StartAndLoad();
  std::optional<int> exitCode;
  // Each of three kills is followed by an automatic reload into a new renderer with one Error
  // report; the exit code of the last one is kept for the fourth failure's LoadError.
  for (int kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE(kill);
    reports_.Mark();
    const auto pid = Core().RenderProcessId();
    ASSERT_GT(pid, 0);
    // The kill runs inside LoadAfter so the load it returns is the reload that follows the
    // renderer's death.
    const auto reloaded = LoadAfter([&] { ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0); });
    EXPECT_TRUE(reloaded.Success);
    EXPECT_EQ(Model().Page(), PageState::Ready);
    EXPECT_FALSE(Model().Reloading());
    EXPECT_NE(Core().RenderProcessId(), pid);
    const auto failed = reports_.Named("webview process failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Level, Core::ReportLevel::Error);
    EXPECT_EQ(Text(failed[0].Props.Find("kind")), "RenderProcessExited");
    EXPECT_NE(failed[0].Props.Find("reason"), nullptr);
    ASSERT_NE(failed[0].Props.Find("exitCode"), nullptr);
    exitCode = static_cast<int>(*failed[0].Props.Find("exitCode")->AsNumber());
  }

  // The fourth failure within five minutes: no reload; the page has failed and recovery takes over.
  reports_.Mark();
  // Loads are counted before the fourth kill; an equal count afterwards shows no reload took
  // place.
  const auto loadsBefore = loaded_.size();
  ASSERT_EQ(::kill(static_cast<pid_t>(Core().RenderProcessId()), SIGKILL), 0);
  // No load signals this failure, so the test waits for the report and then for the page state.
  ASSERT_TRUE(reports_.WaitFor("webview process failed"));
  ASSERT_TRUE(WaitUntil([&] { return Model().Page() == PageState::Failed; }));
  EXPECT_EQ(Model().FailureMessage(), "The page couldn't be shown.");
  // LoadError takes the report's kind and the exit code recorded from the last kill in the loop.
  EXPECT_EQ(Model().LoadError(), "RenderProcessExited (" + std::to_string(*exitCode) + ")");
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(loaded_.size(), loadsBefore) << "nothing was reloaded";

  // Recovery's reload still works: the start page comes back in a new renderer.
  const auto recovered = LoadAfter([&] { Web().Reload(); });
  EXPECT_TRUE(recovered.Success);
  EXPECT_EQ(Model().Page(), PageState::Ready);
}

TEST_F(LoadResultTest, WebNotificationsAreDeniedAndOtherPermissionsAsked) {
  StartAndLoad();
  // The trailing "; 0" makes the script's value a plain number rather than the promise.
  Eval("Notification.requestPermission().then(p => window.__notify = p); 0");
  EXPECT_EQ(EvalUntil("window.__notify", "\"denied\""), "\"denied\"");
  // The notification request was refused without any prompt being created.
  EXPECT_EQ(Core().PermissionPrompt(), nullptr);

  Eval("navigator.geolocation.getCurrentPosition(() => window.__geo = 'yes', e => window.__geo = 'no'); 0");
  ASSERT_TRUE(WaitUntil([&] { return Core().PermissionPrompt() != nullptr; })) << "the web view's own prompt";
  // Blocking in the engine's prompt makes the error callback run, which sets the value to 'no'.
  Core().PermissionPrompt()->BlockButton()->click();
  EXPECT_EQ(EvalUntil("window.__geo", "\"no\""), "\"no\"");

  // The handler decides notifications only.
  PermissionHandler handler(Web());
  // Called directly, the handler turns only Notifications into Deny and leaves Microphone and
  // Geolocation at Default so that the engine's prompt asks.
  for (const auto kind : {WebViewPermissionKind::Notifications, WebViewPermissionKind::Microphone,
                          WebViewPermissionKind::Geolocation}) {
    WebViewPermissionRequestedArgs args{Address("/"), kind, WebViewPermissionState::Default};
    handler.OnPermissionRequested(args);
    EXPECT_EQ(args.State, kind == WebViewPermissionKind::Notifications ? WebViewPermissionState::Deny
                                                                       : WebViewPermissionState::Default)
        << ToString(kind);
  }
}

}  // namespace
}  // namespace Mossquill
