// The self-check's toolkit over the real composition root: verdicts and "results.json", the end of a run and
// its exit code, expressions in the panel's page, key presses, the composition root's self-check branch, and
// the user's files as a run leaves them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppHost.h"
#include "App/Program.h"
#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Settings.h"
#include "Check/Check.h"
#include "Check/CheckState.h"
#include "Json.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Input/SyntheticInput.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewHarness.h"
#include "Platform/Windowing/DesktopLinks.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/Registry.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Support/ServiceEnvironment.h"
#include "Update/StartAtSignIn.h"
#include "Web/GoogleSignIn.h"
#include "Web/WebController.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder of the test's own under the temporary folder.
std::filesystem::path FreshFolder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("mossquill-check-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// --- Verdicts and results.json ---------------------------------------------------------------------------

TEST(CheckResults, ResultsJsonIsOneCompactArrayWithEscapedTextsAndCutDetails) {
  Check::Results results;
  Check::Add(results, "tray icon", true, "added");
  Check::Add(results, "page title", false, "say \"hi\" → <b>&'+`\\");
  Check::Add(results, "long", true, std::string(501, 'x'));
  // A cut never splits a character that takes two units.
  Check::Add(results, "pair", true, std::string(499, 'y') + "\xF0\x9F\x98\x80");

  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2].Detail, std::string(500, 'x'));
  EXPECT_EQ(results[3].Detail, std::string(499, 'y'));
  EXPECT_EQ(
      Check::ResultsJson({results[0], results[1]}),
      R"([{"name":"tray icon","ok":true,"detail":"added"},)"
      R"({"name":"page title","ok":false,"detail":"say \u0022hi\u0022 \u2192 \u003Cb\u003E\u0026\u0027\u002B\u0060\\"}])");
  EXPECT_EQ(Check::ResultsJson({}), "[]");
}

struct FinishCase {
  const char* Name;
  std::vector<bool> Verdicts;
  int ExitCode;
};

class CheckFinish : public ::testing::TestWithParam<FinishCase> {};

TEST_P(CheckFinish, WritesTheResultsThenSetsTheExitCodeAndExits) {
  const auto folder = FreshFolder(std::string("finish-") + GetParam().Name);
  Check::Results results;
  for (std::size_t i = 0; i < GetParam().Verdicts.size(); ++i)
    Check::Add(results, "check " + std::to_string(i), GetParam().Verdicts[i], "seen");
  Program::SetExitCode(7);
  int exits = 0;
  Await(Check::Finish(folder, results, [&] { ++exits; }));

  EXPECT_EQ(ReadFile(folder / "results.json"), Check::ResultsJson(results));
  EXPECT_EQ(Program::ExitCode(), GetParam().ExitCode);
  EXPECT_EQ(exits, 1);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, CheckFinish,
                         ::testing::Values(FinishCase{"all_passed", {true, true}, 0},
                                           FinishCase{"one_failed", {true, false, true}, 1},
                                           FinishCase{"none", {}, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CheckResults, FinishThatCannotWriteRaisesAndLeavesTheExitCodeAndTheApplication) {
  const auto folder = FreshFolder("finish-unwritable");
  // A file where the folder should be: nothing can be written inside it.
  const auto blocked = folder / "not-a-folder";
  std::ofstream(blocked) << "x";
  Program::SetExitCode(1);
  int exits = 0;
  Check::Results results;
  Check::Add(results, "tray icon", true, "added");
  EXPECT_ANY_THROW(Await(Check::Finish(blocked, results, [&] { ++exits; })));
  EXPECT_EQ(Program::ExitCode(), 1);
  EXPECT_EQ(exits, 0);
}

// --- Key presses -------------------------------------------------------------------------------------------

class CheckPress : public ::testing::Test {
 protected:
  void SetUp() override {
    HotKeyTable::ClearElsewhere();
    SyntheticInput::ClearSent();
  }
  void TearDown() override {
    SyntheticInput::BlockAfter(std::nullopt);
    SyntheticInput::ClearSent();
  }
  // "v" for a key going down, "^v" for one coming up.
  static std::vector<std::string> Sent() {
    std::vector<std::string> seen;
    for (const auto& input : SyntheticInput::Sent())
      seen.push_back((input.Flags & KeyEventFlag::KeyUp ? "^" : "") + std::to_string(input.VirtualKey));
    return seen;
  }
};

TEST_F(CheckPress, ShortcutPressesModifiersInOrderThenReleasesInReverse) {
  Check::Press(Core::Shortcut::Standard);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"91", "17", "73", "^73", "^17", "^91"}));
  SyntheticInput::ClearSent();
  using M = Core::Modifiers;
  Check::Press(Core::Shortcut{32, M::Shift | M::Alt | M::Ctrl});
  EXPECT_EQ(Sent(), (std::vector<std::string>{"17", "18", "16", "32", "^32", "^16", "^18", "^17"}));
}

TEST_F(CheckPress, KeysWhoseReleaseWasNotSentAreReleasedAnyway) {
  // Only Win, Ctrl, I down and I up get through the first call: Ctrl and Win would stay held.
  SyntheticInput::BlockAfter(4);
  Check::Press(std::vector<std::uint32_t>{91, 17, 73});
  SyntheticInput::BlockAfter(std::nullopt);
  Check::Press(std::vector<std::uint32_t>{27});
  const auto sent = Sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{"91", "17", "73", "^73"}));
  // The low 16 bits of a key are its virtual key.
  EXPECT_EQ(sent.back(), "^27");
}

// --- The page and the composition root ---------------------------------------------------------------------

class CheckHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config::UseBase(Service().BaseUrl());
    Service().Clear();
    Settings::SetBool("firstRunShown", true);
    Settings::SetBool("startAtSignIn.decided", true);
    Settings::Set("shortcut", std::nullopt);
    AppModel& model = AppModel::Shared();
    model.SetWindowVisible(false);
    model.SetKeepOpen(false);
    model.SetShowInTray(true);
    HotKeyTable::ClearElsewhere();
    AppNotificationManager::Default().ResetForTests();
    notifications_ = std::make_unique<NotifierRegistration>(AppNotificationManager::Default());
    notifications_->Begin();
  }
  void TearDown() override {
    host_.reset();
    notifications_.reset();
    AppNotificationManager::Default().ResetForTests();
    AppModel::Shared().SetWindowVisible(false);
  }

  AppHost& MakeHost(const std::vector<std::string>& args = {}, AppHost::SelfCheck selfCheck = {}) {
    AppHost::Seams seams;
    seams.Exit = [this] { ++exits_; };
    host_ =
        std::make_unique<AppHost>(LaunchOptions::Parse(args), *notifications_, seams, std::move(selfCheck));
    return *host_;
  }
  AppHost& Host() { return *host_; }

  // The entry's registration, made before the host and outliving it.
  std::unique_ptr<NotifierRegistration> notifications_;
  std::unique_ptr<AppHost> host_;
  int exits_ = 0;
};

TEST_F(CheckHostTest, EvalAnswersValuesPromisesAndThrowsAndEndsANeverAnsweringOne) {
  MakeHost();
  EXPECT_EQ(Await(Check::Eval(Host(), "document.title")), "no web view");
  ASSERT_TRUE(Await(Host().StartHidden()));
  ASSERT_TRUE(WaitUntil([&] { return AppModel::Shared().Page() == PageState::Ready; }));

  struct Case {
    const char* Expression;
    std::string Expected;
  };
  const std::vector<Case> cases{
      {"'plain ' + 'text'", "plain text"},
      {"6 * 7", "42"},
      {"[1, 'two', null]", R"([1,"two",null])"},
      {"undefined", R"({"type":"undefined"})"},
      {"new Promise(r => setTimeout(() => r('later'), 200))", "later"},
      {"Promise.resolve({ a: true })", R"({"a":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Await(Check::Eval(Host(), c.Expression)), c.Expected) << c.Expression;

  const auto threw = Await(Check::Eval(Host(), "(() => { throw new TypeError('on purpose'); })()"));
  EXPECT_TRUE(threw.starts_with("threw: {")) << threw;
  EXPECT_NE(threw.find("on purpose"), std::string::npos) << threw;
  EXPECT_NE(threw.find("TypeError"), std::string::npos) << threw;
  const auto rejected = Await(Check::Eval(Host(), "Promise.reject(new Error('refused'))"));
  EXPECT_TRUE(rejected.starts_with("threw: ")) << rejected;

  EXPECT_EQ(Await(Check::Eval(Host(), "new Promise(() => {})", 1000ms)), "failed: no answer within 1000 ms");
  // The page still answers afterwards.
  EXPECT_EQ(Await(Check::Eval(Host(), "1 + 1")), "2");
}

TEST_F(CheckHostTest, EvalOfAPageThatStopsAnsweringFailsAtTheEnginesLimit) {
  MakeHost();
  ASSERT_TRUE(Await(Host().StartHidden()));
  ASSERT_TRUE(WaitUntil([&] { return AppModel::Shared().Page() == PageState::Ready; }));
  Host().Web().Core()->SetScriptTimeLimitForTests(500ms);
  // The page's thread is held: the engine never answers the polls.
  const auto answer =
      Await(Check::Eval(Host(),
                        "new Promise(r => setTimeout(() => { "
                        "const end = Date.now() + 3000; while (Date.now() < end) {} r(1); }, 0))",
                        10000ms));
  EXPECT_TRUE(answer.starts_with("failed: ")) << answer;
}

TEST_F(CheckHostTest, SelfCheckModeRunsTheHandedSelfCheckInsteadOfTheNormalStart) {
  const auto folder = FreshFolder("branch");
  int runs = 0;
  std::string seen;
  MakeHost({"--check", folder.string()}, [&](AppHost& host, std::string where) -> QCoro::Task<void> {
    ++runs;
    seen = where;
    Check::Results results;
    Check::Add(results, "tray icon", host.Options().CheckFolder.has_value(), "added");
    return Check::Finish(where, results, [this] { ++exits_; });
  });
  Program::SetExitCode(1);
  Await(Host().Start());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, folder.string());
  EXPECT_EQ(ReadFile(folder / "results.json"), R"([{"name":"tray icon","ok":true,"detail":"added"}])");
  EXPECT_EQ(Program::ExitCode(), 0);
  EXPECT_EQ(exits_, 1);
  // Nothing of the normal start ran: the web view was never started.
  EXPECT_EQ(Host().Web().Core(), nullptr);
}

TEST_F(CheckHostTest, ASelfCheckThatFailsToFinishEndsTheProcessWithOne) {
  const auto folder = FreshFolder("branch-fails");
  const auto blocked = folder / "not-a-folder";
  std::ofstream(blocked) << "x";
  MakeHost({"--check", blocked.string()}, &Check::Run);
  Program::SetExitCode(1);
  Await(Host().Start());
  EXPECT_EQ(Program::ExitCode(), 1);
  EXPECT_EQ(exits_, 1);
}

TEST_F(CheckHostTest, ACheckRunKeepsItsWebProfileInAFolderOfItsOwn) {
  MakeHost({"--check", FreshFolder("profile").string()});
  ASSERT_TRUE(Await(Host().StartHidden()));
  EXPECT_TRUE(std::filesystem::is_directory(Config::Folder() / "check" / "WebView2"));
}

// --- What a run leaves of the user's ----------------------------------------------------------------------

// The files of the user's that a check run changes on the way, each as its bytes (none: no file).
using UserFiles = std::map<std::filesystem::path, std::optional<std::string>>;

std::optional<std::string> BytesOf(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? std::optional<std::string>(ReadFile(file)) : std::nullopt;
}

UserFiles FilesOnDisk() {
  UserFiles files;
  for (const auto& path : {Config::Folder() / "settings.json", Registry::File(),
                           DesktopLinks::AutostartEntry(StartAtSignIn::ValueName),
                           DesktopLinks::SchemeEntry("mossquill-windows"), DesktopLinks::MimeAppsFile()})
    files[path] = BytesOf(path);
  return files;
}

void ExpectFiles(const UserFiles& expected) {
  for (const auto& [path, bytes] : expected) {
    const auto now = BytesOf(path);
    EXPECT_EQ(now.has_value(), bytes.has_value()) << path << (bytes ? " was there" : " was missing");
    if (now && bytes) {
      EXPECT_EQ(*now, *bytes) << path;
    }
  }
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// A settings text with these keys set as a copy of the program saves them: compact, new keys last.
std::string WithKeys(const std::optional<std::string>& text, const Keys& keys) {
  std::vector<std::pair<std::string, std::string>> members;
  if (text) {
    const auto document = Core::JsonDocument::Parse(*text);
    for (const auto& [name, value] : document.Root().Members()) members.emplace_back(name, value.Raw());
  }
  for (const auto& [key, value] : keys) {
    Core::JsonWriter json;
    json.String(value);
    auto member = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (member == members.end())
      members.emplace_back(key, json.Take());
    else
      member->second = json.Take();
  }
  Core::JsonWriter writer;
  writer.StartObject();
  for (const auto& [name, raw] : members) {
    writer.Key(name);
    writer.RawValue(raw);
  }
  writer.EndObject();
  return writer.Take();
}

// What another copy of the program running beside the check does when it saves: over the file as it is.
void SaveAsAnotherCopy(const Keys& keys) {
  const auto file = Config::Folder() / "settings.json";
  AtomicFile::Write(file, WithKeys(BytesOf(file), keys), {.Subject = "settings", .Lock = true});
}

// The link as the user's own copy of the program registered it, beside another program's default handler.
void RegisterTheUsersCopy() {
  auto scheme = Registry::CreateKey("Software\\Classes\\mossquill-windows");
  scheme.SetValue("", RegistryValue::FromString("URL:Mossquill"));
  scheme.SetValue("URL Protocol", RegistryValue::FromString(""));
  Registry::CreateKey("Software\\Classes\\mossquill-windows\\shell\\open\\command")
      .SetValue("", RegistryValue::FromString("\"/opt/Mossquill/Mossquill\" \"%1\""));
  std::ofstream(DesktopLinks::MimeAppsFile(), std::ios::binary | std::ios::trunc)
      << "[Default Applications]\r\ntext/html=browser.desktop;\r\n"
         "x-scheme-handler/mossquill-windows=mossquill-windows-handler.desktop;\r\n";
}

TEST_F(CheckHostTest, WhatTheRunChangesIsPutBackAsTheUserHadIt) {
  struct Case {
    const char* Name;
    std::function<void(AppModel&)> Profile;
    // What a copy of the program running beside the check saves while the run is under way.
    Keys Beside = {};
  };
  const std::vector<Case> cases = {
      {"turned off by the user",
       [](AppModel& model) {
         StartAtSignIn::Set(model, false);
         Settings::SetBool(StartAtSignIn::DecidedKey, true);
       }},
      {"never launched: no autostart entry, nothing decided",
       [](AppModel& model) {
         StartAtSignIn::Set(model, false);
         Settings::Restore(R"({"firstRunShown":true})");
       }},
      {"on, with the user's copy's link",
       [](AppModel& model) {
         StartAtSignIn::Set(model, true);
         RegisterTheUsersCopy();
       }},
      {"turned off in the system's settings",
       [](AppModel& model) {
         StartAtSignIn::Set(model, true);
         StartAtSignIn::TurnOffInWindowsForCheck(true);
       }},
      {"turned off by the desktop, in an entry with lines of the user's",
       [](AppModel& model) {
         StartAtSignIn::Set(model, true);
         const auto entry = DesktopLinks::AutostartEntry(StartAtSignIn::ValueName);
         std::ofstream(entry, std::ios::binary | std::ios::trunc)
             << "# Mine\n" + ReadFile(entry) + "X-GNOME-Autostart-Delay=5\nHidden=true\n";
         RegisterTheUsersCopy();
       }},
      {"nothing there yet",
       [](AppModel& model) {
         StartAtSignIn::Set(model, false);
         for (const auto& [path, bytes] : FilesOnDisk()) std::filesystem::remove(path);
         Settings::UseFolder({});
       }},
      {"a copy beside saves its place and the notices it showed meanwhile",
       [](AppModel& model) {
         StartAtSignIn::Set(model, true);
         RegisterTheUsersCopy();
         Settings::Set("window", "0,0,380,560");
         Settings::Set("shownNotices", "the notices shown so far");
       },
       {{"window", "10,20,400,600"}, {"shownNotices", "the copy's notice"}}},
  };
  MakeHost();
  AppModel& model = Host().Model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Profile(model);
    const StartupState startup = StartAtSignIn::Read();
    UserFiles expected = FilesOnDisk();
    auto& settings = expected[Config::Folder() / "settings.json"];
    if (!c.Beside.empty()) settings = WithKeys(settings, c.Beside);
    CheckState kept = CheckState::Take(Host());

    // What a run does on the way: the link registered for this program, start at sign-in switched and left
    // off, a session's device, a notice shown, the pin.
    GoogleSignIn::RegisterScheme();
    StartAtSignIn::Set(model, true);
    StartAtSignIn::TurnOffInWindowsForCheck(true);
    StartAtSignIn::TurnOffInWindowsForCheck(false);
    StartAtSignIn::Set(model, false);
    Settings::Set("windowsDeviceId", "the-check-session");
    Settings::Set("shownNotices", "the check's notice");
    if (!c.Beside.empty()) SaveAsAnotherCopy(c.Beside);
    model.SetKeepOpen(true);

    kept.PutBack(Host());
    ExpectFiles(expected);
    EXPECT_EQ(StartAtSignIn::Read(), startup);
    EXPECT_FALSE(model.KeepOpen());
  }
}

// A whole run where checks fail on purpose: the notification area refuses the tray icon, and the service
// serves its start page sandboxed, an origin of its own that the page bridge does not answer.
TEST_F(CheckHostTest, ARunWithFailingChecksWritesTheirVerdictsAndEndsWithOne) {
  const auto folder = FreshFolder("run-fails");
  for (const char* marker : {"window-signin.done", "window-no-webview.done", "desktop.done"})
    std::ofstream(folder / marker) << "";
  NotifyArea::UseHost(false);
  AppModel::Shared().SetKeepOpen(false);
  StartAtSignIn::Set(AppModel::Shared(), true);
  RegisterTheUsersCopy();
  // No install id yet: the run's first report, the tray icon's, makes one.
  Settings::Set("install", std::nullopt);
  Config::ForgetInstall();
  const UserFiles before = FilesOnDisk();
  Service().AnswerNextAs("/inbox", 200, "text/html; charset=utf-8",
                         "<!doctype html><title>Inbox · Mossquill</title><p>Inbox</p>", 1,
                         "sandbox allow-scripts");
  MakeHost({"--check", folder.string()}, &Check::Run);
  Program::SetExitCode(1);
  Await(Host().Start());
  NotifyArea::UseHost(std::nullopt);

  EXPECT_EQ(Program::ExitCode(), 1);
  const auto results = Core::JsonDocument::Parse(ReadFile(folder / "results.json"));
  ASSERT_TRUE(results.Root().IsArray());
  std::map<std::string, std::string> verdicts;
  for (const auto& item : results.Root().Items()) verdicts[item.Find("name")->String()] = item.Raw();
  EXPECT_EQ(results.Root().Items().front().Raw(), R"({"name":"tray icon","ok":false,"detail":"added"})");
  EXPECT_EQ(verdicts["page bridge"], R"({"name":"page bridge","ok":false,"detail":"no answer in 10 s"})");
  EXPECT_NE(verdicts["page loaded hidden"].find(R"("ok":true)"), std::string::npos)
      << verdicts["page loaded hidden"];
  // The run went on past the failures, and put back what the user keeps.
  EXPECT_EQ(verdicts.count("check ran"), 0u);
  EXPECT_EQ(verdicts.count("read elsewhere clears it"), 1u);
  EXPECT_FALSE(AppModel::Shared().KeepOpen());
  EXPECT_TRUE(AppModel::Shared().ShowInTray());
  EXPECT_TRUE(Settings::GetBool(StartAtSignIn::DecidedKey, false)) << "the next start is no first launch";
  // The link the run registered for itself, start at sign-in it switched and what it saved are the user's
  // again.
  ExpectFiles(before);
}

}  // namespace
}  // namespace Mossquill::Tests
