#pragma once
// What the benchmarks share: the clock the program's marks use, the marks file, waiting on the event loop,
// the memory and CPU time of a process tree, and samples with their median.
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Mossquill::Bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the program's marks

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs the event loop until the condition holds or the limit passes, looking every millisecond.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QThread::usleep(500);
  }
  return true;
}

// Runs the event loop for the whole span.
inline void Settle(std::chrono::milliseconds span) {
  WaitUntil([] { return false; }, span);
}

// Nanoseconds between two marks, in milliseconds.
inline double Ms(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Waits before the memory of a tree with its page loaded is read: some seconds after the load, and no sooner
// than 7 s after the start, so that what a program leaves until after its start (the program loads its
// network backend at 5 s) is counted as well.
inline void SettleBeforeMemory(std::int64_t startedNs, std::chrono::milliseconds afterLoad) {
  const auto sinceStart = std::chrono::nanoseconds(NowNs() - startedNs);
  const auto untilSeven =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(7) - sinceStart);
  Settle(std::max(afterLoad, untilSeven));
}

// The probe's marks: name and monotonic nanoseconds, in order.
inline std::vector<std::pair<std::string, std::int64_t>> Marks(const fs::path& file) {
  std::vector<std::pair<std::string, std::int64_t>> marks;
  std::istringstream in(ReadText(file));
  std::string name;
  std::int64_t at = 0;
  while (in >> name >> at) marks.emplace_back(name, at);
  return marks;
}

inline std::optional<std::int64_t> FirstMark(const fs::path& file, const std::string& name,
                                             std::size_t from = 0) {
  const auto marks = Marks(file);
  for (std::size_t i = from; i < marks.size(); ++i)
    if (marks[i].first == name) return marks[i].second;
  return std::nullopt;
}

// Resident memory of the process and all its descendants, from /proc: the sum of their resident sets, and
// the sum of their proportional sets (shared pages divided among the sharers), in kB.
struct TreeMemory {
  std::int64_t RssKb = 0;
  std::int64_t PssKb = 0;
  int Processes = 0;
};

inline std::int64_t FieldKb(const fs::path& file, const std::string& key) {
  std::istringstream in(ReadText(file));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return 0;
}

// The processes of the tree under root (root included), from /proc.
inline std::vector<pid_t> TreeOf(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, parent] : parents) {
    for (pid_t at = pid; at > 1; at = parents.count(at) ? parents[at] : 0) {
      if (at == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// Time on a processor of every live thread of the tree so far, in ns, by thread id: the scheduler's own
// count, where the processes' user and system times move in steps of 10 ms.
inline std::map<pid_t, std::int64_t> ThreadTimesOfTree(pid_t root) {
  std::map<pid_t, std::int64_t> times;
  for (pid_t pid : TreeOf(root)) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
      std::istringstream stat(ReadText(task.path() / "schedstat"));
      std::int64_t ns = 0;
      if (stat >> ns) times[std::stoi(task.path().filename().string())] = ns;
    }
  }
  return times;
}

// CPU time the tree used between two readings, in ms. A thread that ended in between is left out with what
// it used after the first reading.
inline double CpuMsBetween(const std::map<pid_t, std::int64_t>& before,
                           const std::map<pid_t, std::int64_t>& after) {
  std::int64_t used = 0;
  for (const auto& [thread, ns] : after) {
    const auto earlier = before.find(thread);
    used += ns - (earlier == before.end() ? 0 : std::min(earlier->second, ns));
  }
  return static_cast<double>(used) / 1e6;
}

inline TreeMemory MemoryOfTree(pid_t root) {
  TreeMemory memory;
  for (pid_t pid : TreeOf(root)) {
    const fs::path folder = fs::path("/proc") / std::to_string(pid);
    memory.RssKb += FieldKb(folder / "status", "VmRSS:");
    memory.PssKb += FieldKb(folder / "smaps_rollup", "Pss:");
    ++memory.Processes;
  }
  return memory;
}

struct Samples {
  std::vector<double> Values;
  void Add(double value) { Values.push_back(value); }
  double Median() const {
    auto sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return 0;
    const auto middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double Min() const { return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end()); }
  double Max() const { return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end()); }
};

}  // namespace Mossquill::Bench
