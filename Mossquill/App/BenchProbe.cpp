/*
 * Times the panel and page for a benchmark. The constructor hooks the panel's first paint, the
 * model's visibility changes, the web view's navigation start and the controller's loads.
 * SignalNotifiers route SIGUSR1 to Press and SIGUSR2 to Reload. Each moment goes through Mark, and
 * the flags make the one-time marks fire once.
 */
#include "App/BenchProbe.h"

#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Shell/ShortcutController.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

// Seconds and nanoseconds are combined: 2 s and 5 ns give 2000000005.
long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

BenchProbe::BenchProbe(AppHost& host, std::string file)
    : host_(host),
      file_(std::move(file)),
      pressRequests_({SIGUSR1}, [this] { Press(); }),
      reloadRequests_({SIGUSR2}, [this] { Reload(); }) {
  // Paints while the panel is off screen do not count. awaitingFrame_ is set only when
  // WindowVisible turns true.
  connect(&host_.Window().Window(), &AppWindow::FirstFramePainted, this, [this] {
    if (!awaitingFrame_ || host_.Window().IsOffscreen()) return;
    awaitingFrame_ = false;
    Mark("frame");
  });
  modelListener_ = host_.Model().PropertyChanged.Add([this](AppProperty property) {
    if (property != AppProperty::WindowVisible) return;
    if (host_.Model().WindowVisible()) {
      awaitingFrame_ = true;
    } else {
      Mark("hidden");
    }
  });
  // NavigationStarting exists only once the core web view has started, hence the nested connect.
  // navigated_ limits the mark to the first navigation.
  connect(&host_.Window().WebView(), &WebViewControl::CoreWebViewInitialized, this, [this] {
    connect(host_.Window().WebView().CoreWebView(), &WebViewCore::NavigationStarting, this, [this] {
      if (navigated_) return;
      navigated_ = true;
      Mark("navigating");
    });
  });
  // The first load marks "loaded" or "failed". After that, reloading_ survives a failed load, so a
  // later successful load still marks "reloaded".
  loadedListener_ = host_.Web().Loaded.Add([this](bool success, const std::string&, WebErrorStatus) {
    if (loaded_) {
      if (reloading_ && success) Mark("reloaded");
      reloading_ = reloading_ && !success;
      return;
    }
    loaded_ = true;
    Mark(success ? "loaded" : "failed");
  });
}

BenchProbe::~BenchProbe() = default;

// Opening the file for each mark flushes each line before the next one. A failed open writes
// nothing.
void BenchProbe::Mark(std::string_view name) {
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out << name << ' ' << MonotonicNs() << '\n';
}

void BenchProbe::Press() {
  const auto& shortcut = host_.ShortcutController().Current();
  Mark("press");
  HotKeyTable::Press(static_cast<std::uint32_t>(shortcut.Modifiers),
                     static_cast<std::uint32_t>(shortcut.Key));
}

// reloading_ is set before the reload starts, so its Loaded event is recognised.
void BenchProbe::Reload() {
  Mark("reload");
  reloading_ = true;
  host_.Web().Reload();
}

}  // namespace Mossquill
