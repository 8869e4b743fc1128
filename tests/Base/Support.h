#pragma once

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <coroutine>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Base/ReporterTimers.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// The report sender's delays, held until the test ends them.
class ManualTimers : public ReporterTimers {
 public:
  Id Start(Kind kind, std::chrono::milliseconds delay, std::function<void()> due) override {
    std::lock_guard lock(lock_);
    timers_.push_back({next_, kind, delay, std::move(due), false});
    return next_++;
  }

  void Cancel(Id id) override {
    std::lock_guard lock(lock_);
    for (auto& timer : timers_)
      if (timer.Number == id) timer.Over = true;
  }

  // Every delay of the kind ever started, in order.
  std::vector<std::chrono::milliseconds> Started(Kind kind) const {
    std::lock_guard lock(lock_);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& timer : timers_)
      if (timer.Purpose == kind) delays.push_back(timer.Delay);
    return delays;
  }
  std::vector<std::chrono::milliseconds> Sends() const { return Started(Kind::Send); }

  std::size_t Pending(Kind kind) const {
    std::lock_guard lock(lock_);
    std::size_t count = 0;
    for (const auto& timer : timers_) count += timer.Purpose == kind && !timer.Over;
    return count;
  }

  // Ends the oldest pending delay of the kind; false when there is none.
  bool Fire(Kind kind = Kind::Send) {
    std::function<void()> due;
    {
      std::lock_guard lock(lock_);
      for (auto& timer : timers_) {
        if (timer.Purpose != kind || timer.Over) continue;
        timer.Over = true;
        due = timer.Due;
        break;
      }
    }
    if (!due) return false;
    due();
    return true;
  }

 private:
  struct Timer {
    ReporterTimers::Id Number;
    ReporterTimers::Kind Purpose;
    std::chrono::milliseconds Delay;
    std::function<void()> Due;
    bool Over;
  };

  mutable std::mutex lock_;
  std::vector<Timer> timers_;
  Id next_ = 1;
};

// A cookie source whose answers wait until the test opens it; once open, it answers at once.
class HeldCookie {
 public:
  explicit HeldCookie(std::optional<std::string> value) : state_(std::make_shared<State>()) {
    state_->Value = std::move(value);
  }

  std::function<QCoro::Task<std::optional<std::string>>()> Source() const {
    return [state = state_] { return Answer(state); };
  }
  int Calls() const {
    std::lock_guard lock(state_->Lock);
    return state_->Calls;
  }
  // Answers the waiting calls on this thread and every later call at once.
  void Open() {
    std::vector<std::coroutine_handle<>> waiting;
    {
      std::lock_guard lock(state_->Lock);
      state_->Open = true;
      waiting.swap(state_->Waiting);
    }
    for (auto handle : waiting) handle.resume();
  }

 private:
  struct State {
    std::mutex Lock;
    std::optional<std::string> Value;
    int Calls = 0;
    bool Open = false;
    std::vector<std::coroutine_handle<>> Waiting;
  };

  // Holds no shared pointer: g++ 12 may destroy an awaited temporary twice.
  struct Gate {
    State* Shared;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) const {
      std::lock_guard lock(Shared->Lock);
      if (Shared->Open) return false;
      Shared->Waiting.push_back(handle);
      return true;
    }
    void await_resume() const noexcept {}
  };

  static QCoro::Task<std::optional<std::string>> Answer(std::shared_ptr<State> state) {
    {
      std::lock_guard lock(state->Lock);
      ++state->Calls;
    }
    co_await Gate{state.get()};
    co_return state->Value;
  }

  std::shared_ptr<State> state_;
};

// The lines of the day's log files in a folder, each as "level text" without the time stamp.
inline std::vector<std::string> LoggedLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string text = ReadText(file);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // "yyyy-MM-dd HH:mm:ss.fff +hh:mm level text"
      std::size_t cut = 0;
      for (int blanks = 0; blanks < 3 && cut != std::string::npos; ++blanks) {
        cut = line.find(' ', cut);
        if (cut != std::string::npos) ++cut;
      }
      lines.push_back(cut == std::string::npos ? line : line.substr(cut));
      start = end + 2;
    }
  }
  return lines;
}

}  // namespace Mossquill::Tests
