#include "App/BenchProbe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Platform/AppWindow.h"
#include "Platform/HotKeyTable.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Shell/ShortcutController.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

int wakePipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(wakePipe[1], &byte, 1);
}

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

std::unique_ptr<BenchProbe> BenchProbe::FromEnvironment(AppHost& host) {
  const char* file = std::getenv(Variable);
  if (!file || !*file) return nullptr;
  return std::make_unique<BenchProbe>(host, file);
}

BenchProbe::BenchProbe(AppHost& host, std::string file) : host_(host), file_(std::move(file)) {
  connect(&host_.Window().Window(), &AppWindow::FirstFramePainted, this, [this] {
    if (!awaitingFrame_ || host_.Window().IsOffscreen()) return;
    awaitingFrame_ = false;
    Mark("frame");
  });
  connect(&AppModel::Shared(), &AppModel::PropertyChanged, this, [this](const QString& name) {
    if (name == QLatin1String("WindowVisible") && AppModel::Shared().WindowVisible()) awaitingFrame_ = true;
  });
  connect(&host_.Window().WebView(), &WebViewControl::CoreWebViewInitialized, this, [this] {
    connect(host_.Window().WebView().CoreWebView(), &WebViewCore::NavigationStarting, this, [this] {
      if (navigated_) return;
      navigated_ = true;
      Mark("navigating");
    });
  });
  connect(&host_.Web(), &WebController::Loaded, this, [this](bool success) {
    if (loaded_) return;
    loaded_ = true;
    Mark(success ? "loaded" : "failed");
  });
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
  }
  if (wakePipe[0] >= 0) {
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      char bytes[16];
      while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
      }
      Press();
    });
  }
}

BenchProbe::~BenchProbe() = default;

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

}  // namespace Mossquill
