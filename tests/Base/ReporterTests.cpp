#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/ReporterHooks.h"
#include "Errors.h"
#include "Platform/Runtime/Faults.h"
#include "ReporterFixture.h"
#include "Support/Printers.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Core::ReportLevel;
using Core::ReportProps;

// Builds an exception_ptr for a Core::Error thrown with a nested std::runtime_error as its cause.
std::exception_ptr Nested() {
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      std::throw_with_nested(Core::Error("queue not written"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class ReporterTest : public ReporterFixture {};

struct LogCase {
  const char* Name;
  std::function<void(Reporter&)> Call;
  // The exact spacing matters: a step without properties ends in a blank, and an error with no
  // properties leaves two blanks.
  std::string Line;  // "level text"
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReporterLogLines : public ReporterFixture, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ReporterLogLines, EachCallWritesItsLine) {
  Reporter& reporter = MakeReporter();
  GetParam().Call(reporter);
  // Each call writes exactly one log line and queues exactly one event.
  EXPECT_EQ(Logged(), std::vector<std::string>{GetParam().Line});
  EXPECT_EQ(Queued().Events().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReporterLogLines,
    ::testing::Values(
        LogCase{"StepWithoutPropertiesEndsInABlank", [](Reporter& r) { r.Step("launched"); },
                "info step launched "},
        LogCase{"StepWithProperties",
                [](Reporter& r) {
                  // Properties appear in the order given; true prints as True.
                  r.Step("opened", {{"source", "tray"}, {"first", true}, {"ms", 1500}, {"share", 0.25}});
                },
                "info step opened source=tray first=True ms=1500 share=0.25"},
        LogCase{"WarnWithoutError",
                [](Reporter& r) {
                  r.Warn("page didn't load", nullptr, {{"code", -105}});
                },
                "warn page didn't load code=-105 "},
        LogCase{"WarnWithErrorAndNoProperties",
                [](Reporter& r) {
                  r.Warn("settings not saved", std::make_exception_ptr(Core::FormatError("bad")));
                },
                "warn settings not saved  Mossquill::Core::FormatError: bad"},
        LogCase{
            "ErrorWithCause",
            [](Reporter& r) {
              r.Error("launch failed", Nested(), {{"step", "web"}});
            },
            "error launch failed step=web Mossquill::Core::Error: queue not written ---> std::runtime_error: "
            "disk full"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReporterTest, LogLineCarriesThePropertiesBeforeTheEventsLimits) {
  Reporter& reporter = MakeReporter();
  const std::string longKey(45, 'k');
  ReportProps props;
  // 25 properties in all, counting the long key.
  for (int i = 0; i < 24; ++i) props.Set("p" + std::to_string(i), i);
  props.Set(longKey, "x");
  reporter.Step("many", props);

  std::string expected = "info step many";
  for (int i = 0; i < 24; ++i) expected += " p" + std::to_string(i) + "=" + std::to_string(i);
  expected += " " + longKey + "=x";
  EXPECT_EQ(Logged(), std::vector<std::string>{expected});

  const auto events = Queued().Events();
  ASSERT_EQ(events.size(), 1u);
  // The queued event keeps only the first 20 in order, up to p19, while the log line above keeps
  // all of them.
  EXPECT_EQ(events[0].Props.Size(), 20u);
  EXPECT_EQ(events[0].Props.Entries().back().first, "p19");
}

TEST_F(ReporterTest, EveryEventIsSavedAndOnePendingSendStands) {
  Reporter& reporter = MakeReporter();
  reporter.Step("first");
  // The first event schedules a send 10 seconds later.
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{10s});
  // Neither more steps nor a warning bring the pending send forward.
  for (int i = 0; i < 8; ++i) reporter.Step("step " + std::to_string(i));
  reporter.Warn("late warning");
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{10s});

  const auto queue = Queued();
  // Ten events: "first", the 8 steps and the warning.
  ASSERT_EQ(queue.Events().size(), 10u);
  EXPECT_EQ(queue.Events().front().Name, "first");
  EXPECT_EQ(queue.Events().back().Name, "late warning");
  EXPECT_EQ(queue.Events().back().Level, ReportLevel::Warn);
  // No half-written "reports.json.new" file is left behind after saving.
  EXPECT_FALSE(fs::exists(folder_ / "reports.json.new"));
}

TEST_F(ReporterTest, WarningsAndErrorsGoOutAfterTwoSeconds) {
  for (const auto level : {ReportLevel::Warn, ReportLevel::Error}) {
    // Fresh timers and an empty queue for each level, so a send still pending from the warning
    // round can't hide the error round's delay.
    timers_ = std::make_shared<ManualTimers>();
    fs::remove(QueueFile());
    Reporter& reporter = MakeReporter();
    if (level == ReportLevel::Warn)
      reporter.Warn("w");
    else
      reporter.Error("e");
    EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{2s}) << static_cast<int>(level);
  }
}

TEST_F(ReporterTest, StartWithWaitingEventsSendsAfterFiveSeconds) {
  MakeReporter();
  EXPECT_TRUE(timers_->Sends().empty()) << "nothing waits";

  // An event left in the queue by a reporter that is then dropped.
  MakeReporter().Step("left over");
  DropReporter();
  timers_ = std::make_shared<ManualTimers>();
  MakeReporter();
  // A reporter that starts with waiting events schedules a send after 5 seconds.
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{5s});
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"left over"});
}

TEST_F(ReporterTest, NetworkComingBackSendsAfterOneSecond) {
  MakeReporter();
  NetworkAvailability::Simulate(false);
  // Losing the network schedules nothing; getting it back schedules a send after 1 second.
  EXPECT_TRUE(timers_->Sends().empty());
  NetworkAvailability::Simulate(true);
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{1s});
  NetworkAvailability::Simulate(false);
  NetworkAvailability::Simulate(true);
  // A second return of the network adds no send while one is pending.
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{1s}) << "the pending send stands";
}

TEST_F(ReporterTest, DamagedQueueFileStartsEmptyWithoutALogLine) {
  // "debug" isn't a level the queue accepts, so the whole file is ignored.
  WriteText(QueueFile(), "{\"dropped\":3,\"events\":[{\"level\":\"debug\"}]}");
  Reporter& reporter = MakeReporter();
  EXPECT_TRUE(timers_->Sends().empty());
  reporter.Step("fresh");
  EXPECT_EQ(Logged(), std::vector<std::string>{"info step fresh "});
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"fresh"});
  // The dropped count in the ignored file is not carried over.
  EXPECT_EQ(Queued().Dropped(), 0);
}

TEST_F(ReporterTest, QueueFileWithAByteOrderMarkIsRead) {
  Core::ReportQueue stored;
  stored.Add(Core::ReportEvent::Make(ReportLevel::Step, "before"));
  // The event sits after a byte order mark; reading it makes the queue non-empty, and so a
  // 5-second send is scheduled.
  WriteText(QueueFile(), "\xEF\xBB\xBF" + stored.Save());
  MakeReporter();
  EXPECT_EQ(timers_->Sends(), std::vector<std::chrono::milliseconds>{5s});
}

// Splits the line file into its lines; each must end in CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string AtOf(const std::string& line) {
  // Takes the event's UTC time in milliseconds out of its line, so the expected lines can include
  // that time exactly.
  static const std::regex at("\"at\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)\"");
  std::smatch match;
  if (!std::regex_search(line, match, at)) return "(no time in " + line + ")";
  return match[1];
}

TEST_F(ReporterTest, LineFileGetsOneUploadBodyPerEventAndNothingIsQueued) {
  const fs::path lineFile = folder_ / "reports.jsonl";
  // What another run queued stays in the queue file, untouched by this run even when it saves.
  Core::ReportQueue other;
  other.Add(Core::ReportEvent::Make(ReportLevel::Step, "from a normal run"));
  WriteText(QueueFile(), other.Save());

  Reporter& reporter = MakeReporter(lineFile);
  reporter.Step("opened", {{"source", "tray"}});
  reporter.Warn("page didn't load", std::make_exception_ptr(Core::FormatError("bad \"page\"")), {{"n", 3}});
  reporter.SaveNow();

  const auto facts = reporter.Facts();
  // Every line is a whole upload body with its own header: app facts, install id, a dropped count
  // of 0 and one event.
  const std::string head = R"({"app":{"version":")" + facts.Version + R"(","build":")" + facts.Build +
                           R"(","os":")" + facts.Os + R"("},"install":")" + Config::Install() +
                           R"(","dropped":0,"events":[)";
  const auto lines = Lines(ReadText(lineFile));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], head + R"({"level":"step","name":"opened","at":")" + AtOf(lines[0]) +
                          R"(","props":{"source":"tray"}}]})");
  EXPECT_EQ(lines[1], head + R"({"level":"warn","name":"page didn\u0027t load","at":")" + AtOf(lines[1]) +
                          R"(","props":{"n":3},"error":{"domain":"Mossquill::Core::FormatError","code":0,)"
                          R"("message":"bad \u0022page\u0022"}}]})");

  // With a line file, the queue file from the other run is left as it was, no send is scheduled,
  // and log lines are still written.
  EXPECT_EQ(ReadText(QueueFile()), other.Save());
  EXPECT_TRUE(timers_->Sends().empty());
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "info step opened source=tray",
                          "warn page didn't load n=3 Mossquill::Core::FormatError: bad \"page\"",
                      }));
}

TEST_F(ReporterTest, LineFileThatCannotBeWrittenIsLogged) {
  const fs::path lineFile = folder_ / "missing" / "reports.jsonl";
  MakeReporter(lineFile).Step("lost");
  // The missing folder's error text goes into the log, and the event isn't queued either.
  EXPECT_TRUE(WasLogged("warn report not written to " + lineFile.string() + ": No such file or directory"));
  EXPECT_FALSE(fs::exists(QueueFile()));
}

TEST_F(ReporterTest, ErrorHooksRecordThroughTheReporter) {
  Reporter& reporter = MakeReporter();
  // The hooks reach the reporter through this function until Uninstall.
  ReporterHooks::Install([&reporter]() -> Reporter& { return reporter; });
  Faults::UnhandledUiError(std::make_exception_ptr(Core::FormatError("ui broke")));
  Faults::UnobservedTaskError(std::make_exception_ptr(std::runtime_error("task broke")));
  Faults::Crashed(std::make_exception_ptr(std::logic_error("gone")));
  Faults::Crashed(nullptr, "SIGSEGV");
  // The settings store reports its failed saves: its folder is gone.
  Settings::UseFolder(folder_ / "gone");
  Settings::SetBool("keepOpen", true);
  // The saver writes the queue file afresh.
  fs::remove(QueueFile());
  // Must run after the file is removed, so the events read back below come from this save.
  Faults::SaveReports();
  ReporterHooks::Uninstall();

  const auto events = Queued().Events();
  ASSERT_EQ(events.size(), 5u);
  struct Expected {
    ReportLevel Level;
    std::string Name;
    ReportProps Props;
    std::string Message;
  };
  const std::vector<Expected> expected = {
      {ReportLevel::Error, "unexpected error", {{"where", "ui"}}, "ui broke"},
      {ReportLevel::Error, "unexpected error", {{"where", "task"}}, "task broke"},
      {ReportLevel::Error, "crashed", {{"terminating", true}}, "gone"},
      {ReportLevel::Error, "crashed", {{"terminating", true}, {"signal", "SIGSEGV"}}, ""},
      {ReportLevel::Warn, "settings not saved", {}, ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Level, expected[i].Level);
    EXPECT_EQ(events[i].Name, expected[i].Name);
    EXPECT_EQ(events[i].Props, expected[i].Props);
    if (!expected[i].Message.empty()) {
      ASSERT_TRUE(events[i].Error);
      EXPECT_EQ(events[i].Error->Message, expected[i].Message);
    }
  }
  // Case 3 came from a signal, so its event carries no error.
  EXPECT_FALSE(events[3].Error) << "a fatal signal throws nothing";
  ASSERT_TRUE(events[4].Error) << "the settings store's error goes with its report";
  EXPECT_NE(events[4].Error->Message.find("No such file or directory"), std::string::npos)
      << events[4].Error->Message;
}

TEST_F(ReporterTest, KeptDamagedSettingsBecomeOneWarning) {
  Reporter& reporter = MakeReporter();
  ReporterHooks::Install([&reporter]() -> Reporter& { return reporter; });
  // A cut-off settings file: JSON that doesn't parse.
  WriteText(folder_ / "settings" / "settings.json", R"({"install":"4f0)");
  Settings::UseFolder(folder_ / "settings");
  // Reading the install id loads the damaged file. The SetBool after it checks that a second use
  // adds no second warning.
  Config::Install();
  Settings::SetBool("keepOpen", true);
  ReporterHooks::Uninstall();

  const auto events = Queued().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Level, ReportLevel::Warn);
  EXPECT_EQ(events[0].Name, "settings damaged");
  EXPECT_EQ(events[0].Props, (ReportProps{{"kept", "settings.json.damaged"}}));
  ASSERT_TRUE(events[0].Error) << "the parser's error goes with the report";
  EXPECT_EQ(events[0].Error->Domain, "Mossquill::Core::JsonError");
  // The damaged text is kept as it was under the new name.
  EXPECT_EQ(ReadText(folder_ / "settings" / "settings.json.damaged"), R"({"install":"4f0)");
}

}  // namespace
}  // namespace Mossquill::Tests
