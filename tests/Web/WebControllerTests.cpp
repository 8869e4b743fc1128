#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>

#include "ControllerFixture.h"
#include "Platform/WebView/ProfileLock.h"
#include "Platform/WebView/WebViewEnvironment.h"
#include "Platform/WebView/WebViewSettings.h"
#include "Service.h"
#include "Support/Printers.h"
#include "UserAgent.h"

namespace Mossquill {
namespace {

using Tests::Await;
using Tests::Service;
using Tests::Text;
using Tests::WaitUntil;

using WebControllerTest = Tests::ControllerFixture;

TEST(BrowserArgumentsTest, UserAgentSwitchThenTheExtraArguments) {
  struct Case {
    std::optional<std::string> Extra;
    std::string Expected;
  };
  const Case cases[] = {
      {std::nullopt, R"x(--user-agent="Agent/1.0 (X)")x"},
      {"", R"x(--user-agent="Agent/1.0 (X)")x"},
      {"--proxy-server=127.0.0.1:9", R"x(--user-agent="Agent/1.0 (X)" --proxy-server=127.0.0.1:9)x"},
      {"  --a --b  ", R"x(--user-agent="Agent/1.0 (X)"   --a --b)x"},
  };
  for (const auto& [extra, expected] : cases) {
    SCOPED_TRACE(extra.value_or("<none>"));
    EXPECT_EQ(WebController::BrowserArgumentsFor("Agent/1.0 (X)", extra), expected);
  }
}

TEST_F(WebControllerTest, MissingRuntimeLeavesNoWebViewAndCookiesAnswerAtOnce) {
  WebViewRuntime::SetMissingForTests(true);
  const auto folder = Config::Folder() / "WebView2";
  const bool existed = std::filesystem::exists(folder);

  EXPECT_FALSE(Await(Web().StartAsync()));
  EXPECT_EQ(Model().Page(), PageState::NoWebView);
  EXPECT_EQ(Web().Core(), nullptr);
  EXPECT_EQ(std::filesystem::exists(folder), existed) << "no environment, so no folder";
  const auto missing = reports_.Named("webview runtime missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Level, Core::ReportLevel::Error);
  EXPECT_TRUE(missing[0].Error.has_value());

  // The ready signal is complete: no 30 s wait, even on a clock that never moves.
  DispatcherQueue::Ui()->UseManualTime(true);
  EXPECT_EQ(Await(Web().CookieHeaderAsync()), std::nullopt);
  DispatcherQueue::Ui()->UseManualTime(false);

  Web().Reload();
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(Web().Current().ToString(), Config::Start().ToString());
}

TEST_F(WebControllerTest, StartsWithItsArgumentsUserAgentSettingsAndScripts) {
  StartAndLoad();
  const std::string userAgent = Core::UserAgent::For(Web().RuntimeVersion(), Config::Version());
  EXPECT_TRUE(Web().RuntimeVersion().has_value());
  EXPECT_EQ(Web().BrowserArguments(), "--user-agent=\"" + userAgent + "\" " + Tests::ExtraArguments);
  const auto engine = WebViewEnvironment::EngineArguments();
  ASSERT_TRUE(engine);
  EXPECT_NE(
      std::find(engine->begin(), engine->end(), "--host-resolver-rules=MAP unknown.mossquill.test ~NOTFOUND"),
      engine->end());
  EXPECT_EQ(Core().Source(), Config::Start().ToString());
  EXPECT_EQ(Model().Page(), PageState::Ready);
  EXPECT_EQ(Eval("navigator.userAgent"), Core::JsonWriter::Quote(userAgent));
  const auto request = Service().Requests(Core::Service::StartPage);
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(request.back().Header("User-Agent"), userAgent);

  auto& settings = Core().Settings();
  EXPECT_FALSE(settings.AreDevToolsEnabled());
  EXPECT_FALSE(settings.IsStatusBarEnabled());
  EXPECT_TRUE(settings.AreDefaultContextMenusEnabled());
  EXPECT_FALSE(settings.IsPasswordAutosaveEnabled());
  EXPECT_TRUE(settings.IsZoomControlEnabled());

  // The inset reaches the page, and the page lays itself out by it.
  EXPECT_EQ(Eval("document.documentElement.style.getPropertyValue('--app-top-inset')"), "\"32px\"");
  EXPECT_EQ(Eval("getComputedStyle(document.body).paddingTop"), "\"32px\"");

  const auto loaded = reports_.Named("page loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(Text(loaded[0].Props.Find("runtime")), *Web().RuntimeVersion());
  ASSERT_NE(loaded[0].Props.Find("ms"), nullptr);
  EXPECT_GT(loaded[0].Props.Find("ms")->AsNumber().value_or(-1), 0);
}

TEST_F(WebControllerTest, StartFailureLeavesAFailedPageWithTheError) {
  // Another holder of the web view's folder: the core cannot be made.
  std::filesystem::create_directories(Config::Folder() / "WebView2");
  auto lock = ProfileLock::Acquire((Config::Folder() / "WebView2").string());

  EXPECT_FALSE(Await(Web().StartAsync()));
  EXPECT_EQ(Web().Core(), nullptr);
  EXPECT_EQ(Model().Page(), PageState::Failed);
  EXPECT_EQ(Model().FailureMessage(), "Mossquill couldn't start its web view.");
  ASSERT_TRUE(Model().LoadError());
  EXPECT_TRUE(Model().LoadError()->starts_with("WebViewError 0x80070020: ")) << *Model().LoadError();
  const auto failed = reports_.Named("webview didn't start");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(Text(failed[0].Props.Find("runtime")), Web().RuntimeVersion().value_or("?"));
  EXPECT_TRUE(failed[0].Error.has_value());

  // Recovery's retries change nothing without a core, and the cookies answer at once.
  Web().Reload();
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(Await(Web().CookieHeaderAsync()), std::nullopt);
}

TEST_F(WebControllerTest, BeforeTheStartNothingIsTouched) {
  Web().Reload();
  Web().Open("/inbox/compose");
  Web().Tell({"allowed", "on", "d41", "1.0"});
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(Web().Current().ToString(), Config::Start().ToString());
  EXPECT_TRUE(reports_.Events().empty());
}

TEST_F(WebControllerTest, OpenKeepsToTheApplication) {
  StartAndLoad();
  const auto compose = LoadAfter([&] { Web().Open("/inbox/compose"); });
  EXPECT_TRUE(compose.Success);
  EXPECT_EQ(compose.Source, Address("/inbox/compose"));
  EXPECT_EQ(Web().Current().ToString(), Address("/inbox/compose"));

  const std::string port = std::to_string(Service().Port());
  struct Case {
    std::string Address;
    std::string Host;
  };
  const Case refused[] = {
      {"http://localhost:" + port + "/inbox", "localhost"},
      {"http://app.mossquill.example/inbox", "app.mossquill.example"},
      {"https://example.org/", "example.org"},
  };
  for (const auto& [address, host] : refused) {
    SCOPED_TRACE(address);
    reports_.Mark();
    Web().Open(*Core::Uri::TryParse(address));
    const auto events = reports_.Named("refused to open another site in the window");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Error);
    EXPECT_EQ(Text(events[0].Props.Find("host")), host);
  }
  // A path that leaves the host is refused the same way.
  reports_.Mark();
  Web().Open("//localhost:" + port + "/inbox");
  ASSERT_EQ(reports_.Named("refused to open another site in the window").size(), 1u);
  EXPECT_EQ(Core().Source(), Address("/inbox/compose")) << "nothing was opened";
}

TEST_F(WebControllerTest, CurrentIsTheStartPageForAnythingButAWebAddress) {
  StartAndLoad();
  EXPECT_EQ(Web().Current().ToString(), Config::Start().ToString());
  LoadAfter([&] { Core().Navigate("about:blank"); });
  EXPECT_EQ(Core().Source(), "about:blank");
  EXPECT_EQ(Web().Current().ToString(), Config::Start().ToString());
}

TEST_F(WebControllerTest, ReloadRepeatsAReadyPageAndReplacesAFailedOne) {
  StartAndLoad();
  LoadAfter([&] { Web().Open("/inbox/compose"); });
  Web().Reload();
  EXPECT_TRUE(Model().Reloading());
  const auto again = LoadAfter([] {});
  EXPECT_TRUE(again.Success);
  EXPECT_EQ(again.Source, Address("/inbox/compose"));
  EXPECT_FALSE(Model().Reloading());
  EXPECT_EQ(reports_.Named("page loaded").size(), 1u) << "only the first load reports";

  Service().AnswerNext("/inbox/compose", 500);
  LoadAfter([&] { Web().Open("/inbox/compose"); });
  ASSERT_EQ(Model().Page(), PageState::Failed);
  const auto replaced = LoadAfter([&] { Web().Reload(); });
  EXPECT_TRUE(replaced.Success);
  EXPECT_EQ(replaced.Source, Config::Start().ToString()) << "the failed address is not asked for again";
  EXPECT_EQ(Model().Page(), PageState::Ready);
}

TEST_F(WebControllerTest, CookieHeaderFromAWorkerBeforeAndAfterTheStart) {
  Tests::WorkerThread worker;
  Tests::Box<std::optional<std::string>> early;
  // Asked before the web view exists: answered once the start has made it.
  worker.Post([&] { early.Set(QCoro::waitFor(Web().CookieHeaderAsync())); });
  StartAndLoad();
  ASSERT_TRUE(WaitUntil([&] { return early.Has(); }));
  EXPECT_EQ(*early.Get(), std::optional<std::string>("")) << "no cookies is the empty header, not nothing";

  LoadAfter([&] { Core().Navigate(Address("/web/cookie")); });
  Tests::Box<std::optional<std::string>> later;
  worker.Post([&] { later.Set(QCoro::waitFor(Web().CookieHeaderAsync())); });
  ASSERT_TRUE(WaitUntil([&] { return later.Has(); }));
  // The cookies the service address is sent: the one for "/settings" is not.
  EXPECT_EQ(*later.Get(), std::optional<std::string>("mq_session_token=abc123; remember=1"));
}

TEST_F(WebControllerTest, CookieHeaderGivesNothingWhenTheStartNeverComes) {
  DispatcherQueue& ui = *DispatcherQueue::Ui();
  ui.UseManualTime(true);
  std::optional<std::optional<std::string>> header;
  auto task = [](WebController& web, std::optional<std::optional<std::string>>& out) -> QCoro::Task<void> {
    out = co_await web.CookieHeaderAsync();
  }(Web(), header);
  // The posted work starts its wait.
  QCoreApplication::processEvents();
  ui.AdvanceTime(std::chrono::seconds(29));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(header.has_value()) << "still waiting after 29 s";
  ui.AdvanceTime(std::chrono::seconds(1));
  ASSERT_TRUE(WaitUntil([&] { return header.has_value(); }));
  EXPECT_EQ(*header, std::nullopt);
  ui.UseManualTime(false);
}

}  // namespace
}  // namespace Mossquill
