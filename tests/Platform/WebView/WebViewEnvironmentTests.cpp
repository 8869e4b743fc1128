/*
 * Tests that WebViewEnvironment splits a switch string the way a command line is split, takes the
 * user agent out of it, and refuses folders and switches it cannot pass on. They also test that
 * WebViewRuntime reports the engine's Chromium version, or fails with FileNotFound when its
 * process path is missing or the test seam is set. The runtime's environment and seam are shared
 * by the whole process, so each test that changes them sets them back.
 */
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include "Platform/WebView/WebViewError.h"
#include "Platform/WebView/WebViewRuntime.h"
#include "WebViewHarness.h"

namespace Mossquill {
namespace {

using Tests::Await;

// One case pairs a switch string with the arguments it should split into; PrintTo names a failing
// case by its text.
struct SplitCase {
  const char* Text;
  std::vector<std::string> Expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.Text;
}

class SplitArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArguments, SplitsLikeACommandLine) {
  EXPECT_EQ(WebViewEnvironment::SplitArguments(GetParam().Text), GetParam().Expected);
}

// A backslash before a quote escapes it, so a\"b gives a"b. Two backslashes before a quote give
// one backslash, and the quote then opens a quoted part, so a\\"b c" gives a\b c. Backslashes
// anywhere else, as in C:\path\x, stay as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitArguments,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   ", {}}, SplitCase{"--a --b=1", {"--a", "--b=1"}},
                      SplitCase{"--user-agent=\"Mozilla/5.0 (X; Y) A/1\" --proxy-server=127.0.0.1:9",
                                {"--user-agent=Mozilla/5.0 (X; Y) A/1", "--proxy-server=127.0.0.1:9"}},
                      SplitCase{"\"\"", {""}}, SplitCase{"a\\\"b", {"a\"b"}},
                      SplitCase{"a\\\\\"b c\"", {"a\\b c"}}, SplitCase{"C:\\path\\x", {"C:\\path\\x"}},
                      SplitCase{"  --a\t--b  ", {"--a", "--b"}}));

TEST(WebViewEnvironment, UnbalancedQuoteIsRefused) {
  try {
    WebViewEnvironment::SplitArguments("--user-agent=\"open");
    FAIL() << "no error";
  } catch (const WebViewError& e) {
    EXPECT_EQ(e.Code(), ResultCode::InvalidArgument);
  }
}

// The user agent is given twice and the later one, C D/2, wins. Both are removed from the browser
// arguments, which keep the remaining switch.
TEST(WebViewEnvironment, TakesTheUserAgentOutOfTheSwitches) {
  QTemporaryDir dir;
  const auto environment = Await(WebViewEnvironment::CreateAsync(
      "", (dir.path() + "/WebView2").toStdString(),
      {"--user-agent=\"A B/1\" --proxy-server=127.0.0.1:9 --user-agent=\"C D/2\""}));
  EXPECT_EQ(environment->UserAgent(), "C D/2");
  EXPECT_EQ(environment->BrowserArguments(), std::vector<std::string>{"--proxy-server=127.0.0.1:9"});
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/WebView2")) << "creating the environment makes no folder";
}

TEST(WebViewEnvironment, RefusesWhatCannotBePassedOn) {
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/WebView2").toStdString();
  // The cases are a relative user-data folder, an empty one, a switch holding an escaped quote,
  // and a non-empty browser folder. Each must make creation throw.
  for (const auto& [browserFolder, userData, arguments] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "relative/WebView2", ""},
           {"", "", ""},
           {"", folder, "--x=a\\\"b"},
           {dir.path().toStdString(), folder, ""}}) {
    SCOPED_TRACE(userData + " " + arguments + " " + browserFolder);
    EXPECT_THROW(Await(WebViewEnvironment::CreateAsync(browserFolder, userData, {arguments})), WebViewError);
  }
}

TEST(WebViewRuntime, ReportsTheEngineVersion) {
  const std::string version = WebViewRuntime::AvailableBrowserVersion();
  EXPECT_EQ(version, qWebEngineChromiumVersion());
  EXPECT_FALSE(version.empty());
}

TEST(WebViewRuntime, MissingProcessMakesTheRuntimeMissing) {
  QTemporaryDir dir;
  // The saved environment is put back afterwards so that later tests find the real engine process.
  const auto saved = WebViewRuntime::Environment();
  auto missing = saved;
  missing.ProcessPath = (dir.path() + "/QtWebEngineProcess").toStdString();
  WebViewRuntime::UseEnvironment(missing);
  try {
    WebViewRuntime::AvailableBrowserVersion();
    ADD_FAILURE() << "no error";
  } catch (const WebViewError& e) {
    EXPECT_EQ(e.Code(), ResultCode::FileNotFound);
    EXPECT_NE(std::string(e.what()).find("QtWebEngineProcess"), std::string::npos) << e.what();
  }
  WebViewRuntime::UseEnvironment(saved);
  EXPECT_NO_THROW(WebViewRuntime::AvailableBrowserVersion());
}

// The environment is created before the seam is set, so only the steps after it are tested. The
// seam is cleared before the last checks, so those checks see the harness's real state.
TEST(WebViewRuntime, SeamMakesEveryStepFailAndNothingIsCreated) {
  Tests::WebViewHarness harness;
  const auto environment = harness.Environment();
  WebViewRuntime::SetMissingForTests(true);
  EXPECT_THROW(WebViewRuntime::AvailableBrowserVersion(), WebViewError);
  EXPECT_THROW(harness.Environment(), WebViewError);
  try {
    Await(harness.Control().EnsureCoreWebViewAsync(environment));
    ADD_FAILURE() << "no error";
  } catch (const WebViewError& e) {
    EXPECT_EQ(e.Code(), ResultCode::FileNotFound);
  }
  WebViewRuntime::SetMissingForTests(false);
  EXPECT_EQ(harness.Control().CoreWebView(), nullptr);
  // The user-data folder does not exist, which shows that the failed start created nothing on
  // disk.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(harness.Folder())));
}

}  // namespace
}  // namespace Mossquill
