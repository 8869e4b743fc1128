#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Runtime/Event.h"
#include "Platform/Runtime/SignalNotifier.h"

namespace Mossquill {

class AppHost;

// Benchmark seam, made only when "MOSSQUILL_BENCH_MARKS" names a file. The running program then appends one
// line "name nanoseconds" (the monotonic clock, which the benchmark reads too) at the moments the benchmark
// times: "frame" at the panel's first paint each time it becomes visible, "navigating" and "loaded" for the
// start page's first load, "press" when a press of the shortcut is put to the message window (SIGUSR1 asks
// for such a press) and "hidden" when the panel is hidden, "reload" when SIGUSR2 asks for a reload of the
// page and "reloaded" when that reload has loaded.
class BenchProbe : public QObject {
 public:
  BenchProbe(AppHost& host, std::string file);
  ~BenchProbe() override;

 private:
  void Mark(std::string_view name);
  void Press();
  void Reload();

  AppHost& host_;
  std::string file_;
  bool awaitingFrame_ = false;
  bool navigated_ = false;
  bool loaded_ = false;
  bool reloading_ = false;
  SignalNotifier pressRequests_;   // SIGUSR1
  SignalNotifier reloadRequests_;  // SIGUSR2
  Subscription modelListener_;
  Subscription loadedListener_;
};

}  // namespace Mossquill
