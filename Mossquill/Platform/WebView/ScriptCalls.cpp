#include "Platform/WebView/ScriptCalls.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace Mossquill {

struct ScriptCalls::Call {
  QPromise<Outcome> Promise;
  QTimer* Timer = nullptr;
};

ScriptCalls::ScriptCalls(std::chrono::milliseconds limit, QObject* parent) : QObject(parent), limit_(limit) {}

ScriptCalls::~ScriptCalls() {
  FailAll("the web view closed before the script answered");
}

QFuture<ScriptCalls::Outcome> ScriptCalls::Start(const Runner& run) {
  const std::uint64_t id = nextId_++;
  auto call = std::make_unique<Call>();
  call->Promise.start();
  QFuture<Outcome> future = call->Promise.future();
  call->Timer = new QTimer(this);
  call->Timer->setSingleShot(true);
  connect(call->Timer, &QTimer::timeout, this, [this, id, limit = limit_] {
    Finish(id, {{},
                WebViewError("the script did not answer within " + std::to_string(limit.count()) + " ms",
                             ResultCode::Timeout)});
  });
  call->Timer->start(limit_);
  open_.emplace(id, std::move(call));
  // The engine keeps the callback until it answers or the page goes, which may be after this object.
  QPointer<ScriptCalls> self(this);
  run([self, id](const QVariant& value) {
    if (self) self->Finish(id, {value, std::nullopt});
  });
  return future;
}

void ScriptCalls::FailAll(const std::string& why) {
  while (!open_.empty()) Finish(open_.begin()->first, {{}, WebViewError(why, ResultCode::Aborted)});
}

void ScriptCalls::Finish(std::uint64_t id, Outcome outcome) {
  const auto found = open_.find(id);
  if (found == open_.end()) return;  // failed already; the late answer has no one to go to
  std::unique_ptr<Call> call = std::move(found->second);
  open_.erase(found);
  // Not deleted at once: this may run inside the timer's own signal.
  call->Timer->stop();
  call->Timer->deleteLater();
  call->Promise.addResult(std::move(outcome));
  call->Promise.finish();
}

}  // namespace Mossquill
