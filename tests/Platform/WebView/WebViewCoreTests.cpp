/*
 * Drives a real WebViewCore end to end. Each test gets a fresh Tests::WebViewHarness, whose Start
 * ensures the core, and a Files folder of pages that are written to disk and loaded by file:
 * address. Tests load pages, run script through harness.Eval, and watch the core's signals by
 * connecting lambdas that copy each args object into a vector. Eval's results come back as JSON
 * text, so strings arrive quoted. Outcomes that come later are polled with WaitUntil, which
 * returns false once its time runs out, while Await blocks on one asynchronous call and throws its
 * WebViewError.
 */
#include <signal.h>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEngineProfile>

#include "Platform/WebView/WebViewCookieManager.h"
#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewPage.h"
#include "Platform/WebView/WebViewPermissionPrompt.h"
#include "Platform/WebView/WebViewSettings.h"
#include "Platform/WebView/WebViewWidget.h"
#include "WebViewHarness.h"

namespace Mossquill {
namespace {

using Tests::Await;
using Tests::WaitUntil;

// Pages written to a temporary folder and loaded from file: addresses.
class Files {
 public:
  // Writes the page as UTF-8 and returns its file: address fully encoded, which is the same text
  // the core reports as Source and as a navigation's Uri, so the tests compare them directly.
  std::string Write(const QString& name, const QString& html) {
    QFile file(dir_.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(html.toUtf8());
    return QUrl::fromLocalFile(dir_.filePath(name)).toString(QUrl::FullyEncoded).toStdString();
  }

 private:
  QTemporaryDir dir_;
};

// Members are destroyed in reverse order, so the harness and its engine go before the folder of
// pages they may still be reading.
class WebViewCoreTest : public ::testing::Test {
 protected:
  Tests::WebViewHarness harness;
  Files files;
};

TEST_F(WebViewCoreTest, CoreExistsOnlyAfterTheEnsure) {
  EXPECT_EQ(harness.Control().CoreWebView(), nullptr);
  WebViewCore& core = harness.Start();
  EXPECT_EQ(harness.Control().CoreWebView(), &core);
  EXPECT_EQ(core.Source(), "about:blank");
  // Starting creates a lock file in the user data folder; UserDataFolderIsHeldExclusively checks
  // that the lock is really held.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(harness.Folder() + "/Mossquill.lock")));
  // Ensuring again with the same environment keeps the core; another environment is refused.
  EXPECT_THROW(Await(harness.Control().EnsureCoreWebViewAsync(harness.Environment())), WebViewError);
  // The refused second ensure leaves the first core in place.
  EXPECT_EQ(harness.Control().CoreWebView(), &core);
}

TEST_F(WebViewCoreTest, UserAgentSwitchReachesThePageAndTheSettingReplacesIt) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(harness.Load(files.Write("a.html", "<p>a</p>")).IsSuccess);
  // The harness's environment sets this user agent by an engine switch; the JSON text from Eval
  // quotes the string.
  EXPECT_EQ(harness.Eval("navigator.userAgent"), "\"MossquillTest/1.0 (engine switch)\"");

  core.Settings().SetUserAgent("Mozilla/5.0 MossquillWindows/1.4");
  EXPECT_EQ(core.Settings().UserAgent(), "Mozilla/5.0 MossquillWindows/1.4");
  // The new user agent is checked on a fresh load made after the setting changed.
  ASSERT_TRUE(harness.Load(files.Write("b.html", "<p>b</p>")).IsSuccess);
  EXPECT_EQ(harness.Eval("navigator.userAgent"), "\"Mozilla/5.0 MossquillWindows/1.4\"");
}

TEST_F(WebViewCoreTest, EngineStartedWithTheEnvironmentsSwitches) {
  harness.Start();
  const auto arguments = WebViewEnvironment::EngineArguments();
  ASSERT_TRUE(arguments);
  EXPECT_NE(
      std::find(arguments->begin(), arguments->end(), "--host-resolver-rules=MAP mossquill.test 127.0.0.1"),
      arguments->end());
  // The switch also reaches the engine's flags variable, quoted there because the rule contains
  // spaces.
  EXPECT_NE(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                .indexOf("\"--host-resolver-rules=MAP mossquill.test 127.0.0.1\""),
            -1);
  // Chromium reads its switches once: another set cannot be applied any more.
  Tests::WebViewHarness other;
  // A second harness asking for a different set of switches must fail with InvalidState; reaching
  // the next line means nothing was thrown.
  try {
    Await(other.Control().EnsureCoreWebViewAsync(other.Environment("--proxy-server=127.0.0.1:9")));
    ADD_FAILURE() << "no error";
  } catch (const WebViewError& e) {
    EXPECT_EQ(e.Code(), ResultCode::InvalidState);
  }
}

TEST_F(WebViewCoreTest, DocumentStartScriptRunsBeforeThePageAndInFrames) {
  WebViewCore& core = harness.Start();
  // The script is added before any page loads, and the id it returns is what
  // RemoveScriptToExecuteOnDocumentCreated takes later.
  const std::string id = Await(core.AddScriptToExecuteOnDocumentCreatedAsync(
      "window.__early = 'early'; window.__bridge = typeof (window.chrome && window.chrome.webview);"));
  EXPECT_FALSE(id.empty());
  // The frame reports what it saw to its parent by postMessage, and the main page's listener
  // stores that in __fromFrame.
  files.Write("frame.html", "<script>parent.postMessage('frame saw ' + window.__early, '*');</script>");
  const auto page = files.Write("main.html",
                                "<script>window.__seen = window.__early; window.__fromFrame = '';"
                                "addEventListener('message', e => { window.__fromFrame = e.data; });</script>"
                                "<iframe src='frame.html'></iframe>");
  ASSERT_TRUE(harness.Load(page).IsSuccess);
  EXPECT_EQ(harness.Eval("window.__seen"), "\"early\"");
  EXPECT_EQ(harness.Eval("window.__bridge"), "\"object\"") << "chrome.webview exists when the scripts run";
  // The frame's message arrives asynchronously, so the value is awaited with EvalUntil rather than
  // read once.
  EXPECT_EQ(harness.EvalUntil("window.__fromFrame", "\"frame saw early\""), "\"frame saw early\"");

  core.RemoveScriptToExecuteOnDocumentCreated(id);
  ASSERT_TRUE(harness.Load(page).IsSuccess);
  // Once the script is removed, loading the same page again no longer defines __early.
  EXPECT_EQ(harness.Eval("window.__seen === undefined"), "true");
}

TEST_F(WebViewCoreTest, MessageTextReadsAsJsonOrString) {
  // Message text is kept as given. An object reads back as JSON but is not a string. A JSON string
  // is decoded with its escapes, so \n becomes a newline. Malformed text throws on reading, and an
  // Unreadable message keeps its source while both readers throw.
  const WebViewWebMessageReceivedArgs object("https://a.example/", R"({"a":1})");
  EXPECT_EQ(object.WebMessageAsJson(), R"({"a":1})");
  EXPECT_THROW(object.TryGetWebMessageAsString(), WebViewError);
  const WebViewWebMessageReceivedArgs text("https://a.example/", R"("x\ny")");
  EXPECT_EQ(text.TryGetWebMessageAsString(), "x\ny");
  const WebViewWebMessageReceivedArgs broken("https://a.example/", "{");
  EXPECT_THROW(broken.WebMessageAsJson(), WebViewError);
  const auto tooLong = WebViewWebMessageReceivedArgs::Unreadable("https://a.example", "too long");
  EXPECT_EQ(tooLong.Source(), "https://a.example");
  EXPECT_THROW(tooLong.WebMessageAsJson(), WebViewError);
  EXPECT_THROW(tooLong.TryGetWebMessageAsString(), WebViewError);
}

TEST_F(WebViewCoreTest, NavigationStartingCanCancel) {
  WebViewCore& core = harness.Start();
  const auto first = files.Write("first.html", "<p>first</p>");
  const auto second = files.Write("second.html", "<p>second</p>");
  ASSERT_TRUE(harness.Load(first).IsSuccess);

  std::vector<WebViewNavigationStartingArgs> starts;
  // Setting Cancel in the handler stops the load. It completes unsuccessfully with
  // OperationCanceled, and Source stays at the first page.
  QObject::connect(&core, &WebViewCore::NavigationStarting, [&](WebViewNavigationStartingArgs& args) {
    starts.push_back(args);
    args.Cancel = true;
  });
  const auto result = harness.Load(second);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Uri, second);
  // A navigation started through harness.Load counts as not user-initiated.
  EXPECT_FALSE(starts[0].IsUserInitiated);
  EXPECT_FALSE(result.IsSuccess);
  EXPECT_EQ(ToString(result.WebErrorStatus), "OperationCanceled");
  EXPECT_EQ(core.Source(), first);
}

TEST_F(WebViewCoreTest, UnknownSchemesAreAnnouncedAndNeverOpened) {
  WebViewCore& core = harness.Start();
  std::vector<std::string> starts;
  QObject::connect(&core, &WebViewCore::NavigationStarting,
                   [&](WebViewNavigationStartingArgs& args) { starts.push_back(args.Uri); });
  const auto page = files.Write("mail.html", "<a id='m' href='mailto:someone@mossquill.example'>mail</a>");
  ASSERT_TRUE(harness.Load(page).IsSuccess);
  // The page's own load was recorded too; clearing leaves only the navigation started by the
  // click.
  starts.clear();
  harness.Eval("document.getElementById('m').click()");
  ASSERT_TRUE(WaitUntil([&] { return !starts.empty(); }));
  EXPECT_EQ(starts[0], "mailto:someone@mossquill.example");
  // The mailto: address is announced but never opened, so the page stays where it was.
  EXPECT_EQ(core.Source(), page);
}

TEST_F(WebViewCoreTest, NewWindowIsAnnouncedAndNeverOpened) {
  WebViewCore& core = harness.Start();
  std::vector<WebViewNewWindowRequestedArgs> requests;
  QObject::connect(&core, &WebViewCore::NewWindowRequested,
                   [&](WebViewNewWindowRequestedArgs& args) { requests.push_back(args); });
  const auto target = files.Write("target.html", "<p>t</p>");
  const auto page = files.Write("opener.html", "<p>opener</p>");
  ASSERT_TRUE(harness.Load(page).IsSuccess);
  const auto topLevelBefore = QApplication::topLevelWidgets().size();
  // The trailing 0 makes the script's result a plain number instead of the opened window object.
  harness.Eval("window.open('target.html'); 0");
  ASSERT_TRUE(WaitUntil([&] { return !requests.empty(); }));
  // The request carries the address resolved against the opener, the same text Files::Write
  // returned.
  EXPECT_EQ(requests[0].Uri, target);
  // No extra top-level widget appeared, so no window was opened.
  EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevelBefore);
  EXPECT_EQ(core.Source(), page);
}

TEST_F(WebViewCoreTest, FailedLoadsMapToTheirStatus) {
  harness.Start();
  struct Case {
    const char* Address;
    const char* Status;
  };
  QTcpServer closed;  // a port nobody listens on
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // Listening and then closing again yields a local port that was free a moment ago, so a
  // connection to it is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
  closed.close();
  for (const auto& [address, status] :
       {Case{refused.c_str(), "CannotConnect"}, Case{"http://host.invalid/", "HostNameNotResolved"}}) {
    SCOPED_TRACE(address);
    const auto result = harness.Load(address);
    EXPECT_FALSE(result.IsSuccess);
    EXPECT_EQ(ToString(result.WebErrorStatus), status);
    // No response arrived in either case, so there is no HTTP status.
    EXPECT_EQ(result.HttpStatusCode, 0);
  }
  // An address that does not parse throws at once instead of ending as a failed navigation.
  EXPECT_THROW(harness.Core().Navigate("not an address"), WebViewError);
}

TEST_F(WebViewCoreTest, KilledRendererRaisesProcessFailed) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(harness.Load(files.Write("a.html", "<p>a</p>")).IsSuccess);
  std::vector<WebViewProcessFailedArgs> failures;
  QObject::connect(&core, &WebViewCore::ProcessFailed,
                   [&](const WebViewProcessFailedArgs& args) { failures.push_back(args); });
  const auto pid = core.RenderProcessId();
  ASSERT_GT(pid, 0);
  // The renderer is ended from outside the engine with SIGKILL.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(ToString(failures[0].Kind), "RenderProcessExited");
  EXPECT_NE(failures[0].Reason, WebViewProcessFailedReason::Unresponsive);
  // The page comes back on reload, in a new renderer.
  std::optional<bool> reloaded;
  // This is connected only after the failure, so the first completed navigation it records is the
  // reload's.
  QObject::connect(&core, &WebViewCore::NavigationCompleted,
                   [&](const WebViewNavigationCompletedArgs& args) { reloaded = args.IsSuccess; });
  core.Reload();
  ASSERT_TRUE(WaitUntil([&] { return reloaded.has_value(); }));
  EXPECT_TRUE(*reloaded);
  // The reload runs in a new renderer process with a different id.
  EXPECT_NE(core.RenderProcessId(), pid);
}

TEST_F(WebViewCoreTest, HungRendererIsReportedOnceAndEndedByTheNextNavigation) {
  WebViewCore& core = harness.Start();
  // The limit leaves a busy machine time to answer for the next page's fresh renderer.
  core.SetUnresponsiveTimesForTests(std::chrono::milliseconds(50), std::chrono::milliseconds(3000));
  ASSERT_TRUE(
      harness.Load(files.Write("hang.html", "<script>setTimeout(() => { for (;;) {} }, 50);</script>"))
          .IsSuccess);
  std::vector<WebViewProcessFailedArgs> failures;
  QObject::connect(&core, &WebViewCore::ProcessFailed,
                   [&](const WebViewProcessFailedArgs& args) { failures.push_back(args); });
  ASSERT_TRUE(WaitUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(ToString(failures[0].Kind), "RenderProcessUnresponsive");
  EXPECT_EQ(ToString(failures[0].Reason), "Unresponsive");

  const auto next = files.Write("next.html", "<p>next</p>");
  // Navigating away ends the hung renderer. The load still succeeds, and no further failure is
  // raised.
  EXPECT_TRUE(harness.Load(next).IsSuccess);
  EXPECT_EQ(core.Source(), next);
  ASSERT_EQ(failures.size(), 1u) << "ending the hung renderer is not a second failure; the second is "
                                 << ToString(failures.back().Kind);
}

// A hidden page is not asked whether it still answers (the hidden program stays asleep); a renderer that
// hung meanwhile is reported once the page is shown again.
TEST_F(WebViewCoreTest, HiddenPageIsNotWatchedAndItsHangIsReportedOnceShown) {
  WebViewCore& core = harness.Start();
  const auto limit = std::chrono::milliseconds(1000);
  core.SetUnresponsiveTimesForTests(std::chrono::milliseconds(50), limit);
  ASSERT_TRUE(harness.Load(files.Write("hidden.html", "<p>hidden</p>")).IsSuccess);
  std::vector<WebViewProcessFailedArgs> failures;
  QObject::connect(&core, &WebViewCore::ProcessFailed,
                   [&](const WebViewProcessFailedArgs& args) { failures.push_back(args); });
  harness.Control().Widget()->hide();
  // The renderer answers this, then hangs for good (a hidden page's timers run within a second).
  ASSERT_EQ(harness.Eval("setTimeout(() => { for (;;) {} }, 0); 1"), "1");
  // For one second plus three limits, the hidden page, already hung, must raise nothing; the
  // message prints a kind only if a failure did come.
  EXPECT_FALSE(WaitUntil([&] { return !failures.empty(); }, std::chrono::milliseconds(1000) + 3 * limit))
      << ToString(failures[0].Kind);
  // Showing the widget again resumes the watch, and the hang is then reported.
  harness.Control().Widget()->show();
  ASSERT_TRUE(WaitUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(ToString(failures[0].Kind), "RenderProcessUnresponsive");
}

TEST_F(WebViewCoreTest, ScriptWithoutAnAnswerInTimeFailsAndItsLateAnswerGoesNowhere) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(harness.Load(files.Write("a.html", "<p>a</p>")).IsSuccess);
  // With a 100 ms limit, the 1.5 s busy loop cannot answer in time.
  core.SetScriptTimeLimitForTests(std::chrono::milliseconds(100));
  const auto failure = harness.Failure(
      core.ExecuteScriptAsync("const end = Date.now() + 1500; while (Date.now() < end) {} 'late'"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Code(), ResultCode::Timeout) << failure->what();
  // The next call waits behind the busy script, and gets its own answer, not the late one.
  core.SetScriptTimeLimitForTests(WebViewCore::ScriptTimeLimit);
  EXPECT_EQ(harness.Eval("'next'"), "\"next\"");
}

TEST_F(WebViewCoreTest, NotificationsAreDeniedAndOtherPermissionsAskTheUser) {
  WebViewCore& core = harness.Start();
  std::vector<WebViewPermissionRequestedArgs> requests;
  QObject::connect(&core, &WebViewCore::PermissionRequested,
                   [&](WebViewPermissionRequestedArgs& args) { requests.push_back(args); });
  // A secure context without a server: the page's address is given.
  core.Page()->setHtml("<p>permissions</p>", QUrl("http://localhost/"));
  ASSERT_TRUE(WaitUntil([&] { return core.Source() == "http://localhost/"; }));
  harness.Eval("Notification.requestPermission().then(p => window.__notify = p); 0");
  // Notifications are denied without a prompt, yet the request is still announced once through
  // PermissionRequested.
  EXPECT_EQ(harness.EvalUntil("window.__notify", "\"denied\""), "\"denied\"");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ToString(requests[0].PermissionKind), "Notifications");
  EXPECT_EQ(core.PermissionPrompt(), nullptr);

  harness.Eval(
      "navigator.geolocation.getCurrentPosition(() => window.__geo = 'yes', e => window.__geo = 'no:' + "
      "e.code); 0");
  // Geolocation instead opens a prompt whose text names the page's host.
  ASSERT_TRUE(WaitUntil([&] { return core.PermissionPrompt() != nullptr; }));
  EXPECT_EQ(core.PermissionPrompt()->text().toStdString(), "localhost wants to use your location.");
  // Clicking Block answers the page's request through its error callback.
  core.PermissionPrompt()->BlockButton()->click();
  EXPECT_EQ(harness.EvalUntil("window.__geo", "\"no:1\""), "\"no:1\"") << "blocked is PERMISSION_DENIED";
}

TEST_F(WebViewCoreTest, HandlerDecidesAPermissionWithoutAPrompt) {
  WebViewCore& core = harness.Start();
  QObject::connect(&core, &WebViewCore::PermissionRequested,
                   [&](WebViewPermissionRequestedArgs& args) { args.State = WebViewPermissionState::Deny; });
  core.Page()->setHtml("<p>permissions</p>", QUrl("http://localhost/"));
  ASSERT_TRUE(WaitUntil([&] { return core.Source() == "http://localhost/"; }));
  harness.Eval(
      "navigator.geolocation.getCurrentPosition(() => window.__geo = 'yes', e => window.__geo = 'no:' + "
      "e.code); 0");
  EXPECT_EQ(harness.EvalUntil("window.__geo", "\"no:1\""), "\"no:1\"");
  EXPECT_EQ(core.PermissionPrompt(), nullptr);
}

TEST_F(WebViewCoreTest, UserDataFolderIsHeldExclusively) {
  harness.Start();
  const QString lockFile = QString::fromStdString(harness.Folder() + "/Mossquill.lock");
  // Another process (flock(1)) cannot take it, and neither can a second web view here.
  EXPECT_NE(QProcess::execute("flock", {"-n", lockFile, "true"}), 0);
  WebViewControl second;
  try {
    Await(second.EnsureCoreWebViewAsync(harness.Environment()));
    ADD_FAILURE() << "no error";
  } catch (const WebViewError& e) {
    // A second control on the same folder fails with SharingViolation and gets no core.
    EXPECT_EQ(e.Code(), ResultCode::SharingViolation);
  }
  EXPECT_EQ(second.CoreWebView(), nullptr);
  // Gone with the control: the engine's helper processes did not inherit the hold.
  harness.Destroy();
  EXPECT_EQ(QProcess::execute("flock", {"-n", lockFile, "true"}), 0);
}

TEST_F(WebViewCoreTest, ZoomKeysFollowTheSetting) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(harness.Load(files.Write("z.html", "<p>zoom</p>")).IsSuccess);
  auto press = [&](int key) {
    // Keys go to the view's focus proxy when it has one, since that widget takes the view's input.
    QWidget* target = core.View()->focusProxy() ? core.View()->focusProxy() : core.View();
    QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &event);
  };
  press(Qt::Key_Equal);
  // Each step moves the zoom by 0.1: 1.0 goes to 1.1, then two Ctrl+Minus presses bring it to 0.9,
  // and Ctrl+0 resets it to 1.0.
  EXPECT_DOUBLE_EQ(core.View()->zoomFactor(), 1.1);
  press(Qt::Key_Minus);
  press(Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(core.View()->zoomFactor(), 0.9);
  press(Qt::Key_0);
  EXPECT_DOUBLE_EQ(core.View()->zoomFactor(), 1.0);
  // With zoom control off, the same key no longer changes the factor.
  core.Settings().SetIsZoomControlEnabled(false);
  press(Qt::Key_Equal);
  EXPECT_DOUBLE_EQ(core.View()->zoomFactor(), 1.0);
}

TEST_F(WebViewCoreTest, RendersOffScreenToAPicture) {
  WebViewCore& core = harness.Start();
  ASSERT_TRUE(
      harness
          .Load(files.Write("shot.html",
                            "<body style='margin:0;background:#2a7ab0'>"
                            "<h1 style='color:white;font:32px sans-serif;margin:40px'>Mossquill</h1></body>"))
          .IsSuccess);
  // The first frames may still be white; wait for the page's colour and its heading.
  auto headingDrawn = [](const QImage& image) {
    // A white pixel anywhere in x 30 to 300, y 30 to 110 means the white heading, set 40 px in,
    // has been drawn.
    for (int y = 30; y < 110; ++y)
      for (int x = 30; x < 300; ++x)
        if (image.pixelColor(x, y) == QColor(Qt::white)) return true;
    return false;
  };
  QImage image;
  // WaitUntil's result is not asserted; the expectations below repeat its checks on the last
  // picture taken.
  WaitUntil([&] {
    image = Await(core.CapturePreviewAsync());
    // The pixel near the bottom-left corner must already have the page's background colour.
    return !image.isNull() && image.pixelColor(10, image.height() - 10) == QColor("#2a7ab0") &&
           headingDrawn(image);
  });
  EXPECT_EQ(image.size(), QSize(800, 600));
  EXPECT_EQ(image.pixelColor(10, image.height() - 10), QColor("#2a7ab0"));
  EXPECT_TRUE(headingDrawn(image));
  // The picture is saved to the path in MOSSQUILL_WEB_SHOT when that is set, otherwise to the
  // temporary folder.
  const QString out =
      qEnvironmentVariable("MOSSQUILL_WEB_SHOT", QDir::tempPath() + "/mossquill-webview-shot.png");
  EXPECT_TRUE(image.save(out, "PNG"));
}

}  // namespace
}  // namespace Mossquill
