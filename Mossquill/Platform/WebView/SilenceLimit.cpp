#include "Platform/WebView/SilenceLimit.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>
#include <utility>

namespace Mossquill {

namespace {

// How much of the page has arrived: the length of its document while the parser still adds to it (-1 once
// it has the whole document: what scripts change after that is not the answer arriving), and how many of the
// resources it asked for have come whole. In a world of our own, so the page cannot answer in its place.
const QString Arrived = QStringLiteral(
    "[document.readyState === 'loading' && document.documentElement ? "
    "document.documentElement.outerHTML.length : -1, performance.getEntriesByType('resource').length]");

}  // namespace

SilenceLimit::SilenceLimit(QWebEnginePage* page, std::chrono::milliseconds limit,
                           std::function<void()> silent, QObject* parent)
    : QObject(parent), page_(page), silent_(std::move(silent)) {
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, [this] {
    Stop();
    if (silent_) silent_();
  });
  connect(&look_, &QTimer::timeout, this, &SilenceLimit::LookAtPage);
  connect(page_, &QWebEnginePage::loadProgress, this, &SilenceLimit::OnProgress);
  SetLimit(limit);
}

void SilenceLimit::Start() {
  ++generation_;
  arrived_ = {-1, -1};
  look_.stop();
  limit_.start();
}

void SilenceLimit::Stop() {
  ++generation_;
  look_.stop();
  limit_.stop();
}

void SilenceLimit::SetLimit(std::chrono::milliseconds limit) {
  limit_.setInterval(limit);
  look_.setInterval(std::max(limit / 4, std::chrono::milliseconds(1)));
  if (limit_.isActive()) limit_.start();
}

void SilenceLimit::OnProgress(int progress) {
  if (!limit_.isActive() || progress <= ProgressBeforeAnswer) return;
  Received();
  if (look_.isActive()) return;
  // The answer has begun, so the document looked at is the new one, not the one shown before it. The first
  // look only sets where growth is measured from.
  look_.start();
  LookAtPage();
}

void SilenceLimit::LookAtPage() {
  if (!page_) return;
  QPointer<SilenceLimit> self(this);
  const unsigned generation = generation_;
  page_->runJavaScript(Arrived, QWebEngineScript::ApplicationWorld,
                       [self, generation](const QVariant& value) {
                         const QVariantList arrived = value.toList();
                         if (self && self->generation_ == generation && arrived.size() == 2)
                           self->OnArrived({arrived[0].toLongLong(), arrived[1].toLongLong()});
                       });
}

void SilenceLimit::OnArrived(std::array<std::int64_t, 2> arrived) {
  bool grew = false;
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    if (arrived[i] <= arrived_[i]) continue;
    grew = grew || arrived_[i] >= 0;
    arrived_[i] = arrived[i];
  }
  if (grew) Received();
}

void SilenceLimit::Received() {
  limit_.start();
}

}  // namespace Mossquill
