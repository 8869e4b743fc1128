#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace Mossquill {

// Tells when the page's renderer stops answering: Qt reports a renderer that ended but not one that hangs.
// While the page is shown it asks the renderer a trivial question (in a world of its own) at every interval;
// a question left unanswered for the limit makes the renderer unresponsive, reported once per hang.
class RendererWatchdog : public QObject {
  Q_OBJECT
 public:
  RendererWatchdog(QWebEnginePage* page, std::function<void()> unresponsive, QObject* parent);

  void SetTimes(std::chrono::milliseconds interval, std::chrono::milliseconds limit);
  bool IsUnresponsive() const { return unresponsive_; }
  // The renderer was replaced: questions to the old one no longer count.
  void Reset();

 private:
  void Tick();
  void Follow(bool visible);

  QPointer<QWebEnginePage> page_;
  std::function<void()> report_;
  QTimer timer_;
  std::chrono::milliseconds limit_{15000};
  std::optional<std::chrono::steady_clock::time_point> asked_;
  unsigned generation_ = 0;
  bool unresponsive_ = false;
};

}  // namespace Mossquill
