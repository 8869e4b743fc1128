#pragma once

#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoroTask>
#include "Platform/Runtime/DispatcherQueue.h"
#include "Platform/Runtime/Faults.h"

namespace Mossquill {

// The coroutine conventions: asynchronous operations are QCoro::Task<T>, started on the UI thread and
// resumed there. Work that nobody awaits goes through Forget, so its failure is recorded rather than lost.
// A coroutine lambda must not capture anything: its captures end with the lambda object, before the
// coroutine resumes; pass state as parameters instead.
class Tasks {
 public:
  // Lets the task run on without an owner; an error it ends with is recorded as an unexpected error of a
  // task.
  template <typename T>
  static void Forget(QCoro::Task<T>&& task) {
    Watch(std::move(task));
  }

  // co_await Tasks::ResumeOnUi() continues on the UI thread (at once when already there). When the UI queue
  // refuses the work because the program is quitting, the coroutine is never resumed.
  static auto ResumeOnUi() { return UiHop{}; }

  // Runs the function on a worker thread of the pool (the shared one unless given) and resumes the awaiting
  // coroutine on the UI thread with its result or its error.
  template <typename F>
  static auto RunOnWorker(F work, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    WorkerHop<R, F> hop{std::move(work), pool ? pool : QThreadPool::globalInstance(), {}, {}};
    if constexpr (std::is_void_v<R>) {
      co_await hop;
    } else {
      co_return co_await hop;
    }
  }

 private:
  template <typename T>
  static QCoro::Task<void> Watch(QCoro::Task<T> task) {
    try {
      co_await std::move(task);
    } catch (...) {
      Faults::UnobservedTaskError(std::current_exception());
    }
  }

  struct UiHop {
    bool await_ready() const noexcept {
      auto* queue = DispatcherQueue::Ui();
      return queue && queue->HasThreadAccess();
    }
    void await_suspend(std::coroutine_handle<> handle) const {
      if (auto* queue = DispatcherQueue::Ui()) queue->TryEnqueue([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };

  template <typename R, typename F>
  struct WorkerHop {
    F Work;
    QThreadPool* Pool;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> Result{};
    std::exception_ptr Error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      Pool->start([this, handle] {
        try {
          if constexpr (std::is_void_v<R>) {
            Work();
          } else {
            Result.emplace(Work());
          }
        } catch (...) {
          Error = std::current_exception();
        }
        if (auto* queue = DispatcherQueue::Ui()) queue->TryEnqueue([handle] { handle.resume(); });
      });
    }
    R await_resume() {
      if (Error) std::rethrow_exception(Error);
      if constexpr (!std::is_void_v<R>) return std::move(*Result);
    }
  };
};

}  // namespace Mossquill
