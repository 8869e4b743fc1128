// The web view against the local service: real HTTP, two sites (localhost and 127.0.0.1), cookies, failing
// and slow answers.
#include <signal.h>

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <memory>
#include <string>
#include <vector>

#include "Json.h"
#include "Platform/WebView/WebViewBridge.h"
#include "Platform/WebView/WebViewCookieManager.h"
#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewPage.h"
#include "Platform/WebView/WebViewWidget.h"
#include "ServiceProcess.h"
#include "WebViewHarness.h"

namespace Mossquill {
namespace {

using Tests::Await;
using Tests::WaitUntil;

class WebViewServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new ServiceProcess();
    service->Start();
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  void SetUp() override { service->Clear(); }

  static std::string On(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(service->Port()) + path;
  }
  static std::string Local(const std::string& path) { return On("127.0.0.1", path); }

  // Each navigation of the view as it ends, in order.
  static std::shared_ptr<std::vector<WebViewNavigationCompletedArgs>> Completions(WebViewCore& core) {
    auto completed = std::make_shared<std::vector<WebViewNavigationCompletedArgs>>();
    QObject::connect(&core, &WebViewCore::NavigationCompleted,
                     [completed](const WebViewNavigationCompletedArgs& args) { completed->push_back(args); });
    return completed;
  }
  // Navigates to the path, whose request the service takes and holds unanswered; whether it came.
  static bool NavigateHeld(WebViewCore& core, const std::string& path) {
    service->HangNext(path);
    core.Navigate(Local(path));
    return WaitUntil([&] { return service->HeldCount() == 1; });
  }

  // Has a page of the service register the service's worker, which then takes the site's navigations and
  // fetches their answers itself.
  static void InstallWorker(Tests::WebViewHarness& web) {
    ASSERT_TRUE(web.Load(Local("/web/plain")).IsSuccess);
    web.Eval("navigator.serviceWorker.register('/sw.js', { scope: '/' }); 0");
    ASSERT_EQ(web.EvalUntil("!!navigator.serviceWorker.controller", "true"), "true");
  }

  static std::vector<std::string> Names(const std::vector<WebViewCookie>& cookies) {
    std::vector<std::string> names;
    for (const auto& c : cookies) names.push_back(c.Name + "=" + c.Value);
    return names;
  }

  static ServiceProcess* service;
  Tests::WebViewHarness harness;
};

ServiceProcess* WebViewServiceTest::service = nullptr;

TEST_F(WebViewServiceTest, ResolverSwitchReachesChromium) {
  harness.Start();
  const auto result = harness.Load(On("mossquill.test", "/web/plain"));
  EXPECT_TRUE(result.IsSuccess) << result.ToString();
  EXPECT_EQ(result.HttpStatusCode, 200);
  const auto requests = service->Requests("/web/plain");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), "mossquill.test:" + std::to_string(service->Port()));
  EXPECT_EQ(requests[0].Header("User-Agent"), "MossquillTest/1.0 (engine switch)");
}

TEST_F(WebViewServiceTest, CookiesAreThoseTheAddressWouldBeSent) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(harness.Load(Local("/web/cookie")).IsSuccess);
  auto& cookies = core.CookieManager();
  EXPECT_TRUE(WaitUntil([&] { return Await(cookies.GetCookiesAsync(Local("/"))).size() == 2; }));
  EXPECT_EQ(Names(Await(cookies.GetCookiesAsync(Local("/")))),
            (std::vector<std::string>{"mq_session_token=abc123", "remember=1"}));
  EXPECT_EQ(Names(Await(cookies.GetCookiesAsync(Local("/settings/notifications")))),
            (std::vector<std::string>{"mq_session_token=abc123", "theme=dark", "remember=1"}));
  EXPECT_TRUE(Await(cookies.GetCookiesAsync(On("localhost", "/"))).empty()) << "another site gets none";
  const auto session = Await(cookies.GetCookiesAsync(Local("/")))[0];
  EXPECT_TRUE(session.IsHttpOnly);
  EXPECT_TRUE(session.IsSession());
  EXPECT_THROW(Await(cookies.GetCookiesAsync("/relative")), WebViewError);
}

TEST_F(WebViewServiceTest, ServerErrorFailsTheNavigationWithItsStatus) {
  harness.Start();
  service->AnswerNext("/web/plain", 500, 1, "<p>broken</p>");
  const auto result = harness.Load(Local("/web/plain"));
  EXPECT_FALSE(result.IsSuccess);
  EXPECT_EQ(ToString(result.WebErrorStatus), "Unknown");
  EXPECT_EQ(result.HttpStatusCode, 500);
}

TEST_F(WebViewServiceTest, NavigationReplacedWhileWaitingIsCanceled) {
  WebViewCore& core = harness.Start();
  const auto completions = Completions(core);
  const auto& completed = *completions;
  ASSERT_TRUE(NavigateHeld(core, "/web/plain"));
  core.Navigate(Local("/web/cookie"));
  ASSERT_TRUE(WaitUntil([&] { return completed.size() == 2; }));
  EXPECT_FALSE(completed[0].IsSuccess);
  EXPECT_EQ(ToString(completed[0].WebErrorStatus), "OperationCanceled");
  EXPECT_TRUE(completed[1].IsSuccess);
  EXPECT_EQ(core.Source(), Local("/web/cookie"));
  service->Release();
}

// The engine waits as long as the server holds a request, and the panel with it. A navigation that gets no
// answer ends as a time-out at the limit (shortened once the request is in), and the next one loads.
TEST_F(WebViewServiceTest, ANavigationWithoutAnAnswerTimesOut) {
  WebViewCore& core = harness.Start();
  const auto completions = Completions(core);
  const auto& completed = *completions;
  ASSERT_TRUE(NavigateHeld(core, "/web/plain"));
  core.SetNavigationTimeLimitForTests(std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitUntil([&] { return !completed.empty(); }));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_FALSE(completed[0].IsSuccess);
  EXPECT_EQ(ToString(completed[0].WebErrorStatus), "Timeout");
  EXPECT_EQ(completed[0].HttpStatusCode, 0);

  core.SetNavigationTimeLimitForTests(WebViewCore::NavigationTimeLimit);
  const auto again = harness.Load(Local("/web/plain"));
  EXPECT_TRUE(again.IsSuccess) << again.ToString();
  EXPECT_EQ(core.Source(), Local("/web/plain"));
  service->Release();
}

// The engine shows a navigation before any answer comes: the address asked for, once anything asks the
// document still shown (the renderer watchdog does, while the page is shown), and progress for a navigation
// that replaces one still waiting. None of that is an answer: a navigation that never gets one times out,
// also when the service's worker took its request.
TEST_F(WebViewServiceTest, ANavigationThatNeverGetsItsAnswerTimesOutWhateverTheEngineShowsBefore) {
  struct Case {
    std::string name;
    std::function<void(Tests::WebViewHarness&)> before;  // the profile and page the navigation starts from
    std::string path;
    int asks;            // how often the address is asked for, each request held
    bool throughWorker;  // the request comes from the worker's fetch, not from the page
    std::function<bool(WebViewCore&, int progress)> shown;  // the engine's early sign, when it gives one
  };
  const Case cases[] = {
      {"first load of a fresh core over a profile with the worker",
       [](Tests::WebViewHarness& h) {
         InstallWorker(h);
         h.Restart();
       },
       "/web/plain", 1, true, [](WebViewCore& core, int) { return core.Source() == Local("/web/plain"); }},
      {"the address asked again while its first request waits", [](Tests::WebViewHarness&) {}, "/web/plain",
       2, false, [](WebViewCore&, int progress) { return progress > 0; }},
      {"a load through the worker of the page it controls",
       [](Tests::WebViewHarness& h) { InstallWorker(h); }, "/web/cookie", 1, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->Clear();
    Tests::WebViewHarness web;
    web.Start();
    ASSERT_NO_FATAL_FAILURE(c.before(web));
    WebViewCore& core = web.Core();
    // The watchdog asks the shown page every few milliseconds rather than every five seconds.
    core.SetUnresponsiveTimesForTests(std::chrono::milliseconds(50), std::chrono::hours(1));
    const auto completions = Completions(core);
    const auto& completed = *completions;
    int progress = 0;
    QObject::connect(core.Page(), &QWebEnginePage::loadProgress, [&](int p) { progress = p; });
    const auto asked = service->Requests(c.path).size();
    service->HangNext(c.path, c.asks);
    for (int ask = 1; ask <= c.asks; ++ask) {
      progress = 0;
      core.Navigate(Local(c.path));
      ASSERT_TRUE(WaitUntil([&] { return service->Requests(c.path).size() == asked + ask; }));
    }
    EXPECT_EQ(service->Requests(c.path).back().Header("Sec-Fetch-Dest"),
              c.throughWorker ? "empty" : "document");
    if (c.shown) {
      ASSERT_TRUE(WaitUntil([&] { return c.shown(core, progress); })) << "no early sign came";
    }
    core.SetNavigationTimeLimitForTests(std::chrono::milliseconds(100));
    EXPECT_TRUE(WaitUntil([&] { return completed.size() == std::size_t(c.asks); })) << "it never ended";
    if (completed.size() != std::size_t(c.asks)) continue;
    EXPECT_FALSE(completed.back().IsSuccess);
    EXPECT_EQ(ToString(completed.back().WebErrorStatus), "Timeout");
    EXPECT_EQ(completed.back().HttpStatusCode, 0);
  }
}

// The limit measures silence, not length. An answer that keeps coming runs on past it: a document that
// trickles in pieces too small to move the engine's progress, or one that came whole and whose pictures come
// one after another. One that stalls, wherever it stalls, ends as a time-out and never as a success, even
// when the engine makes a success of the stop.
TEST_F(WebViewServiceTest, TheLimitMeasuresSilenceNotLength) {
  constexpr auto Limit = std::chrono::milliseconds(2500);
  constexpr auto Gap = std::chrono::milliseconds(250);
  constexpr int Pieces = 28;  // seven seconds' worth, a tenth of the limit apart
  std::string document = "<!doctype html><title>slow</title><body>";
  for (int i = 0; i < Pieces; ++i) document += "<p>piece " + std::to_string(i) + "</p>";
  document += "<p id='end'>end</p>";
  const std::string whole = "!!document.getElementById('end')";

  constexpr int Pictures = 12;
  std::string pictured = "<!doctype html><title>pictured</title><body>";
  for (int i = 0; i < Pictures; ++i) pictured += "<img src='/web/picture-" + std::to_string(i) + "'>";
  // Each picture comes whole a little later than the one before.
  const auto planPictures = [&] {
    service->AnswerNextAs("/web/slow", 200, "text/html", pictured);
    const std::string picture =
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8'/></svg>";
    for (int i = 0; i < Pictures; ++i)
      service->AnswerInPieces("/web/picture-" + std::to_string(i), "image/svg+xml", picture, 2,
                              Gap * (i + 1));
  };
  const std::string allPictures =
      "[...document.images].filter(i => i.complete && i.naturalWidth > 0).length === " +
      std::to_string(Pictures);

  const std::string scripted =
      "<!doctype html><title>scripted</title><script src='/web/slow.js'></script>"
      "<body><p id='end'>end</p>";
  const std::string script = "/*" + std::string(Pieces * 64, 'y') + "*/ window.arrived = true;";

  struct Case {
    std::string name;
    std::function<void()> plan;
    std::string path;
    std::string whole;  // a script that gives true once the whole page is there; none for a time-out
  };
  const Case cases[] = {
      {"never answers", [] { service->HangNext("/web/slow"); }, "/web/slow", ""},
      {"the document trickles in",
       [&] { service->AnswerInPieces("/web/slow", "text/html", document, Pieces, Gap); }, "/web/slow", whole},
      {"the document came, its pictures come one by one", planPictures, "/web/slow", allPictures},
      {"part of the document came, then nothing",
       [&] { service->AnswerInPieces("/web/slow", "text/html", document, Pieces, Gap, 3); }, "/web/slow", ""},
      {"the document came, its script stalls",
       [&] {
         service->AnswerNextAs("/web/slow", 200, "text/html", scripted);
         service->AnswerInPieces("/web/slow.js", "text/javascript", script, Pieces, Gap, 3);
       },
       "/web/slow", ""},
      {"the document came, its frame never does", [] { service->HangNext("/web/frame"); }, "/web/framed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->Clear();
    Tests::WebViewHarness web;
    WebViewCore& core = web.Start();
    core.SetNavigationTimeLimitForTests(Limit);
    c.plan();
    const auto result = web.Load(Local(c.path));
    if (c.whole.empty()) {
      EXPECT_FALSE(result.IsSuccess);
      EXPECT_EQ(ToString(result.WebErrorStatus), "Timeout") << result.ToString();
      EXPECT_EQ(result.HttpStatusCode, 0);
    } else {
      EXPECT_TRUE(result.IsSuccess) << result.ToString();
      EXPECT_EQ(result.HttpStatusCode, 200);
      EXPECT_EQ(web.Eval(c.whole), "true");
    }
  }
}

// The engine drops a script's reply when the renderer running it goes, and says nothing. The call fails as
// soon as that is seen, not at its time limit (out of reach here); the page answers scripts again after.
TEST_F(WebViewServiceTest, ScriptCallsFailWhenTheirRendererGoes) {
  struct Case {
    std::string name;
    std::function<void(Tests::WebViewHarness&)> leave;  // while the script runs
    std::function<void(Tests::WebViewHarness&)> back;   // nothing when the web view is gone
  };
  const Case cases[] = {
      {"renderer ended",
       [](Tests::WebViewHarness& h) {
         ASSERT_EQ(::kill(static_cast<pid_t>(h.Core().RenderProcessId()), SIGKILL), 0);
       },
       [](Tests::WebViewHarness& h) {
         // Asked of the ended renderer, a script would never be answered either.
         const auto refused = h.Failure(h.Core().ExecuteScriptAsync("1"));
         ASSERT_TRUE(refused.has_value());
         EXPECT_EQ(refused->Code(), ResultCode::Aborted) << refused->what();
         bool reloaded = false;
         QObject::connect(&h.Core(), &WebViewCore::NavigationCompleted, [&](auto&) { reloaded = true; });
         h.Core().Reload();
         ASSERT_TRUE(WaitUntil([&] { return reloaded; }));
       }},
      {"another site's page",
       [](Tests::WebViewHarness& h) { h.Core().Navigate(On("localhost", "/web/plain")); },
       [](Tests::WebViewHarness& h) {
         ASSERT_TRUE(WaitUntil([&] { return h.Core().Source() == On("localhost", "/web/plain"); }));
       }},
      {"web view closed", [](Tests::WebViewHarness& h) { h.Destroy(); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tests::WebViewHarness web;
    web.Start().SetScriptTimeLimitForTests(std::chrono::hours(1));
    ASSERT_TRUE(web.Load(Local("/web/plain")).IsSuccess);
    auto call = web.Core().ExecuteScriptAsync("const end = Date.now() + 5000; while (Date.now() < end) {} 1");
    c.leave(web);
    const auto failure = web.Failure(std::move(call));
    ASSERT_TRUE(failure.has_value()) << "the script's answer came through";
    EXPECT_EQ(failure->Code(), ResultCode::Aborted) << failure->what();
    if (!c.back) continue;
    c.back(web);
    EXPECT_EQ(web.EvalUntil("document.readyState", "\"complete\""), "\"complete\"");
  }
}

// A question the watchdog asked the renderer a navigation left behind is never answered; the page's new
// renderer is not hung for that.
TEST_F(WebViewServiceTest, RendererLeftBehindBusyIsNotReportedAsHung) {
  WebViewCore& core = harness.Start();
  const auto limit = std::chrono::milliseconds(3000);
  core.SetUnresponsiveTimesForTests(std::chrono::milliseconds(20), limit);
  ASSERT_TRUE(harness.Load(Local("/web/plain")).IsSuccess);
  std::vector<WebViewProcessFailedArgs> failures;
  QObject::connect(&core, &WebViewCore::ProcessFailed,
                   [&](const WebViewProcessFailedArgs& args) { failures.push_back(args); });
  auto busy = core.ExecuteScriptAsync("const end = Date.now() + 1000; while (Date.now() < end) {} 1");
  ASSERT_TRUE(harness.Load(On("localhost", "/web/plain")).IsSuccess);
  harness.Failure(std::move(busy));
  EXPECT_FALSE(WaitUntil([&] { return !failures.empty(); }, limit + std::chrono::milliseconds(1500)))
      << ToString(failures[0].Kind);
}

TEST_F(WebViewServiceTest, FramesOfAnotherSiteHaveTheBridgeAndTheirNavigationsAreAnnounced) {
  WebViewCore& core = harness.Start();
  std::vector<WebViewNavigationStartingArgs> frames;
  QObject::connect(&core, &WebViewCore::FrameNavigationStarting, [&](WebViewNavigationStartingArgs& args) {
    frames.push_back(args);
    if (args.IsUserInitiated) args.Cancel = true;
  });
  std::vector<std::string> messages;
  QObject::connect(&core, &WebViewCore::WebMessageReceived,
                   [&](const WebViewWebMessageReceivedArgs& args) { messages.push_back(args.Source()); });
  ASSERT_TRUE(harness.Load(Local("/web/framed")).IsSuccess);
  const std::string seen = "window.__frame.map(f => f.webview + ',' + f.transport).join(' ')";
  EXPECT_EQ(harness.EvalUntil(seen, "\"object,undefined\""), "\"object,undefined\"")
      << "chrome.webview, and no transport of a channel beside it";
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].Uri, On("localhost", "/web/frame"));
  EXPECT_FALSE(frames[0].IsUserInitiated) << "the frame loaded on its own";
  frames.clear();

  // The page moves its frame on its own, then right after the user pressed a button in the view: only the
  // second is the user's, and the handler cancels it.
  harness.Eval("document.getElementById('f').src = '" + On("localhost", "/web/plain") + "?own'; 0");
  ASSERT_TRUE(WaitUntil([&] { return !frames.empty(); }));
  EXPECT_EQ(frames[0].Uri, On("localhost", "/web/plain?own"));
  EXPECT_FALSE(frames[0].IsUserInitiated);
  frames.clear();
  QWidget* target = core.View()->focusProxy();
  ASSERT_NE(target, nullptr);
  const QPointF point(500, 300);
  QMouseEvent press(QEvent::MouseButtonPress, point, target->mapToGlobal(point), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  harness.Eval("document.getElementById('f').src = '" + On("localhost", "/web/plain") + "?user'; 0");
  ASSERT_TRUE(WaitUntil([&] { return !frames.empty(); }));
  EXPECT_EQ(frames[0].Uri, On("localhost", "/web/plain?user"));
  EXPECT_TRUE(frames[0].IsUserInitiated);
  EXPECT_TRUE(messages.empty());
  const auto requests = service->Requests("/web/plain");
  ASSERT_EQ(requests.size(), 1u) << "the canceled frame navigation never went out";
  EXPECT_EQ(requests[0].Query, "own");
}

TEST_F(WebViewServiceTest, WebMessagesGoBothWaysWithTheEnginesOrigin) {
  WebViewCore& core = harness.Start();
  std::vector<std::pair<std::string, std::string>> received;
  QObject::connect(&core, &WebViewCore::WebMessageReceived, [&](const WebViewWebMessageReceivedArgs& args) {
    received.emplace_back(args.Source(), args.WebMessageAsJson());
  });
  ASSERT_TRUE(harness.Load(Local("/bridge/echo")).IsSuccess);
  ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].first, Local("")) << "the page's own claim of an origin is only data";
  EXPECT_EQ(received[0].second,
            R"({"id":"1","do":"notifications","origin":"https://app.mossquill.example"})");

  // A message meant for a document of another origin (one that this document replaced before the message
  // got there) is dropped: the echo of the next one is the first to come back.
  harness.Eval("__mossquillWebView('" + On("localhost", "/inbox") + "', '{\"stale\":1}'); 0");
  core.PostWebMessageAsJson(R"({"id":"1","answer":{"permission":"granted","note":"<\/script>"}})");
  ASSERT_TRUE(WaitUntil([&] { return received.size() >= 2; }));
  EXPECT_EQ(received[1].second,
            R"({"echo":{"id":"1","answer":{"permission":"granted","note":"</script>"}}})");
  EXPECT_EQ(received[1].first, Local(""));

  core.PostWebMessageAsString("plain \"text\"");
  ASSERT_TRUE(WaitUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(received[2].second, R"({"echo":"plain \"text\""})");
  EXPECT_THROW(core.PostWebMessageAsJson("{not json"), WebViewError);
}

TEST_F(WebViewServiceTest, EveryFramePostsUnderItsOwnOriginAndOnlyTheTopDocumentHears) {
  WebViewCore& core = harness.Start();
  std::vector<std::pair<std::string, std::string>> received;
  QObject::connect(&core, &WebViewCore::WebMessageReceived, [&](const WebViewWebMessageReceivedArgs& args) {
    received.emplace_back(args.Source(), args.WebMessageAsJson());
  });
  const std::string claim = R"("origin":")" + Local("/inbox") + R"(","source":")" + Local("/inbox") + R"(")";
  struct Case {
    std::string Frame;
    std::string Origin;
  };
  const Case cases[] = {{"foreign", On("localhost", "")}, {"same", Local("")}};
  for (const auto& [frame, origin] : cases) {
    SCOPED_TRACE(frame);
    received.clear();
    ASSERT_TRUE(harness.Load(Local("/bridge/framed?frame=" + frame)).IsSuccess);
    ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].first, origin) << "the engine's origin of the frame, not what the frame claims";
    EXPECT_EQ(received[0].second, R"({"id":"f1","do":"notifications",)" + claim + "}");

    core.PostWebMessageAsJson(R"({"id":"f1"})");
    const std::string heard = Core::JsonWriter::Quote(R"({"id":"f1"})");
    EXPECT_EQ(harness.EvalUntil("mossquillBridge.received.join()", heard), heard);
    // The frame hears nothing: it says so when asked.
    harness.Eval("frames[0].postMessage('tell', '*'); 0");
    EXPECT_EQ(harness.EvalUntil("window.__frame.length", "2"), "2");
    EXPECT_EQ(harness.Eval("JSON.stringify(window.__frame[1])"),
              Core::JsonWriter::Quote(R"({"webview":"object","heard":[]})"));
    EXPECT_EQ(received.size(), 1u);
  }
}

TEST_F(WebViewServiceTest, TheBridgeSchemeCarriesBoundedMessagesAndLoadsNothing) {
  WebViewCore& core = harness.Start();
  std::vector<std::string> navigations;
  QObject::connect(&core, &WebViewCore::NavigationStarting,
                   [&](WebViewNavigationStartingArgs& args) { navigations.push_back(args.Uri); });
  QObject::connect(&core, &WebViewCore::FrameNavigationStarting,
                   [&](WebViewNavigationStartingArgs& args) { navigations.push_back(args.Uri); });
  QObject::connect(&core, &WebViewCore::NewWindowRequested,
                   [&](WebViewNewWindowRequestedArgs& args) { navigations.push_back(args.Uri); });
  std::vector<WebViewWebMessageReceivedArgs> received;
  QObject::connect(&core, &WebViewCore::WebMessageReceived,
                   [&](const WebViewWebMessageReceivedArgs& args) { received.push_back(args); });
  ASSERT_TRUE(harness.Load(Local("/web/plain")).IsSuccess);
  navigations.clear();

  // Each request in turn, then every way of showing the scheme as a document, then one message that must
  // come last: messages arrive in order.
  const auto longest = std::to_string(WebViewBridge::MaxEncodedMessage - 6);  // two quotes, %22 each
  harness.Eval(R"(window.__tries = [];
    function attempt(method, address) {
      return new Promise(function (done) {
        var request = new XMLHttpRequest();
        request.onloadend = function () {
          __tries.push(method + ' ' + request.status + ' ' + JSON.stringify(request.responseText));
          done();
        };
        request.open(method, address);
        request.send();
      });
    }
    function quoted(count) { return encodeURIComponent('"' + 'x'.repeat(count) + '"'); }
    attempt('GET', 'mossquill-bridge:post?%7B%7D')
      .then(function () { return attempt('POST', 'mossquill-bridge:other?%7B%7D'); })
      .then(function () { return attempt('POST', 'mossquill-bridge:post?' + quoted()" +
               longest + R"()); })
      .then(function () { return attempt('POST', 'mossquill-bridge:post?' + quoted()" +
               longest + R"( + 1)); })
      .then(function () {
        var frame = document.createElement('iframe');
        frame.src = 'mossquill-bridge:post?%7B%22frame%22%3A1%7D';
        document.body.appendChild(frame);
        window.open('mossquill-bridge:post?%7B%22window%22%3A1%7D');
        location.href = 'mossquill-bridge:post?%7B%22top%22%3A1%7D';
        setTimeout(function () { chrome.webview.postMessage('last'); }, 300);
      });
    0)");
  ASSERT_TRUE(WaitUntil([&] { return received.size() == 3; }));
  const std::string origin = Local("");
  EXPECT_EQ(received[0].Source(), origin);
  EXPECT_EQ(received[0].TryGetWebMessageAsString().size(), WebViewBridge::MaxEncodedMessage - 6);
  EXPECT_EQ(received[1].Source(), origin);
  EXPECT_THROW(received[1].WebMessageAsJson(), WebViewError) << "too long to be carried whole";
  EXPECT_EQ(received[2].WebMessageAsJson(), R"("last")");
  EXPECT_EQ(received[2].Source(), origin);
  EXPECT_EQ(harness.Eval("__tries.join('|')"),
            Core::JsonWriter::Quote(R"(GET 0 ""|POST 0 ""|POST 200 ""|POST 0 "")"))
      << "only the bridge's own request is taken, and it is answered with nothing";
  EXPECT_EQ(navigations, std::vector<std::string>{}) << "never shown, never announced";
  EXPECT_EQ(core.Source(), Local("/web/plain"));
}

TEST_F(WebViewServiceTest, APageThatMayConnectOnlyToItsOwnSiteStillReachesTheBridge) {
  WebViewCore& core = harness.Start();
  std::vector<std::string> received;
  QObject::connect(&core, &WebViewCore::WebMessageReceived, [&](const WebViewWebMessageReceivedArgs& args) {
    received.push_back(args.WebMessageAsJson());
  });
  ASSERT_TRUE(harness.Load(Local("/bridge/strict")).IsSuccess);
  ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0], R"({"id":"s1","do":"notifications"})");
  // The policy is in force for everything else.
  harness.Eval("var r = new XMLHttpRequest(); r.open('GET', '" + On("localhost", "/web/plain") +
               "'); r.send(); 0");
  EXPECT_EQ(harness.EvalUntil("window.__violations", "1"), "1");
}

}  // namespace
}  // namespace Mossquill
