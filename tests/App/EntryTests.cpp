/*
 * Tests the program's entry in two layers. The first layer runs in-process: the notification
 * steps, LaunchOptions parsed from arguments and from an injected environment lookup, and the
 * display variables set before start-up. The second layer is EntryTest, which starts the built
 * program as a child process with its own HOME and XDG folders and no display. It judges the
 * outcome only through the day's log files, the activations file the program writes, and the
 * instance socket and lock under the runtime folder. The first copy to start takes the instance
 * key, and later starts hand their arguments to it and exit. FallbackFolderTest repeats this when
 * the runtime and temporary folders cannot be used.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "App/LaunchOptions.h"
#include "App/Program.h"
#include "Platform/Activation/AppInstance.h"
#include "Platform/Activation/InstanceChannel.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Runtime/Application.h"
#include "Platform/Windowing/DesktopEntry.h"
#include "Support.h"
#include "Support/TestFiles.h"

namespace Mossquill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The entry's notification steps reach the notification centre: registered before the UI starts, and all
// of the program's registrations gone for "--unregister".
TEST(EntrySteps, NotificationStepsRegisterAndUnregisterWithTheCentre) {
  // The centre is shared by the whole test binary, so it is reset before and after the test to
  // keep its registrations from reaching other tests.
  auto& centre = AppNotificationManager::Default();
  centre.ResetForTests();
  const EntrySteps steps = EntrySteps::Default();
  // The steps are callables; both must be set before they are invoked below.
  ASSERT_TRUE(steps.BeginNotifications);
  ASSERT_TRUE(steps.UnregisterNotifications);
  steps.BeginNotifications();
  EXPECT_TRUE(centre.Registrations().Registered);
  EXPECT_EQ(centre.Registrations().DisplayName, "Mossquill");
  steps.UnregisterNotifications();
  EXPECT_FALSE(centre.Registrations().Registered);
  // One call to the unregister step counts as exactly one unregistration.
  EXPECT_EQ(centre.Registrations().Unregistrations, 1);
  centre.ResetForTests();
}

TEST(LaunchOptions, ParsedFromTheCommandLine) {
  struct Case {
    std::vector<std::string> Args;
    bool Background;
    std::optional<std::string> CheckFolder;
  };
  // Worked cases: four leading dashes on AppNotificationActivated mean background, but three do
  // not; switches are case-sensitive; a later --check wins; a trailing --check with no word keeps
  // the earlier folder; the word after --check is taken even when it is empty or looks like a
  // switch, and "--background" taken that way still sets Background.
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{"--background"}, true, std::nullopt},
      {{"----AppNotificationActivated:"}, true, std::nullopt},
      {{"----AppNotificationActivated:do=open&url=x"}, true, std::nullopt},
      {{"---AppNotificationActivated:"}, false, std::nullopt},
      {{"--BACKGROUND"}, false, std::nullopt},
      {{"--check", "/tmp/a"}, false, "/tmp/a"},
      {{"--check", "/tmp/a", "--check", "/tmp/b"}, false, "/tmp/b"},
      {{"--check", "/tmp/a", "--check"}, false, "/tmp/a"},
      {{"--check"}, false, std::nullopt},
      {{"--offline"}, false, std::nullopt},
      {{"--check", "--background"}, true, "--background"},
      {{"x", "--check", "", "--background"}, true, ""},
  };
  for (const auto& c : cases) {
    auto options = LaunchOptions::Parse(c.Args);
    EXPECT_EQ(options.Background, c.Background) << options.ToString();
    EXPECT_EQ(options.CheckFolder, c.CheckFolder) << options.ToString();
    // The raw arguments are kept as given, whatever was recognised in them.
    EXPECT_EQ(options.Args, c.Args);
  }
}

TEST(LaunchOptions, SwitchesComeFromTheEnvironmentGiven) {
  const std::map<std::string, std::string> variables = {
      {"MOSSQUILL_BASE_URL", "https://check.example"}, {"MOSSQUILL_TEST_BASE_URL", "http://127.0.0.1:8080"},
      {"MOSSQUILL_REPORTS", "/tmp/r.jsonl"},           {"MOSSQUILL_TEST_ACTIVATIONS", "/tmp/a.txt"},
      {"MOSSQUILL_BENCH_MARKS", "/tmp/m.txt"},
  };
  // Builds a lookup that owns a copy of the map, so it answers from the values as they were when
  // it was made.
  auto environment = [&](const std::map<std::string, std::string>& changed) {
    return [values = changed](const char* name) -> std::optional<std::string> {
      auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };

  const auto plain = LaunchOptions::Parse({}, environment(variables));
  EXPECT_EQ(plain.CheckBase, "https://check.example");
  EXPECT_EQ(plain.TestBase, "http://127.0.0.1:8080");
  EXPECT_EQ(plain.ReportsFile, "/tmp/r.jsonl");
  EXPECT_EQ(plain.ActivationsFile, "/tmp/a.txt");
  EXPECT_EQ(plain.BenchMarksFile, "/tmp/m.txt");
  EXPECT_FALSE(plain.Offline);

  // Without an environment only the command line counts.
  EXPECT_EQ(LaunchOptions::Parse({}), LaunchOptions{});

  // A self-check writes its reports into its folder, whatever the environment says.
  const auto check = LaunchOptions::Parse({"--check", "/tmp/c", "--offline"}, environment(variables));
  // The check folder "/tmp/c" gives "/tmp/c/reports.jsonl", overriding MOSSQUILL_REPORTS.
  EXPECT_EQ(check.ReportsFile, "/tmp/c/reports.jsonl");
  EXPECT_TRUE(check.Offline);
  // --offline counts only together with --check.
  EXPECT_FALSE(LaunchOptions::Parse({"--offline"}, environment(variables)).Offline);

  // The test base must be this machine.
  for (const std::string base : {"http://localhost:1", "http://127.0.0.1"}) {
    auto changed = variables;
    changed["MOSSQUILL_TEST_BASE_URL"] = base;
    EXPECT_EQ(LaunchOptions::Parse({}, environment(changed)).TestBase, base);
  }
  for (const std::string base : {"https://app.mossquill.example", "http://127.0.0.2", "not a uri"}) {
    auto changed = variables;
    changed["MOSSQUILL_TEST_BASE_URL"] = base;
    changed["MOSSQUILL_TEST_CERTIFICATE"] = "/tmp/cert.pem";
    const auto options = LaunchOptions::Parse({}, environment(changed));
    EXPECT_EQ(options.TestBase, std::nullopt) << base;
    // The test certificate comes only with a test base on this machine.
    EXPECT_EQ(options.TestCertificate, std::nullopt) << base;
  }
  // With the accepted loopback base from variables, the certificate is kept.
  auto withCertificate = variables;
  withCertificate["MOSSQUILL_TEST_CERTIFICATE"] = "/tmp/cert.pem";
  EXPECT_EQ(LaunchOptions::Parse({}, environment(withCertificate)).TestCertificate, "/tmp/cert.pem");
}

TEST(LaunchOptions, TheUpdateFeedAndKeyAreReadOnlyInUpdateTestMode) {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "MOSSQUILL_UPDATE_FEED") return "http://127.0.0.1:9/windows/latest.json";
    if (std::string_view(name) == "MOSSQUILL_UPDATE_KEY") return "a key";
    return std::nullopt;
  };
  // --background is not the update test mode, so both values stay unset although the environment
  // has them.
  const auto plain = LaunchOptions::Parse({"--background"}, environment);
  EXPECT_FALSE(plain.UpdateFeed);
  EXPECT_FALSE(plain.UpdateKey);
  const auto test = LaunchOptions::Parse({"--update-test"}, environment);
  EXPECT_EQ(test.UpdateFeed, "http://127.0.0.1:9/windows/latest.json");
  EXPECT_EQ(test.UpdateKey, "a key");
}

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
 public:
  // Only the first Set of a name records its original value, so later changes to the same name
  // cannot overwrite what the destructor puts back.
  void Set(const char* name, const char* value) {
    Application::AwaitFonts();
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Each name is restored once, to the value it had before the first Set, or removed if it was
  // unset then.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Name to original value; nullopt means the variable was unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives "(unset)" for a missing variable, so an unset variable and one set to an empty string
// compare differently.
std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

TEST(DisplayEnvironment, OffScreenOnlyWithoutADisplay) {
  struct Case {
    const char* Display;
    const char* Wayland;
    const char* Platform;
    std::string ExpectedPlatform;
    std::string ExpectedQuick;
  };
  // Cases: with neither DISPLAY nor WAYLAND_DISPLAY, or with both empty, the offscreen platform
  // and the software Quick backend are chosen; either display leaves both unset; an explicit
  // QT_QPA_PLATFORM is kept and no Quick backend is forced.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "offscreen", "software"},  {":1", nullptr, nullptr, "(unset)", "(unset)"},
      {nullptr, "wayland-0", nullptr, "(unset)", "(unset)"}, {"", "", nullptr, "offscreen", "software"},
      {nullptr, nullptr, "xcb", "xcb", "(unset)"},
  };
  for (const auto& c : cases) {
    // A fresh Environment per case, so each case starts from the process's original values, which
    // are put back when the iteration ends.
    Environment environment;
    environment.Set("DISPLAY", c.Display);
    environment.Set("WAYLAND_DISPLAY", c.Wayland);
    environment.Set("QT_QPA_PLATFORM", c.Platform);
    environment.Set("QT_QUICK_BACKEND", nullptr);
    environment.Set("QTWEBENGINE_DISABLE_SANDBOX", nullptr);
    Program::PrepareDisplayEnvironment();
    EXPECT_EQ(Get("QT_QPA_PLATFORM"), c.ExpectedPlatform) << (c.Display ? c.Display : "-");
    EXPECT_EQ(Get("QT_QUICK_BACKEND"), c.ExpectedQuick) << (c.Display ? c.Display : "-");
    // The web engine sandbox is turned off only when running with an effective uid of 0.
    EXPECT_EQ(Get("QTWEBENGINE_DISABLE_SANDBOX"), ::geteuid() == 0 ? "1" : "(unset)");
  }
}

// The built program, started with a home and XDG folders of its own, without a display.
class EntryTest : public ::testing::Test {
 protected:
  // The three folders are made private (0700); the fallback cases below show that folders open to
  // all are refused for the key.
  void SetUp() override {
    for (const char* name : {"data", "config", "runtime"}) {
      fs::create_directories(home_ / name);
      ::chmod((home_ / name).c_str(), 0700);
    }
    // MOSSQUILL_PROGRAM is the path of the built program, set at build time.
    program_ = MOSSQUILL_PROGRAM;
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }
  // Kills any copy still running, so none outlives the test and keeps holding the instance key or
  // socket.
  void TearDown() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  // `changes` sets (or, with no value, removes) variables of the program's environment.
  QProcess& Start(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& changes = {},
                  QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    // Each QProcess is heap-held in processes_, so the returned reference stays valid when later
    // starts grow the vector.
    auto process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home_.Path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "runtime").string()));
    environment.insert("MOSSQUILL_TEST_ACTIVATIONS", QString::fromStdString(Activations().string()));
    // Without display variables the program chooses offscreen itself; MOSSQUILL_REPORTS is dropped
    // so the caller's value cannot leak in.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MOSSQUILL_REPORTS"}) {
      environment.remove(name);
    }
    // The changes come last, so they override the defaults above, including HOME and the XDG
    // folders.
    for (const auto& [name, value] : changes) {
      if (value) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(*value));
      } else {
        environment.remove(QString::fromStdString(name));
      }
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    QStringList list;
    for (const auto& arg : args) list << QString::fromStdString(arg);
    process->start(QString::fromStdString(program_), list);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  // Every line of the day's log files.
  std::string Log() const {
    std::string text;
    // The error_code makes a missing log folder yield an empty string instead of throwing.
    auto folder = home_ / "data" / "Mossquill" / "logs";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) text += Tests::ReadText(entry.path());
    return text;
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
    return count;
  }
  bool WaitForLog(const std::string& part, std::size_t times = 1) {
    // Rereads every log file on each poll; with times set to 2, for example, it waits for a second
    // copy's line.
    return Tests::PumpUntil([&] { return Count(Log(), part) >= times; }, 20s);
  }
  // The program appends each activation it receives here, as named by MOSSQUILL_TEST_ACTIVATIONS.
  fs::path Activations() const { return home_ / "activations.jsonl"; }
  fs::path Socket() const { return home_ / "runtime" / "Mossquill" / "Mossquill.socket"; }
  static int Finish(QProcess& process) {
    // A copy may have ended already, while an earlier wait ran the event loop.
    if (process.state() != QProcess::NotRunning) {
      EXPECT_TRUE(process.waitForFinished(20000));
    }
    // A process that ended by a signal gives -1, so a crash can never pass for exit code 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  Tests::TempFolder home_;
  std::string program_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(EntryTest, SecondStartHandsItsArgumentsToTheFirstAndExits) {
  auto& first = Start({});
  // The first start must own the key and finish launching before others start, or a later start
  // could take the key instead.
  ASSERT_TRUE(WaitForLog("info instance key Mossquill taken"));
  ASSERT_TRUE(WaitForLog("info step launched"));

  auto& second = Start({"two words", "--background"});
  EXPECT_EQ(Finish(second), 0);
  auto& third = Start({"mossquill-windows://signin?token=abc"});
  EXPECT_EQ(Finish(third), 0);

  // The link went to the sign-in hand-off, which had no sign-in under way.
  ASSERT_TRUE(WaitForLog("warn google sign-in hand-off without a start late=False"));
  // Only the plain start was opened again as a launch; the link went to the sign-in hand-off
  // instead.
  EXPECT_EQ(Count(Log(), "info step opened again kind=Launch"), 1u);
  EXPECT_EQ(Count(Log(), "opened again kind=Protocol"), 0u);
  // One line per hand-over, in the order the copies started, each encoded by AppInstance::Encode.
  EXPECT_EQ(Tests::ReadText(Activations()),
            AppInstance::Encode(AppActivation::FromArguments({"two words", "--background"})) + "\n" +
                AppInstance::Encode(AppActivation::FromArguments({"mossquill-windows://signin?token=abc"})) +
                "\n");
  // The log never carries the arguments.
  EXPECT_EQ(Log().find("token=abc"), std::string::npos);
  // Neither later start took the key.
  EXPECT_EQ(Count(Log(), "instance key Mossquill taken"), 1u);
  EXPECT_EQ(first.state(), QProcess::Running);

  // Asked to end, the first copy quits in order and gives up its socket.
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  EXPECT_EQ(Finish(first), 0);
  // An orderly end removes the socket, unlike the killed copy in
  // CrashedCopyDoesNotBlockTheNextStart.
  EXPECT_FALSE(fs::exists(Socket()));
}

TEST_F(EntryTest, ALinkOpenedThroughTheDesktopReachesTheRunningCopy) {
  auto& first = Start({});
  ASSERT_TRUE(WaitForLog("info step launched"));
  // The start registered the link scheme with this home's desktop.
  ASSERT_TRUE(fs::exists(home_ / "data" / "applications" / "mossquill-windows-handler.desktop"));

  // The system's own opener, as a browser hands the link on: its handler is the scheme's default in this
  // home's mimeapps.list. On GNOME xdg-open leaves it to GLib's launcher; on a desktop it does not know
  // (openbox, i3) it reads the handler entry itself.
  struct Desktop {
    std::string Name;
    std::map<QString, QString> Set;
  };
  // The second case sets a display number and a session bus path that do not exist, so no known
  // desktop is detected.
  const Desktop desktops[] = {
      {"GNOME", {{"XDG_CURRENT_DESKTOP", "GNOME"}}},
      {"none", {{"DISPLAY", ":4711"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
  };
  // Grows by one encoded line per link, matching what the activations file should hold so far.
  std::string handed;
  for (std::size_t i = 0; i < std::size(desktops); ++i) {
    SCOPED_TRACE(desktops[i].Name);
    // The token differs per case, so each hand-off is a distinct line.
    const std::string link =
        "mossquill-windows://signed-in?token=abc" + std::to_string(i) + "&return=%2Fsettings";
    QProcess open;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home_.Path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "runtime").string()));
    environment.insert("MOSSQUILL_TEST_ACTIVATIONS", QString::fromStdString(Activations().string()));
    // Clears every variable that tells xdg-open which desktop it is on, so only the entries in
    // desktops[i] decide it.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MOSSQUILL_REPORTS", "XDG_CURRENT_DESKTOP",
          "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
      environment.remove(name);
    for (const auto& [name, value] : desktops[i].Set) environment.insert(name, value);
    open.setProcessEnvironment(environment);
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start("xdg-open", {QString::fromStdString(link)});
    ASSERT_TRUE(open.waitForStarted(10000)) << "xdg-open is not installed (scripts/setup)";
    EXPECT_EQ(Finish(open), 0);

    // The log keeps every earlier case's lines, so case i waits for its i+1-th warning.
    ASSERT_TRUE(WaitForLog("warn google sign-in hand-off without a start late=False", i + 1)) << Log();
    handed += AppInstance::Encode(AppActivation::FromArguments({link})) + "\n";
    EXPECT_EQ(Tests::ReadText(Activations()), handed);
  }
  // A link reaching the running copy never counts as opening it again.
  EXPECT_EQ(Count(Log(), "opened again"), 0u);
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(EntryTest, TheApplicationMenusEntryStartsTheProgram) {
  auto& first = Start({});
  ASSERT_TRUE(WaitForLog("info step launched"));
  // The start listed this copy in the menu, with the picture beside the program.
  const auto file = home_ / "data" / "applications" / "mossquill.desktop";
  const auto entry = DesktopEntry::Read(file);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Name, "Mossquill");
  // Exec names the canonical path of the program, written as one Exec word.
  EXPECT_EQ(entry->Exec, DesktopEntry::ExecWord(fs::canonical(program_).string()));
  ASSERT_TRUE(entry->Icon);
  const std::string picture = Tests::ReadText(fs::path(program_).parent_path() / "Assets" / "AppIcon.png");
  EXPECT_FALSE(picture.empty());
  // The icon file must hold the same bytes as the picture beside the program.
  EXPECT_EQ(Tests::ReadText(*entry->Icon), picture);

  // GLib's launcher, as a menu starts an entry: the new copy hands its start to the running one.
  QProcess launch;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home_.Path().string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
  environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / "runtime").string()));
  environment.insert("MOSSQUILL_TEST_ACTIVATIONS", QString::fromStdString(Activations().string()));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MOSSQUILL_REPORTS"})
    environment.remove(name);
  launch.setProcessEnvironment(environment);
  launch.setProcessChannelMode(QProcess::ForwardedChannels);
  launch.start("gio", {"launch", QString::fromStdString(file.string())});
  ASSERT_TRUE(launch.waitForStarted(10000)) << "gio is not installed (scripts/setup)";
  EXPECT_EQ(Finish(launch), 0);
  ASSERT_TRUE(WaitForLog("info step opened again kind=Launch")) << Log();
  // A start from the menu carries no arguments, so it is handed over as an empty activation.
  EXPECT_EQ(Tests::ReadText(Activations()), AppInstance::Encode(AppActivation::FromArguments({})) + "\n");
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(EntryTest, TheWebEnginesStartUpBlockShowsOnlyWhenQtsLoggingRulesAskForIt) {
  // nullopt removes QT_LOGGING_RULES from the program's environment through Start's changes.
  const std::optional<std::string> rules[] = {std::nullopt, "qt.webenginecontext.info=true"};
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.value_or("no rules"));
    // Each start in a home of its own, so neither waits for the other to end.
    Tests::TempFolder home;
    for (const char* name : {"data", "config", "runtime"}) {
      fs::create_directories(home / name);
      ::chmod((home / name).c_str(), 0700);
    }
    // MergedChannels lets readAll collect standard output and standard error together.
    auto& program = Start({},
                          {{"QT_LOGGING_RULES", rule},
                           {"HOME", home.Path().string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_RUNTIME_DIR", (home / "runtime").string()}},
                          QProcess::MergedChannels);
    // The web engine has started by the time the start is done.
    const auto log = home / "data" / "Mossquill" / "logs";
    ASSERT_TRUE(Tests::PumpUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(log, ec)) {
            if (Count(Tests::ReadText(entry.path()), "info step launched")) return true;
          }
          return false;
        },
        60s));
    // Killed without waiting for an orderly end: only what was printed up to the launch matters.
    program.kill();
    program.waitForFinished(20000);
    const std::string output = program.readAll().toStdString();
    // The web engine's start-up lines appear exactly when a logging rule turned them on.
    EXPECT_EQ(output.find("qt.webenginecontext") != std::string::npos, rule.has_value()) << output;
  }
}

TEST_F(EntryTest, BenchmarkPressesAndEndRequestsBothReachARunningCopy) {
  const auto marks = home_ / "marks.txt";
  auto& running = Start({}, {{"MOSSQUILL_BENCH_MARKS", marks.string()}});
  ASSERT_TRUE(WaitForLog("info step launched"));
  const auto pid = static_cast<pid_t>(running.processId());

  // SIGUSR1 asks the probe for a press of the shortcut, SIGTERM to end: each reaches its own handler.
  ::kill(pid, SIGUSR1);
  // Exactly one press is recorded for one SIGUSR1.
  ASSERT_TRUE(Tests::PumpUntil([&] { return Count(Tests::ReadText(marks), "press ") == 1; }, 20s))
      << Tests::ReadText(marks);
  // SIGUSR1 does not end the program.
  EXPECT_EQ(running.state(), QProcess::Running);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Finish(running), 0);
  EXPECT_TRUE(WaitForLog("asked to end"));
  // SIGTERM ends it without adding a press.
  EXPECT_EQ(Count(Tests::ReadText(marks), "press "), 1u);
}

TEST_F(EntryTest, SilentConnectionsDoNotShutASecondStartOut) {
  auto& first = Start({});
  ASSERT_TRUE(WaitForLog("info step launched"));
  // Held open without a word, as by a stuck client or a process that wants the program deaf.
  std::vector<int> silent;
  // Sixteen connections that never send anything and stay open while the second copy hands over.
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Socket().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    silent.push_back(fd);
  }

  auto& second = Start({"--while-held"});
  EXPECT_EQ(Finish(second), 0);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !Tests::ReadText(Activations()).empty(); }, 20s));
  EXPECT_EQ(Tests::ReadText(Activations()),
            AppInstance::Encode(AppActivation::FromArguments({"--while-held"})) + "\n");
  // The hand-over goes through despite the silent connections, with no failure logged.
  EXPECT_EQ(Count(Log(), "hand-over failed"), 0u) << Log();
  EXPECT_EQ(first.state(), QProcess::Running);
  for (int fd : silent) ::close(fd);
}

TEST_F(EntryTest, UnregisterEndsAtOnceWithoutKeyOrLog) {
  // --unregister ends before anything else, even with --check given.
  auto& run = Start({"--check", (home_ / "check").string(), "--unregister"});
  EXPECT_EQ(Finish(run), 0);
  // Neither the runtime folder for the key nor the log folder was created.
  EXPECT_FALSE(fs::exists(home_ / "runtime" / "Mossquill"));
  EXPECT_FALSE(fs::exists(home_ / "data" / "Mossquill" / "logs"));
}

TEST_F(EntryTest, CrashedCopyDoesNotBlockTheNextStart) {
  auto& crashed = Start({});
  ASSERT_TRUE(WaitForLog("instance key Mossquill taken"));
  ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
  crashed.waitForFinished(10000);
  ASSERT_TRUE(fs::exists(Socket()));  // left behind

  auto& next = Start({});
  // The next start takes the key although the old socket is still there, making the second "taken"
  // line.
  ASSERT_TRUE(WaitForLog("instance key Mossquill taken", 2));
  auto& later = Start({"--later"});
  EXPECT_EQ(Finish(later), 0);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !Tests::ReadText(Activations()).empty(); }, 20s));
  EXPECT_EQ(Tests::ReadText(Activations()),
            AppInstance::Encode(AppActivation::FromArguments({"--later"})) + "\n");
  // The activation went to the new holder of the key.
  EXPECT_EQ(next.state(), QProcess::Running);
}

TEST_F(EntryTest, SelfCheckRunsBesideARunningCopyAndFailsUnlessChecksPass) {
  auto& normal = Start({});
  ASSERT_TRUE(WaitForLog("instance key Mossquill taken"));
  // A check folder that cannot be made, under a file: the self-check cannot finish.
  std::ofstream(home_ / "not-a-folder") << "x";
  // The folder lies under a regular file, so it can never be created.
  auto folder = home_ / "not-a-folder" / "check";
  auto& check = Start({"--check", folder.string(), "--offline"});
  ASSERT_TRUE(WaitForLog("info self-check run in " + folder.string() + "; the instance key is not taken"));
  // No self-check finished, so the run counts as failed, and it ends rather than running on.
  EXPECT_EQ(Finish(check), 1);
  EXPECT_EQ(Count(Log(), "error launch failed"), 1u);
  // The self-check neither took the key nor handed anything over, so the activations file was
  // never created.
  EXPECT_FALSE(fs::exists(Activations()));  // nothing was handed over
  EXPECT_EQ(normal.state(), QProcess::Running);
}

TEST_F(EntryTest, RunningCopyThatRefusesLeavesTheSecondToExitQuietly) {
  // A copy holds the key and closes every connection without taking the activation.
  auto folder = home_ / "runtime" / "Mossquill";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  // Holding an exclusive flock on the lock file makes the key look taken, so the second start
  // tries to hand over.
  int lock = ::open((folder / "Mossquill.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, Socket().c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  // Accepts one connection and closes it at once, blocking until the second start connects; join
  // waits for that.
  std::thread refuser([server] {
    int connection = ::accept(server, nullptr, nullptr);
    if (connection >= 0) ::close(connection);
  });

  auto& second = Start({"--x"});
  EXPECT_EQ(Finish(second), 0);
  refuser.join();
  ::close(server);
  ::close(lock);
  auto log = Log();
  // The refused hand-over is logged once as a warning, yet the second start still exits with 0.
  EXPECT_EQ(Count(log, "warn hand-over failed: "), 1u) << log;
  // The key was never taken by the second start, since the test held the lock throughout.
  EXPECT_EQ(Count(log, "instance key Mossquill taken"), 0u);
}

// The runtime folder cannot be used, and the name the key would take in the temporary folder was made first
// by someone else: a link to a folder of theirs, or a folder open to all (as root the test can only stand in
// for another user so). That name is never used. The key lives in the data folder; when that cannot be used
// either, the copy runs on and says so once, in the log and as a report.
struct FallbackCase {
  const char* Name;
  bool RuntimeSet;  // else XDG_RUNTIME_DIR is unset; when set, its folder is open to all
  bool LinkedAway;  // else a folder open to all
  bool DataSafe;    // else the data folder is open to all
};

// gtest prints a case by its Name.
void PrintTo(const FallbackCase& c, std::ostream* out) {
  *out << c.Name;
}

class FallbackFolderTest : public EntryTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  // TMPDIR points at a sticky folder open to all, like the system's temporary folder, where the
  // squatted name is placed.
  void SetUp() override {
    EntryTest::SetUp();
    const auto& c = GetParam();
    fs::create_directories(home_ / "tmp");
    ::chmod((home_ / "tmp").c_str(), 01777);
    changes_["TMPDIR"] = (home_ / "tmp").string();
    changes_["MOSSQUILL_REPORTS"] = Reports().string();
    // A runtime folder open to all (0777) is as unusable as an unset XDG_RUNTIME_DIR.
    if (c.RuntimeSet) {
      ::chmod((home_ / "runtime").c_str(), 0777);
    } else {
      changes_["XDG_RUNTIME_DIR"] = std::nullopt;
    }
    // Theirs stands for another user's folder; the test expects it still empty afterwards.
    fs::create_directories(Theirs());
    if (c.LinkedAway) {
      fs::create_directory_symlink(Theirs(), Squatted());
    } else {
      fs::create_directory(Squatted());
      ::chmod(Squatted().c_str(), 0777);
    }
    // A data folder for the program that is open to all leaves the key no usable place.
    if (!c.DataSafe) {
      fs::create_directories(home_ / "data" / "Mossquill");
      ::chmod((home_ / "data" / "Mossquill").c_str(), 0777);
    }
  }

  // The name the key would take in the temporary folder, built from the effective uid: uid 1000
  // gives tmp/mossquill-1000.
  fs::path Squatted() const { return home_ / "tmp" / ("mossquill-" + std::to_string(::geteuid())); }
  fs::path Theirs() const { return home_ / "theirs"; }
  fs::path Reports() const { return home_ / "reports.jsonl"; }

  // Passed to every Start of a case, so each copy sees the same folders.
  std::map<std::string, std::optional<std::string>> changes_;
};

TEST_P(FallbackFolderTest, NameMadeBySomeoneElseIsRefused) {
  // Collects the reports the program writes to Reports(), as named by MOSSQUILL_REPORTS.
  Tests::ReportLines reports(Reports());
  auto& first = Start({}, changes_);
  ASSERT_TRUE(WaitForLog("info step launched"));
  if (GetParam().DataSafe) {
    EXPECT_EQ(Count(Log(), "info instance key Mossquill taken"), 1u);
    // With the data folder usable, the key's socket lives there instead of in the temporary
    // folder.
    EXPECT_TRUE(fs::exists(home_ / "data" / "Mossquill" / "Mossquill.socket"));
    auto& second = Start({"--later"}, changes_);
    EXPECT_EQ(Finish(second), 0);
    ASSERT_TRUE(Tests::PumpUntil([&] { return !Tests::ReadText(Activations()).empty(); }, 20s));
    EXPECT_EQ(Tests::ReadText(Activations()),
              AppInstance::Encode(AppActivation::FromArguments({"--later"})) + "\n");
    // Falling back to the data folder is not reported as a failure.
    EXPECT_EQ(Count(Log(), "instance key not taken"), 0u);
    EXPECT_TRUE(reports.Named("instance key not taken").empty());
  } else {
    ASSERT_TRUE(reports.WaitFor("instance key not taken"));
    auto events = reports.Named("instance key not taken");
    // The copy reports the lost key once, as a warning, and keeps running.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, Core::ReportLevel::Warn);
    auto log = Log();
    EXPECT_EQ(Count(log, "instance key not taken"), 1u) << log;
    // The log line names the squatted path that was refused.
    EXPECT_NE(log.find(Squatted().string()), std::string::npos) << log;
    EXPECT_EQ(Count(log, "instance key Mossquill taken"), 0u);
  }
  // Nothing was made where someone else may look or change it, and the first copy serves on.
  EXPECT_TRUE(fs::is_empty(Theirs()));
  EXPECT_EQ(first.state(), QProcess::Running);
}

// Each case pairs the squatted kind with the runtime setting: a link with an unset runtime folder,
// or an open folder with an open runtime folder. Each pairing is run once with a safe data folder
// and once with one open to all.
INSTANTIATE_TEST_SUITE_P(
    Entry, FallbackFolderTest,
    ::testing::Values(FallbackCase{"LinkedAwayWithoutRuntimeFolder", false, true, true},
                      FallbackCase{"OpenToAllBesideAnOpenRuntimeFolder", true, false, true},
                      FallbackCase{"LinkedAwayAndDataFolderOpenToAll", false, true, false},
                      FallbackCase{"OpenToAllAndDataFolderOpenToAll", true, false, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Mossquill
