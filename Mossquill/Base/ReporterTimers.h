#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Mossquill {

class ReporterWorker;

// The report sender's delays: the wait before a send and the limit of one upload request. The program's
// timers run on the sender's worker thread; tests put a clock of their own in their place and end the
// delays themselves.
class ReporterTimers {
 public:
  enum class Kind { Send, RequestLimit };
  using Id = std::uint64_t;

  virtual ~ReporterTimers() = default;

  // Calls `due` once when the delay has passed, on any thread.
  virtual Id Start(Kind kind, std::chrono::milliseconds delay, std::function<void()> due) = 0;
  // The timer will not call its `due`; nothing happens when it already did.
  virtual void Cancel(Id id) = 0;

  // Real timers on the worker's thread.
  static std::shared_ptr<ReporterTimers> OnWorker(std::shared_ptr<ReporterWorker> worker);
};

}  // namespace Mossquill
