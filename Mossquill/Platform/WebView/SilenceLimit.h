#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

class QWebEnginePage;

namespace Mossquill {

// Tells when a top-level navigation has received nothing new for its limit: a slow answer that keeps coming
// runs on, one that never comes or stalls part-way is silent. Runs on the UI thread; a look at the page that
// the renderer leaves unanswered counts as nothing new.
//
// Qt tells nothing of bytes as they arrive, so two signs stand for them. The engine's progress: Chromium
// shows 10 % for a load whose answer has not come (after Qt's own 0), and more once a document of the answer
// commits, parses and paints, or as its bytes come. Small pieces of a body, or a body past the length the
// engine guessed, hardly move it, and the resources the document asks for not at all; so once the answer has
// begun the page is also looked at every quarter of the limit, and has received more when its document under
// parse has grown, or more of its resources have come whole, than ever before. What neither shows: one
// resource (a script the document waits for, say) still arriving a limit's time after the last sign; that
// load ends as silent. The engine's earlier signs (the address, its first progress values) are not answers.
class SilenceLimit : public QObject {
  Q_OBJECT
 public:
  SilenceLimit(QWebEnginePage* page, std::chrono::milliseconds limit, std::function<void()> silent,
               QObject* parent);

  // A navigation began, or replaced the one before: nothing of its answer has come yet.
  void Start();
  void Stop();
  // The limit from now on; a navigation under way has it afresh from here.
  void SetLimit(std::chrono::milliseconds limit);

 private:
  static constexpr int ProgressBeforeAnswer = 10;

  void OnProgress(int progress);
  void LookAtPage();
  void OnArrived(std::array<std::int64_t, 2> arrived);
  void Received();

  QPointer<QWebEnginePage> page_;
  std::function<void()> silent_;
  QTimer limit_;
  QTimer look_;
  // The most seen of each measure of the page, -1 before a look.
  std::array<std::int64_t, 2> arrived_{-1, -1};
  unsigned generation_ = 0;  // of the navigation; looks answered for an earlier one are dropped
};

}  // namespace Mossquill
