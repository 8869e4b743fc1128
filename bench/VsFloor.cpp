// The program beside its floor. Each round starts the program and then the floor (A B A B ...), each in a
// fresh home of its own against the same local service, so a load on the machine that comes and goes falls
// on both alike; the ratio of the medians is the figure to read. Each then starts once more in the home it
// used, as on every later day. The long-day figures (idle CPU while hidden, memory after many presses and
// reloads) take minutes, so only the first rounds measure them.
#include "VsFloor.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "BenchTools.h"
#include "ServiceProcess.h"
#include "Support/VirtualDisplay.h"

namespace Mossquill::Bench {
namespace {

enum class Subject { Program, Floor, Browser };

const char* NameOf(Subject subject) {
  switch (subject) {
    case Subject::Program:
      return "Mossquill";
    case Subject::Floor:
      return "floor";
    default:
      return "Chromium app";
  }
}

constexpr const char* ChromiumPath = "/usr/bin/chromium";

// One figure: its samples per subject.
enum Figure : std::size_t {
  StartToFrame,
  StartToLoaded,
  StartToLoadedAgain,
  NavigationToLoaded,
  RssLoaded,
  PssLoaded,
  PressToFrame,
  IdleCpu,
  RssHidden,
  RssAfterPresses,
  RssAfterReloads,
  FigureCount
};

struct FigureInfo {
  const char* Name;
  const char* Unit;
};

constexpr std::array<FigureInfo, FigureCount> Figures{{
    {"process start -> window's first frame", "ms"},
    {"process start -> page loaded", "ms"},
    {"the same, second start in the home", "ms"},
    {"navigation -> page loaded", "ms"},
    {"tree RSS, page loaded, shown", "MB"},
    {"tree PSS, page loaded, shown", "MB"},
    {"press -> next frame (show)", "ms"},
    {"tree CPU while hidden and idle", "ms"},
    {"tree RSS, hidden, before the day", "MB"},
    {"tree RSS after the presses", "MB"},
    {"tree RSS after the reloads", "MB"},
}};

struct Table {
  std::map<Subject, std::array<Samples, FigureCount>> Values;
  std::map<Subject, int> Failed;
};

struct Place {
  bool OnScreen = false;
  std::string Display;  // ":N" on screen
};

fs::path MakeHome() {
  std::string pattern = (fs::temp_directory_path() / "mossquill-vsfloor-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

QProcessEnvironment EnvironmentFor(const Place& place, const fs::path& home, const fs::path& marks,
                                   const ServiceProcess& service) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "MOSSQUILL_REPORTS", "QT_QPA_PLATFORM",
                           "QT_QUICK_BACKEND", "QTWEBENGINE_CHROMIUM_FLAGS"})
    environment.remove(name);
  if (place.OnScreen) {
    environment.insert("DISPLAY", QString::fromStdString(place.Display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // Nothing on the display's session is started on demand for either.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mossquill-bus");
  } else {
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_QUICK_BACKEND", "software");
  }
  environment.insert("HOME", QString::fromStdString(home.string()));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    fs::create_directories(home / name);
    ::chmod((home / name).c_str(), 0700);
    environment.insert(name, QString::fromStdString((home / name).string()));
  }
  environment.insert("MOSSQUILL_REPORTS", QString::fromStdString((home / "reports.jsonl").string()));
  environment.insert("MOSSQUILL_BENCH_MARKS", QString::fromStdString(marks.string()));
  environment.insert("MOSSQUILL_TEST_BASE_URL", QString::fromStdString(service.BaseUrl()));
  return environment;
}

// Sends a press and waits for its answer: "hidden" or "frame" after it. The press's own time and the frame's,
// when it showed.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> Press(pid_t pid, const fs::path& marks) {
  const std::size_t before = Marks(marks).size();
  ::kill(pid, SIGUSR1);
  std::optional<std::int64_t> pressed, frame;
  bool hidden = false;
  const bool ok = WaitUntil(
      [&] {
        const auto all = Marks(marks);
        for (std::size_t i = before; i < all.size(); ++i) {
          if (all[i].first == "press") pressed = all[i].second;
          if (all[i].first == "frame") frame = all[i].second;
          if (all[i].first == "hidden") hidden = true;
        }
        return pressed && (frame || hidden);
      },
      std::chrono::seconds(10));
  if (!ok) return std::nullopt;
  return std::make_pair(*pressed, frame);
}

bool ReloadOnce(pid_t pid, const fs::path& marks) {
  const std::size_t before = Marks(marks).size();
  ::kill(pid, SIGUSR2);
  return WaitUntil([&] { return FirstMark(marks, "reloaded", before).has_value(); },
                   std::chrono::seconds(30));
}

double Mb(std::int64_t kb) {
  return static_cast<double>(kb) / 1024.0;
}

// Starts the program or the floor in home, its marks going to marks, and waits for its first load (loaded
// or failed). The start's moment, and whether it started and ended its load in time.
std::pair<std::int64_t, bool> StartAndLoad(QProcess& process, Subject subject, const Place& place,
                                           ServiceProcess& service, const fs::path& home,
                                           const fs::path& marks) {
  process.setProcessEnvironment(EnvironmentFor(place, home, marks, service));
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  const std::int64_t started = NowNs();
  process.start(
      subject == Subject::Floor ? QStringLiteral(MOSSQUILL_FLOOR) : QStringLiteral(MOSSQUILL_PROGRAM), {});
  const bool ok = process.waitForStarted(10000) &&
                  WaitUntil([&] { return FirstMark(marks, "loaded") || FirstMark(marks, "failed"); },
                            std::chrono::seconds(60));
  return {started, ok};
}

// Ends it as a user's session end would; true when it ended normally with 0.
bool End(QProcess& process) {
  process.terminate();
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(5000);
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Starts the program or the floor once more in a home it has used and ends it once the page has loaded:
// start -> loaded goes into samples. False when it failed.
bool StartAgain(Subject subject, const Place& place, ServiceProcess& service, const fs::path& home,
                Samples& samples) {
  const fs::path marks = home / "marks-again";
  QProcess process;
  const auto [started, ok] = StartAndLoad(process, subject, place, service, home, marks);
  const auto loaded = FirstMark(marks, "loaded");
  if (ok && loaded) samples.Add(Ms(*loaded - started));
  return End(process) && ok && loaded;
}

// The program or the floor once: its figures go into the table. False when it failed.
bool RunProgram(Subject subject, const Place& place, ServiceProcess& service, const VsFloorOptions& options,
                bool day, Table& table) {
  const fs::path home = MakeHome();
  if (home.empty()) return false;
  const fs::path marks = home / "marks";
  if (subject == Subject::Program) {
    // A returning user: the Welcome window was seen, so the panel shows at start.
    fs::create_directories(home / "XDG_DATA_HOME" / "Mossquill");
    std::ofstream(home / "XDG_DATA_HOME" / "Mossquill" / "settings.json") << "{\"firstRunShown\":true}";
  }
  auto& values = table.Values[subject];

  QProcess process;
  const auto [started, loadEnded] = StartAndLoad(process, subject, place, service, home, marks);
  bool ok = loadEnded;
  const pid_t pid = static_cast<pid_t>(process.processId());
  const auto frame = FirstMark(marks, "frame");
  const auto navigating = FirstMark(marks, "navigating");
  const auto loaded = FirstMark(marks, "loaded");
  ok = ok && frame && navigating && loaded;
  if (ok) {
    values[StartToFrame].Add(Ms(*frame - started));
    values[StartToLoaded].Add(Ms(*loaded - started));
    values[NavigationToLoaded].Add(Ms(*loaded - *navigating));
    SettleBeforeMemory(started, std::chrono::milliseconds(1500));
    const auto shown = MemoryOfTree(pid);
    values[RssLoaded].Add(Mb(shown.RssKb));
    values[PssLoaded].Add(Mb(shown.PssKb));
    // A few hide-and-show pairs: the showing press is timed.
    for (int pair = 0; pair < 3 && ok; ++pair) {
      ok = Press(pid, marks).has_value();
      const auto showing = ok ? Press(pid, marks) : std::nullopt;
      ok = ok && showing && showing->second;
      if (ok) values[PressToFrame].Add(Ms(*showing->second - showing->first));
    }
  }
  if (ok && day) {
    // Hidden and idle: the whole tree's CPU time over the window.
    ok = Press(pid, marks).has_value();
    Settle(std::chrono::milliseconds(2000));
    if (ok) {
      const auto before = ThreadTimesOfTree(pid);
      Settle(std::chrono::seconds(options.IdleSeconds));
      values[IdleCpu].Add(CpuMsBetween(before, ThreadTimesOfTree(pid)));
      values[RssHidden].Add(Mb(MemoryOfTree(pid).RssKb));
    }
    // The presses of a long day, from hidden to hidden, then its reloads, hidden.
    const int presses = options.Presses + options.Presses % 2;
    for (int press = 0; press < presses && ok; ++press) ok = Press(pid, marks).has_value();
    Settle(std::chrono::milliseconds(1500));
    if (ok) values[RssAfterPresses].Add(Mb(MemoryOfTree(pid).RssKb));
    for (int reload = 0; reload < options.Reloads && ok; ++reload) ok = ReloadOnce(pid, marks);
    // The renderer's script heap is collected some seconds after the last reload, at a moment of its own:
    // measured sooner, one side is caught before that collection and the other after it.
    Settle(std::chrono::seconds(15));
    if (ok) values[RssAfterReloads].Add(Mb(MemoryOfTree(pid).RssKb));
  }

  ok = End(process) && ok;
  // A start like every later one: the home and the profile exist, and the first start's registrations are
  // made.
  if (ok) ok = StartAgain(subject, place, service, home, values[StartToLoadedAgain]);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!ok) ++table.Failed[subject];
  return ok;
}

// Chromium in app mode showing the same page. Chromium writes no marks, so its start -> loaded is the time
// until the service has recorded the start page's request (short of the page's load by the document's own
// parsing and drawing: it flatters Chromium), and its memory is read after a longer settling.
bool RunBrowser(const Place& place, ServiceProcess& service, Table& table) {
  const fs::path home = MakeHome();
  if (home.empty()) return false;
  auto& values = table.Values[Subject::Browser];
  QProcess process;
  process.setProcessEnvironment(EnvironmentFor(place, home, home / "marks", service));
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  QStringList arguments{
      QStringLiteral("--app=") + service.Url("/inbox").toString(),
      QStringLiteral("--user-data-dir=") + QString::fromStdString((home / "chromium").string()),
      QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
      QStringLiteral("--window-size=1040,720")};
  if (!place.OnScreen) arguments << QStringLiteral("--headless=new");
  // Chromium refuses to run as root with its sandbox; the program and the floor run without theirs there too.
  if (geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
  const std::size_t requested = service.Requests("/inbox").size();
  const std::int64_t started = NowNs();
  process.start(QString::fromLatin1(ChromiumPath), arguments);
  bool ok = process.waitForStarted(10000);
  const pid_t pid = static_cast<pid_t>(process.processId());
  // The page's answer: the service records the requests it served.
  std::optional<std::int64_t> loaded;
  ok = ok && WaitUntil(
                 [&] {
                   if (service.Requests("/inbox").size() <= requested) return false;
                   loaded = NowNs();
                   return true;
                 },
                 std::chrono::seconds(60));
  if (ok) {
    values[StartToLoaded].Add(Ms(*loaded - started));
    SettleBeforeMemory(started, std::chrono::milliseconds(3000));
    const auto shown = MemoryOfTree(pid);
    values[RssLoaded].Add(Mb(shown.RssKb));
    values[PssLoaded].Add(Mb(shown.PssKb));
  }
  // Chromium's own exit code says nothing of the figures.
  End(process);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!ok) ++table.Failed[Subject::Browser];
  return ok;
}

std::string LoadNow() {
  std::string load = ReadText("/proc/loadavg");
  std::istringstream in(load);
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintTable(const char* title, const Table& table, bool browser) {
  std::printf("\n%s\n\n", title);
  std::printf("| %-38s | %-4s | %5s | %11s | %11s | %7s |%s\n", "figure", "unit", "n", "Mossquill", "floor",
              "ratio", browser ? "  Chromium app | Mossquill/Chromium |" : "");
  std::printf("|%s|%s|%s|%s|%s|%s|%s\n", std::string(40, '-').c_str(), std::string(6, '-').c_str(),
              std::string(7, '-').c_str(), std::string(13, '-').c_str(), std::string(13, '-').c_str(),
              std::string(9, '-').c_str(), browser ? "---------------|--------------------|" : "");
  const auto get = [&](Subject subject, std::size_t figure) -> const Samples* {
    auto found = table.Values.find(subject);
    if (found == table.Values.end() || found->second[figure].Values.empty()) return nullptr;
    return &found->second[figure];
  };
  for (std::size_t figure = 0; figure < FigureCount; ++figure) {
    const Samples* program = get(Subject::Program, figure);
    const Samples* floor = get(Subject::Floor, figure);
    if (!program && !floor) continue;
    const double a = program ? program->Median() : 0;
    const double b = floor ? floor->Median() : 0;
    char ratio[32] = "-";
    if (program && floor && b > 0) std::snprintf(ratio, sizeof ratio, "%.2f", a / b);
    std::printf("| %-38s | %-4s | %5zu | %11.1f | %11.1f | %7s |", Figures[figure].Name, Figures[figure].Unit,
                program ? program->Values.size() : 0, a, b, ratio);
    if (browser) {
      const Samples* peer = get(Subject::Browser, figure);
      if (peer && program && peer->Median() > 0) {
        std::printf(" %13.1f | %18.2f |", peer->Median(), a / peer->Median());
      } else {
        std::printf(" %13s | %18s |", "-", "-");
      }
    }
    std::printf("\n");
  }
  // The long day's growth, each against its own memory before the day.
  for (Subject subject : {Subject::Program, Subject::Floor}) {
    const Samples* before = get(subject, RssHidden);
    const Samples* after = get(subject, RssAfterReloads);
    if (before && after)
      std::printf("%s: the long day grew the tree by %.1f MB (median before %.1f, after %.1f)\n",
                  NameOf(subject), after->Median() - before->Median(), before->Median(), after->Median());
  }
  for (const auto& [subject, failed] : table.Failed)
    if (failed) std::printf("%s: %d runs failed\n", NameOf(subject), failed);
}

void RunPlace(const Place& place, ServiceProcess& service, const VsFloorOptions& options, bool browser,
              Table& table) {
  for (int round = 0; round < options.Runs; ++round) {
    const bool day = round < options.DayRuns;
    RunProgram(Subject::Program, place, service, options, day, table);
    RunProgram(Subject::Floor, place, service, options, day, table);
    if (browser) RunBrowser(place, service, table);
    std::fprintf(stderr, "%s: round %d of %d done (load %s)\n", place.OnScreen ? "display" : "off screen",
                 round + 1, options.Runs, LoadNow().c_str());
  }
}

}  // namespace

int RunVsFloor(ServiceProcess& service, const VsFloorOptions& options) {
  const bool browser = options.Browser && ::access(ChromiumPath, X_OK) == 0;
  const std::string loadBefore = LoadNow();
  std::printf(
      "Mossquill against the bare QtWebEngine floor (%s), rounds of A B%s, %d rounds per place; the "
      "long day in the first %d: %d s idle, %d presses, %d reloads\n",
      MOSSQUILL_FLOOR, browser ? " C" : "", options.Runs, std::min(options.DayRuns, options.Runs),
      options.IdleSeconds, options.Presses, options.Reloads);
  if (options.Browser && !browser) std::printf("%s is not installed: no Chromium column\n", ChromiumPath);
  std::printf("machine: %ld processors, load average (1, 5, 15 min) %s at the start\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), loadBefore.c_str());
  std::fflush(stdout);
  int failed = 0;
  if (options.Offscreen) {
    Table table;
    RunPlace(Place{}, service, options, browser, table);
    PrintTable("Off screen (QT_QPA_PLATFORM=offscreen), medians:", table, browser);
    for (const auto& [subject, count] : table.Failed) failed += count;
    std::fflush(stdout);
  }
  if (options.Display) {
    Tests::VirtualDisplay display;
    if (!display.Start()) {
      std::printf("\nNo Xvfb: the display figures are missing\n");
      return 1;
    }
    Table table;
    RunPlace(Place{true, display.Name}, service, options, browser, table);
    PrintTable(("On a display (Xvfb " + display.Name + ", 1280x800), medians:").c_str(), table, browser);
    for (const auto& [subject, count] : table.Failed) failed += count;
  }
  std::printf("\nload average at the end: %s\n", LoadNow().c_str());
  return failed ? 1 : 0;
}

}  // namespace Mossquill::Bench
