#include "App/BenchProbe.h"

#include <signal.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "App/AppHost.h"
#include "Base/AppModel.h"
#include "Platform/HotKeyTable.h"
#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Shell/ShortcutController.h"
#include "Web/PanelWindow.h"
#include "Web/WebController.h"

namespace Mossquill {

namespace {

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

BenchProbe::BenchProbe(AppHost& host, std::string file)
    : host_(host), file_(std::move(file)), pressRequests_({SIGUSR1}, [this] { Press(); }) {
  qApp->installEventFilter(this);
  modelListener_ = AppModel::Shared().PropertyChanged.Add([this](const QString& name) {
    if (name == QLatin1String("WindowVisible") && AppModel::Shared().WindowVisible()) awaitingFrame_ = true;
  });
  connect(&host_.Window().WebView(), &WebViewControl::CoreWebViewInitialized, this, [this] {
    connect(host_.Window().WebView().CoreWebView(), &WebViewCore::NavigationStarting, this, [this] {
      if (navigated_) return;
      navigated_ = true;
      Mark("navigating");
    });
  });
  loadedListener_ = host_.Web().Loaded.Add([this](bool success, const std::string&, WebErrorStatus) {
    if (loaded_) return;
    loaded_ = true;
    Mark(success ? "loaded" : "failed");
  });
}

BenchProbe::~BenchProbe() {
  qApp->removeEventFilter(this);
  AppModel::Shared().PropertyChanged.Remove(modelListener_);
  host_.Web().Loaded.Remove(loadedListener_);
}

bool BenchProbe::eventFilter(QObject* watched, QEvent* event) {
  if (awaitingFrame_ && event->type() == QEvent::Paint) {
    auto* widget = qobject_cast<QWidget*>(watched);
    PanelWindow& panel = host_.Window();
    if (widget && widget->window() == &panel && !panel.IsOffscreen()) {
      awaitingFrame_ = false;
      Mark("frame");
    }
  }
  return QObject::eventFilter(watched, event);
}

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
