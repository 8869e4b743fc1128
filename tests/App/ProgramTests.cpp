// The built program as a process: off screen, in folders of its own, against the local service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ReportQueue.h"
#include "Support.h"

namespace Mossquill::Testing {
namespace {

using namespace std::chrono_literals;

// One user of the program: a home and XDG folders of its own, the service on this machine as the base.
class ProgramUser {
 public:
  explicit ProgramUser(bool lineFile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mossquill-program-XXXXXX").string();
    if (::mkdtemp(pattern.data())) home_ = pattern;
    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "MOSSQUILL_REPORTS", "MOSSQUILL_BENCH_MARKS", "MOSSQUILL_TEST_HOME"})
      environment_.remove(QString::fromLatin1(name));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("QT_QUICK_BACKEND", "software");
    environment_.insert("HOME", QString::fromStdString(home_.string()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = home_ / name;
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      environment_.insert(QString::fromLatin1(name), QString::fromStdString(folder.string()));
    }
    if (lineFile) environment_.insert("MOSSQUILL_REPORTS", QString::fromStdString(ReportFile().string()));
    environment_.insert("MOSSQUILL_TEST_BASE_URL", QString::fromStdString(Service().BaseUrl()));
  }
  ~ProgramUser() {
    for (auto* process : {&running_, &second_}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  std::filesystem::path ReportFile() const { return home_ / "reports.jsonl"; }
  std::filesystem::path DataFolder() const { return home_ / "XDG_DATA_HOME" / "Mossquill"; }
  ReportLines Reports() const { return ReportLines(ReportFile()); }

  void Start(QProcess& process, const QStringList& arguments = {}) {
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(MOSSQUILL_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  QProcess& Running() { return running_; }
  QProcess& Second() { return second_; }

  // Waits for the process to end; its exit code, or nothing when it did not end normally in time.
  static std::optional<int> Finish(QProcess& process, std::chrono::milliseconds limit = 30s) {
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, limit)) return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return process.exitCode();
  }

 private:
  std::filesystem::path home_;
  QProcessEnvironment environment_;
  QProcess running_;
  QProcess second_;
};

TEST(ProgramTest, RunsOffScreenShowsThePanelForASecondLaunchAndQuitsOnTerm) {
  Service().Clear();
  ProgramUser user(true);
  const auto reports = user.Reports();
  user.Start(user.Running());
  ASSERT_TRUE(reports.WaitFor("launched", 90s));

  const auto launched = reports.Named("launched").at(0);
  EXPECT_EQ(Prop(launched, "started"), "True");
  EXPECT_NE(Prop(launched, "webview"), "none");
  EXPECT_EQ(Prop(launched, "background"), "False");
  EXPECT_EQ(Prop(launched, "shortcut"), "True");
  // Off screen there is no notification area to take the icon.
  EXPECT_EQ(Prop(launched, "tray"), "False");
  EXPECT_EQ(reports.Named("tray icon not added").size(), 1u);
  // A first start renders the panel off screen without showing it.
  EXPECT_TRUE(reports.Named("opened").empty());
  EXPECT_TRUE(reports.WaitFor("page loaded"));
  EXPECT_FALSE(Service().WaitForRequests("/inbox", 1).empty());

  user.Start(user.Second());
  EXPECT_EQ(ProgramUser::Finish(user.Second()), 0);
  ASSERT_TRUE(reports.WaitFor("opened"));
  const auto again = reports.Named("opened again").at(0);
  EXPECT_EQ(Prop(again, "kind"), "Launch");
  EXPECT_EQ(Prop(again, "tray"), "True");
  const auto opened = reports.Named("opened").at(0);
  EXPECT_EQ(Prop(opened, "source"), "opened again");
  EXPECT_EQ(Prop(opened, "first"), "True");
  EXPECT_EQ(Prop(opened, "page"), "Ready");

  user.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user.Running()), 0);
  EXPECT_EQ(reports.Sequence({"launched", "opened again", "opened", "quit", "launch failed"}),
            (std::vector<std::string>{"launched", "opened again", "opened", "quit"}));
}

TEST(ProgramTest, WithoutALineFileTheQuitSavesTheReportQueue) {
  Service().Clear();
  ProgramUser user(false);
  user.Start(user.Running());
  ASSERT_FALSE(Service().WaitForRequests("/inbox", 1, 90s).empty());

  user.Running().terminate();
  EXPECT_EQ(ProgramUser::Finish(user.Running()), 0);
  const auto queue = Core::ReportQueue::Load(ReadText(user.DataFolder() / "reports.json"));
  ASSERT_FALSE(queue.Events().empty());
  EXPECT_EQ(queue.Events().back().Name, "quit");
}

}  // namespace
}  // namespace Mossquill::Testing
