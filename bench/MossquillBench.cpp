// Times the built program against the local service, off screen, over repeated runs, and prints a table:
// process start to "launched" and to the panel's first frame, a shortcut press to the panel's next frame,
// the start page's load, and the resident memory of the program's process tree with the panel shown and
// hidden. The program reports its moments through its benchmark probe ("MOSSQUILL_BENCH_MARKS").
// --vs-floor instead runs the program beside a bare QtWebEngine program (VsFloor.h), off screen and on an
// Xvfb of its own; --vs-browser adds Chromium in app mode where it is installed.
//
//   mossquill-bench [--runs N] [--presses N]
//   mossquill-bench --vs-floor [--vs-browser] [--runs N] [--day-runs N] [--idle-seconds N] [--presses N]
//                   [--reloads N] [--offscreen-only | --display-only]
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTools.h"
#include "ServiceProcess.h"
#include "VsFloor.h"

namespace Mossquill::Bench {
namespace {

struct Results {
  Samples Launched, FirstFrame, ShortcutToFrame, PageLoad, StartToLoaded, RssShown, RssHidden, PssShown,
      PssHidden, Processes;
  int Failed = 0;
};

// One start of the program in a home of its own: its numbers go into the results. False when it failed.
bool RunOnce(ServiceProcess& service, int presses, Results& results) {
  std::string pattern = (fs::temp_directory_path() / "mossquill-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  const fs::path home = pattern;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "MOSSQUILL_REPORTS"}) environment.remove(name);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  environment.insert("HOME", QString::fromStdString(home.string()));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    fs::create_directories(home / name);
    ::chmod((home / name).c_str(), 0700);
    environment.insert(name, QString::fromStdString((home / name).string()));
  }
  // A returning user: the Welcome window was seen, so the panel shows at start.
  fs::create_directories(home / "XDG_DATA_HOME" / "Mossquill");
  std::ofstream(home / "XDG_DATA_HOME" / "Mossquill" / "settings.json") << "{\"firstRunShown\":true}";
  const fs::path reports = home / "reports.jsonl";
  const fs::path marks = home / "marks";
  environment.insert("MOSSQUILL_REPORTS", QString::fromStdString(reports.string()));
  environment.insert("MOSSQUILL_BENCH_MARKS", QString::fromStdString(marks.string()));
  environment.insert("MOSSQUILL_TEST_BASE_URL", QString::fromStdString(service.BaseUrl()));

  QProcess program;
  program.setProcessEnvironment(environment);
  program.setStandardOutputFile(QProcess::nullDevice());
  program.setStandardErrorFile(QProcess::nullDevice());
  const std::int64_t started = NowNs();
  program.start(QStringLiteral(MOSSQUILL_PROGRAM), {});
  bool ok = program.waitForStarted(10000);
  const pid_t pid = static_cast<pid_t>(program.processId());

  std::optional<std::int64_t> launched;
  ok = ok && WaitUntil(
                 [&] {
                   if (ReadText(reports).find("\"name\":\"launched\"") == std::string::npos) return false;
                   launched = NowNs();
                   return true;
                 },
                 std::chrono::seconds(60));
  ok = ok && WaitUntil([&] { return FirstMark(marks, "loaded") || FirstMark(marks, "failed"); },
                       std::chrono::seconds(60));
  const auto frame = FirstMark(marks, "frame");
  const auto navigating = FirstMark(marks, "navigating");
  const auto loaded = FirstMark(marks, "loaded");
  ok = ok && frame && navigating && loaded;
  if (ok) {
    results.Launched.Add(Ms(*launched - started));
    results.FirstFrame.Add(Ms(*frame - started));
    results.PageLoad.Add(Ms(*loaded - *navigating));
    results.StartToLoaded.Add(Ms(*loaded - started));

    // Settle, then the tree with the page loaded and the panel shown.
    SettleBeforeMemory(started, std::chrono::milliseconds(1500));
    const auto shown = MemoryOfTree(pid);
    results.RssShown.Add(shown.RssKb / 1024.0);
    results.PssShown.Add(shown.PssKb / 1024.0);
    results.Processes.Add(shown.Processes);

    for (int press = 0; press < presses && ok; ++press) {
      // Hide, then show: the showing press is the one timed.
      for (int half = 0; half < 2 && ok; ++half) {
        const std::size_t before = Marks(marks).size();
        const std::size_t hiddenBefore = Count(ReadText(reports), "\"name\":\"hidden\"");
        ::kill(pid, SIGUSR1);
        ok = WaitUntil([&] { return FirstMark(marks, "press", before).has_value(); },
                       std::chrono::seconds(10));
        if (ok && half == 0) {
          ok = WaitUntil([&] { return Count(ReadText(reports), "\"name\":\"hidden\"") > hiddenBefore; },
                         std::chrono::seconds(10));
          if (ok && press == 0) {
            Settle(std::chrono::milliseconds(1500));
            const auto memory = MemoryOfTree(pid);
            results.RssHidden.Add(memory.RssKb / 1024.0);
            results.PssHidden.Add(memory.PssKb / 1024.0);
          }
        } else if (ok) {
          ok = WaitUntil([&] { return FirstMark(marks, "frame", before).has_value(); },
                         std::chrono::seconds(10));
          if (ok)
            results.ShortcutToFrame.Add(
                Ms(*FirstMark(marks, "frame", before) - *FirstMark(marks, "press", before)));
        }
      }
    }
  }

  program.terminate();
  if (!program.waitForFinished(30000)) {
    program.kill();
    program.waitForFinished(5000);
    ok = false;
  }
  ok = ok && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return ok;
}

void Row(const char* name, const Samples& samples, const char* unit) {
  std::printf("| %-44s | %5zu | %9.1f | %9.1f | %9.1f | %-4s |\n", name, samples.Values.size(), samples.Min(),
              samples.Median(), samples.Max(), unit);
}

}  // namespace
}  // namespace Mossquill::Bench

int main(int argc, char** argv) {
  using namespace Mossquill::Bench;
  QCoreApplication app(argc, argv);
  int runs = 5;
  int presses = 5;
  bool vsFloor = false;
  VsFloorOptions floor;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    vsFloor = vsFloor || arg == "--vs-floor" || arg == "--vs-browser";
    if (arg == "--vs-browser") floor.Browser = true;
    if (arg == "--offscreen-only") floor.Display = false;
    if (arg == "--display-only") floor.Offscreen = false;
    if (i + 1 >= argc) continue;
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--runs") runs = floor.Runs = std::max(1, value);
    if (arg == "--presses") presses = floor.Presses = std::max(1, value);
    if (arg == "--day-runs") floor.DayRuns = std::max(0, value);
    if (arg == "--idle-seconds") floor.IdleSeconds = std::max(1, value);
    if (arg == "--reloads") floor.Reloads = std::max(0, value);
  }

  Mossquill::ServiceProcess service;
  service.Start();
  if (vsFloor) return RunVsFloor(service, floor);
  Results results;
  for (int run = 0; run < runs; ++run) {
    if (!RunOnce(service, presses, results)) ++results.Failed;
    std::fprintf(stderr, "run %d of %d done\n", run + 1, runs);
  }

  std::printf(
      "Mossquill off screen against the local service: %d runs (%d failed), %d shortcut presses each\n\n",
      runs, results.Failed, presses);
  // The project's aims are ratios to a bare web view (--vs-floor); these figures alone have none.
  std::printf("| %-44s | %5s | %9s | %9s | %9s | %-4s |\n", "measure", "n", "min", "median", "max", "unit");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(7, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(6, '-').c_str());
  Row("process start to \"launched\"", results.Launched, "ms");
  Row("process start to the panel's first frame", results.FirstFrame, "ms");
  Row("shortcut press (message window) to frame", results.ShortcutToFrame, "ms");
  Row("start page load (navigation to loaded)", results.PageLoad, "ms");
  Row("process start to start page loaded", results.StartToLoaded, "ms");
  Row("tree RSS sum, page loaded, panel shown", results.RssShown, "MB");
  Row("tree RSS sum, page loaded, panel hidden", results.RssHidden, "MB");
  Row("tree PSS sum, page loaded, panel shown", results.PssShown, "MB");
  Row("tree PSS sum, page loaded, panel hidden", results.PssHidden, "MB");
  Row("processes in the tree", results.Processes, "");
  return results.Failed ? 1 : 0;
}
