#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "Platform/Listen.h"
#include "Web/PageBridge.h"
#include "Web/ReadySignal.h"

namespace Mossquill {
namespace {

using Tests::Service;
using Tests::Text;
using Tests::WaitUntil;

// The composition root's part, staged: records each request, answers with the staged state, and can hold
// the answers to one verb until the gate opens, or fail.
struct StagedAnswers {
  static inline std::vector<Core::BridgeRequest> Seen;
  static inline Core::NotificationsState State{"allowed", "on", "d41", "1.4"};
  static inline std::optional<Core::BridgeAction> Held;
  static inline ReadySignal* Gate = nullptr;
  static inline bool Fail = false;

  static QCoro::Task<Core::NotificationsState> Answer(Core::BridgeRequest request) {
    Seen.push_back(request);
    if (Gate && Held == request.Action) co_await Gate->WaitAsync(std::chrono::minutes(2));
    if (Fail) throw Core::Error("the device registration failed");
    // A copy: QCoro 0.8 moves from any non-const lvalue given to co_return, even one that is not local.
    co_return Core::NotificationsState(State);
  }
};

class PageBridgeTest : public Tests::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    StagedAnswers::Seen.clear();
    StagedAnswers::Held.reset();
    StagedAnswers::Fail = false;
    gate_ = std::make_unique<ReadySignal>(*DispatcherQueue::Ui());
    StagedAnswers::Gate = gate_.get();
    Web().Answer = &StagedAnswers::Answer;
  }
  void TearDown() override {
    StagedAnswers::Gate = nullptr;
    ControllerFixture::TearDown();
    gate_.reset();
  }

  // Every message the page received, as the page's script keeps them (JSON texts).
  std::vector<std::string> Received() {
    std::vector<std::string> messages;
    const auto value = Eval("JSON.stringify(mossquillBridge.received)");
    const auto outer = Core::JsonDocument::Parse(value);
    if (!outer.Root().IsString()) return {"<no bridge>"};
    const auto list = Core::JsonDocument::Parse(outer.Root().String());
    for (const auto& item : list.Root().Items()) messages.push_back(item.String());
    return messages;
  }
  std::vector<std::string> ReceivedUntil(std::size_t count) {
    WaitUntil([&] { return Eval("mossquillBridge.received.length") == std::to_string(count); });
    return Received();
  }
  // Lets the next top-level navigations happen whatever the controller decided, as if the link policy
  // let another site into the panel.
  void LetEverythingIn() {
    QObject::connect(&Core(), &WebViewCore::NavigationStarting,
                     [](WebViewNavigationStartingArgs& args) { args.Cancel = false; });
  }
  using Texts = std::vector<std::string>;

  std::unique_ptr<ReadySignal> gate_;
};

TEST_F(PageBridgeTest, ARequestIsAnsweredWithItsIdAndTheState) {
  StartAndLoad();
  const std::string answer =
      R"({"id":"p1","answer":{"permission":"allowed","delivery":"on","deviceId":"d41","version":"1.4"}})";
  EXPECT_EQ(ReceivedUntil(1), Texts{answer});
  ASSERT_EQ(StagedAnswers::Seen.size(), 1u);
  EXPECT_EQ(StagedAnswers::Seen[0], (Core::BridgeRequest{"p1", Core::BridgeAction::Notifications}));
  EXPECT_EQ(EvalUntil("document.getElementById('desktop-state').textContent", "\"On for this computer\""),
            "\"On for this computer\"");
  EXPECT_TRUE(reports_.Named("page bridge refused").empty());
  EXPECT_TRUE(reports_.Named("page bridge failed").empty());
}

TEST_F(PageBridgeTest, WithoutAHandlerThePageGetsTheDefaultState) {
  Web().Answer = nullptr;
  StartAndLoad();
  const std::string answer =
      R"({"id":"p1","answer":{"permission":"notAsked","delivery":"signedOut","deviceId":null,)"
      R"("version":")" +
      Config::Version() + R"("}})";
  EXPECT_EQ(ReceivedUntil(1), Texts{answer});
}

TEST_F(PageBridgeTest, AFailedAnswerStillReachesThePageWithTheError) {
  StagedAnswers::Fail = true;
  StartAndLoad();
  const std::string answer =
      R"({"id":"p1","error":"the device registration failed","answer":{"permission":"notAsked",)"
      R"("delivery":"signedOut","deviceId":null,"version":")" +
      Config::Version() + R"("}})";
  EXPECT_EQ(ReceivedUntil(1), Texts{answer});
  // An id long enough to live on the heap, through a failing answer.
  const std::string id(64, 'x');
  Eval("chrome.webview.postMessage({ id: '" + id + "', do: 'allow' }); 0");
  const auto second = ReceivedUntil(2);
  EXPECT_TRUE(second.back().starts_with("{\"id\":\"" + id + "\",\"error\":")) << second.back();
  const auto failed = reports_.WaitFor("page bridge failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Level, Core::ReportLevel::Error);
  EXPECT_EQ(Text(failed->Props.Find("do")), "Notifications");
  ASSERT_TRUE(failed->Error);
  EXPECT_EQ(failed->Error->Message, "the device registration failed");
}

TEST_F(PageBridgeTest, RequestsAreNotQueued) {
  StagedAnswers::Held = Core::BridgeAction::TurnBackOn;
  StartAndLoad();
  ReceivedUntil(1);
  Eval("mossquillBridge.request('turnBackOn'); mossquillBridge.request('allow'); 0");
  // The second is answered while the first still waits.
  const std::string state =
      R"("answer":{"permission":"allowed","delivery":"on","deviceId":"d41","version":"1.4"})";
  EXPECT_EQ(ReceivedUntil(2).back(), "{\"id\":\"p3\"," + state + "}");
  gate_->Complete();
  EXPECT_EQ(ReceivedUntil(3).back(), "{\"id\":\"p2\"," + state + "}");
}

TEST_F(PageBridgeTest, MessagesThatAreNotRequestsAreRefused) {
  StartAndLoad();
  ReceivedUntil(1);
  struct Case {
    std::string Script;
    std::string Why;
  };
  const Case cases[] = {
      {R"(chrome.webview.postMessage('{"id":"1","do":"allow"}'))", "unknown request"},
      {R"(chrome.webview.postMessage({ id: '1', do: 'Allow' }))", "unknown request"},
      {R"(chrome.webview.postMessage({ id: '', do: 'allow' }))", "unknown request"},
      {R"(chrome.webview.postMessage([{ id: '1', do: 'allow' }]))", "unknown request"},
      // Longer than a request may be, though carried whole; then longer than the bridge carries at all.
      {R"(chrome.webview.postMessage({ id: '1', do: 'allow', pad: 'x'.repeat(2000) }))", "unknown request"},
      {R"(chrome.webview.postMessage({ id: '1', do: 'allow', pad: 'x'.repeat(20000) }))", "unreadable"},
  };
  for (const auto& [script, why] : cases) {
    SCOPED_TRACE(script);
    reports_.Mark();
    Eval(script + "; 0");
    const auto refused = reports_.WaitFor("page bridge refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ(Text(refused->Props.Find("why")), why);
  }
  // A message that is no JSON cannot come through chrome.webview; the endpoint refuses it all the same.
  PageBridge bridge(Web());
  reports_.Mark();
  bridge.OnWebMessage(WebViewWebMessageReceivedArgs(Core().Source(), "{broken"));
  const auto unreadable = reports_.Named("page bridge refused");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(Text(unreadable[0].Props.Find("why")), "unreadable");
  EXPECT_TRUE(unreadable[0].Error.has_value());
  EXPECT_EQ(StagedAnswers::Seen.size(), 1u) << "only the page's own first request was answered";
  EXPECT_EQ(Eval("mossquillBridge.received.length"), "1");
}

TEST_F(PageBridgeTest, AnotherSitesPageIsRefusedAndToldNothing) {
  StartAndLoad();
  ReceivedUntil(1);
  LetEverythingIn();
  const std::string elsewhere = "http://localhost:" + std::to_string(Service().Port()) + "/elsewhere";
  reports_.Mark();
  ASSERT_TRUE(LoadAfter([&] { Core().Navigate(elsewhere); }).Success);
  const auto refused = reports_.WaitFor("page bridge refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(Text(refused->Props.Find("why")), "origin");
  EXPECT_EQ(Text(refused->Props.Find("origin")), "localhost");

  const auto notTold = Tests::CountInLog("page bridge not told: the page is not the application's");
  Web().Tell({"denied", "waiting", "d41", "1.4"});
  EXPECT_EQ(Tests::CountInLog("page bridge not told: the page is not the application's"), notTold + 1);
  EXPECT_EQ(Received(), Texts{});
  EXPECT_EQ(Eval("document.getElementById('asked').textContent"),
            Core::JsonWriter::Quote("Asking the desktop program…"));
  EXPECT_EQ(StagedAnswers::Seen.size(), 1u);
}

TEST_F(PageBridgeTest, AFrameOfAnotherSiteIsRefusedWithItsHostWhateverItClaims) {
  StartAndLoad();
  ReceivedUntil(1);
  // The frame's message names the application's inbox as its origin and source; the engine says otherwise.
  reports_.Mark();
  ASSERT_TRUE(LoadAfter([&] { Web().Open("/bridge/framed?frame=foreign"); }).Success);
  const auto refused = reports_.WaitFor("page bridge refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(Text(refused->Props.Find("why")), "origin");
  EXPECT_EQ(Text(refused->Props.Find("origin")), "localhost");
  EXPECT_FALSE(refused->Error.has_value());

  // Messages arrive in order: once the page's own request is answered, an answer to the frame would be too.
  Eval("mossquillBridge.request('notifications'); 0");
  const auto received = ReceivedUntil(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].starts_with(R"({"id":"p1",)")) << received[0];
  ASSERT_EQ(StagedAnswers::Seen.size(), 2u);
  EXPECT_EQ(StagedAnswers::Seen[1].Id, "p1") << "the frame's request never reached the handler";
  EXPECT_EQ(reports_.Named("page bridge refused").size(), 1u);
}

TEST_F(PageBridgeTest, AFrameOfTheApplicationIsAnsweredInTheTopDocument) {
  StartAndLoad();
  ReceivedUntil(1);
  reports_.Mark();
  ASSERT_TRUE(LoadAfter([&] { Web().Open("/bridge/framed?frame=same"); }).Success);
  const std::string answer =
      R"({"id":"f1","answer":{"permission":"allowed","delivery":"on","deviceId":"d41","version":"1.4"}})";
  EXPECT_EQ(ReceivedUntil(1), Texts{answer});
  ASSERT_EQ(StagedAnswers::Seen.size(), 2u);
  EXPECT_EQ(StagedAnswers::Seen[1], (Core::BridgeRequest{"f1", Core::BridgeAction::Notifications}));
  // The frame itself hears nothing: answers go to the top-level document only.
  Eval("frames[0].postMessage('tell', '*'); 0");
  EXPECT_EQ(EvalUntil("JSON.stringify(window.__frame[window.__frame.length - 1])",
                      Core::JsonWriter::Quote(R"({"webview":"object","heard":[]})")),
            Core::JsonWriter::Quote(R"({"webview":"object","heard":[]})"));
  EXPECT_TRUE(reports_.Named("page bridge refused").empty());
}

TEST_F(PageBridgeTest, AnAnswerDueWhenThePageHasLeftForAnotherSiteIsNotSent) {
  StagedAnswers::Held = Core::BridgeAction::Notifications;
  StartAndLoad();
  ASSERT_TRUE(WaitUntil([&] { return StagedAnswers::Seen.size() == 1; }));
  LetEverythingIn();
  const std::string elsewhere = "http://localhost:" + std::to_string(Service().Port()) + "/elsewhere";
  ASSERT_TRUE(LoadAfter([&] { Core().Navigate(elsewhere); }).Success);
  ASSERT_TRUE(reports_.WaitFor("page bridge refused"));

  // The answer to the inbox's request comes now: the device id must not reach the other site.
  const std::string notSent = "page bridge answer not sent: the page is no longer the application's";
  const auto before = Tests::CountInLog(notSent);
  gate_->Complete();
  ASSERT_TRUE(WaitUntil([&] { return Tests::CountInLog(notSent) == before + 1; }));
  EXPECT_EQ(Received(), Texts{});
  // Once back on the app, the page hears the state again.
  StagedAnswers::Held.reset();
  ASSERT_TRUE(LoadAfter([&] { Web().Open("/inbox/compose"); }).Success);
  ReceivedUntil(0);
  Web().Tell({"denied", "waiting", "d41", "1.4"});
  const std::string told =
      R"({"answer":{"permission":"denied","delivery":"waiting","deviceId":"d41","version":"1.4"}})";
  EXPECT_EQ(ReceivedUntil(1), Texts{told});
  EXPECT_EQ(
      EvalUntil("document.getElementById('desktop-state').textContent", "\"Blocked in the system settings\""),
      "\"Blocked in the system settings\"");
}

TEST_F(PageBridgeTest, EscapeInThePageIsHandedOverAndNotAnswered) {
  StartAndLoad();
  ReceivedUntil(1);
  int escapes = 0;
  const auto listening = Tests::Listen(Web().Escape, [&] { ++escapes; });
  PressKey(Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return escapes == 1; }));
  Eval(R"(chrome.webview.postMessage({ id: '9', do: 'escape' }); 0)");
  ASSERT_TRUE(WaitUntil([&] { return escapes == 2; }));

  // An Escape the page keeps for itself stays there.
  Eval("document.addEventListener('keydown', e => { if (e.key === 'Escape') e.preventDefault(); }); 0");
  PressKey(Qt::Key_Escape);
  // Messages arrive in order: once this request's answer is back, an escape sent before it would be too.
  Eval("mossquillBridge.request('notifications'); 0");
  ReceivedUntil(2);
  EXPECT_EQ(escapes, 2);
  EXPECT_EQ(StagedAnswers::Seen.size(), 2u) << "escape requests are never answered";
}

}  // namespace
}  // namespace Mossquill
