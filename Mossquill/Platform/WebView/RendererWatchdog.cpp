#include "Platform/WebView/RendererWatchdog.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

namespace Mossquill {

RendererWatchdog::RendererWatchdog(QWebEnginePage* page, std::function<void()> unresponsive, QObject* parent)
    : QObject(parent), page_(page), report_(std::move(unresponsive)) {
  timer_.setInterval(std::chrono::milliseconds(5000));
  connect(&timer_, &QTimer::timeout, this, &RendererWatchdog::Tick);
  timer_.start();
}

void RendererWatchdog::SetTimes(std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
  limit_ = limit;
  timer_.start(interval);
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
