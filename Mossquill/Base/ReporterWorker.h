#pragma once

#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoroTask>

class QObject;
class QThread;

namespace Mossquill {

// The report sender's worker thread: its delayed sends and uploads run here, away from the UI thread. The
// thread starts with the first work posted once an application object exists, and ends with Stop (or when
// the application is about to quit). Work posted after that is refused.
class ReporterWorker : public std::enable_shared_from_this<ReporterWorker> {
 public:
  static std::shared_ptr<ReporterWorker> Make();
  ~ReporterWorker();
  ReporterWorker(const ReporterWorker&) = delete;
  ReporterWorker& operator=(const ReporterWorker&) = delete;

  // Whether posted work would run: not stopped, and an application object exists.
  bool CanRun() const;
  // Runs the work later on the worker thread; false when it never will.
  bool Post(std::function<void()> work);
  bool IsCurrent() const;

  // Runs on the worker thread as the last work when the worker stops.
  void OnStop(std::function<void()> last);
  // Runs the last work, ends the thread and waits for it. Not from the worker thread itself.
  void Stop();
  // Returns once the worker has run the work posted before the call (at once when it is not running).
  void WaitIdle();

  // The object that lives on the worker thread, for timers and network objects.
  QObject* Context() const { return context_; }

  // co_await worker->CallOnUi(start): calls `start` on the UI thread, waits there for its task and goes on
  // with the result on the worker thread. A task is awaited on the thread that ends it, which for the
  // program's asynchronous sources is the UI thread. When the UI queue refuses the work the result is
  // empty (T's default); when the worker stops first, the awaiting coroutine is never resumed.
  template <typename T>
  auto CallOnUi(std::function<QCoro::Task<T>()> start) {
    return Awaiter<T>{weak_from_this(), std::move(start), std::make_shared<Outcome<T>>()};
  }

 private:
  ReporterWorker();
  static bool PostToUi(std::function<void()> work);

  template <typename T>
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, T> Value{};
    std::exception_ptr Error;
  };

  template <typename T>
  static QCoro::Task<void> Relay(std::function<QCoro::Task<T>()> start, std::shared_ptr<Outcome<T>> outcome,
                                 std::weak_ptr<ReporterWorker> worker, std::coroutine_handle<> awaiting) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await start();
      } else {
        outcome->Value = co_await start();
      }
    } catch (...) {
      outcome->Error = std::current_exception();
    }
    if (auto alive = worker.lock()) alive->Post([awaiting] { awaiting.resume(); });
  }

  template <typename T>
  struct Awaiter {
    std::weak_ptr<ReporterWorker> Worker;
    std::function<QCoro::Task<T>()> Start;
    std::shared_ptr<Outcome<T>> Result;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      // Relay owns itself: it ends when the task does.
      return PostToUi([start = std::move(Start), result = Result, worker = Worker, awaiting]() mutable {
        auto relay = Relay<T>(std::move(start), result, worker, awaiting);
        (void)relay;
      });
    }
    T await_resume() {
      if (Result->Error) std::rethrow_exception(Result->Error);
      if constexpr (!std::is_void_v<T>) return std::move(Result->Value);
    }
  };

  mutable std::mutex lock_;
  QThread* thread_;
  QObject* context_;
  bool started_ = false;
  bool stopped_ = false;
  std::function<void()> last_;
  QMetaObject::Connection quit_;
};

}  // namespace Mossquill
