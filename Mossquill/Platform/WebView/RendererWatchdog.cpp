#include "Platform/WebView/RendererWatchdog.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

namespace Mossquill {

RendererWatchdog::RendererWatchdog(QWebEnginePage* page, std::function<void()> unresponsive, QObject* parent)
    : QObject(parent), page_(page), report_(std::move(unresponsive)) {
  timer_.setInterval(std::chrono::milliseconds(5000));
  connect(&timer_, &QTimer::timeout, this, &RendererWatchdog::Tick);
  // A hidden page takes no input, so a hang there keeps nobody waiting: the renderer is asked only while
  // the page is shown, and a hidden program does not wake it (nor itself) every interval.
  connect(page_, &QWebEnginePage::visibleChanged, this, [this](bool visible) { Follow(visible); });
  Follow(page_->isVisible());
}

void RendererWatchdog::SetTimes(std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
  limit_ = limit;
  timer_.setInterval(interval);
  Follow(page_ && page_->isVisible());
}

void RendererWatchdog::Follow(bool visible) {
  // A question still open keeps its time: a renderer that hung while hidden is reported once shown.
  if (visible) {
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

void RendererWatchdog::Reset() {
  ++generation_;
  asked_.reset();
  unresponsive_ = false;
}

void RendererWatchdog::Tick() {
  if (!page_ || page_->renderProcessPid() <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (asked_) {
    if (!unresponsive_ && now - *asked_ >= limit_) {
      unresponsive_ = true;
      if (report_) report_();
    }
    return;
  }
  asked_ = now;
  const unsigned generation = generation_;
  QPointer<RendererWatchdog> self(this);
  page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                       [self, generation](const QVariant&) {
                         if (!self || self->generation_ != generation) return;
                         self->asked_.reset();
                         self->unresponsive_ = false;
                       });
}

}  // namespace Mossquill
