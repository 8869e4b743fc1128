#pragma once

#include <QFuture>
#include <QObject>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/WebView/WebViewError.h"

class QTimer;

namespace Mossquill {

// The page's script calls that wait for their answers. The engine drops a reply without a word when the
// renderer that runs the script ends or the page moves to another renderer (the callback then waits for the
// page's destruction), so every call fails at its time limit, and the owner fails the open calls at once
// when it sees their renderer go. An answer that comes after its call failed is dropped. UI thread only.
class ScriptCalls : public QObject {
  Q_OBJECT
 public:
  // What a call ends with: the script's value, or why there is none.
  struct Outcome {
    QVariant Value;
    std::optional<WebViewError> Failure;
  };
  // Hands the engine the script with the callback that answers the call.
  using Runner = std::function<void(std::function<void(const QVariant&)> answer)>;

  ScriptCalls(std::chrono::milliseconds limit, QObject* parent);
  // Fails the calls still open (Aborted): nothing answers them once their page is gone.
  ~ScriptCalls() override;

  // Opens a call and runs it; the future finishes with the answer, the failure at the limit (Timeout) or the
  // one FailAll gives. The runner may answer at once.
  QFuture<Outcome> Start(const Runner& run);
  // Fails every open call with WebViewError (Aborted) and the text.
  void FailAll(const std::string& why);

  std::chrono::milliseconds Limit() const { return limit_; }
  void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }

 private:
  struct Call;
  void Finish(std::uint64_t id, Outcome outcome);

  std::chrono::milliseconds limit_;
  std::map<std::uint64_t, std::unique_ptr<Call>> open_;
  std::uint64_t nextId_ = 1;
};

}  // namespace Mossquill
