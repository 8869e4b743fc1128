#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <QCoroTask>
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// How a task ended, once it did.
template <typename T>
struct Outcome {
  bool Done = false;
  std::optional<T> Value;
  std::exception_ptr Error;
};

struct Nothing {};

template <typename T>
QCoro::Task<void> Keep(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    outcome->Value.emplace(co_await std::move(task));
  } catch (...) {
    outcome->Error = std::current_exception();
  }
  outcome->Done = true;
}

inline QCoro::Task<void> Keep(QCoro::Task<void> task, std::shared_ptr<Outcome<Nothing>> outcome) {
  try {
    co_await std::move(task);
    outcome->Value.emplace();
  } catch (...) {
    outcome->Error = std::current_exception();
  }
  outcome->Done = true;
}

// Starts the task, which runs while the test pumps the event loop.
template <typename T>
struct Running {
  using Value = std::conditional_t<std::is_void_v<T>, Nothing, T>;

  explicit Running(QCoro::Task<T>&& task)
      : outcome(std::make_shared<Outcome<Value>>()), keeper(Keep(std::move(task), outcome)) {}

  bool Done() const { return outcome->Done; }
  // Waits for the end; the value, or the error raised again.
  Value Get() {
    EXPECT_TRUE(PumpUntil([&] { return outcome->Done; }, std::chrono::seconds(30)))
        << "the operation did not end";
    if (outcome->Error) std::rethrow_exception(outcome->Error);
    if (!outcome->Value) throw std::runtime_error("the operation did not end");
    return *outcome->Value;
  }
  // The error's message, or "no error".
  template <typename E>
  std::string ErrorOf() {
    try {
      Get();
    } catch (const E& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("another error: ") + error.what();
    }
    return "no error";
  }

  std::shared_ptr<Outcome<Value>> outcome;
  QCoro::Task<void> keeper;
};

template <typename T>
Running<T> Start(QCoro::Task<T>&& task) {
  return Running<T>(std::move(task));
}

}  // namespace Mossquill::Tests
