#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcorotask.h>

#include "Platform/WebView/WebViewControl.h"
#include "Platform/WebView/WebViewCore.h"
#include "Platform/WebView/WebViewEnvironment.h"
#include "Platform/WebView/WebViewError.h"

namespace Mossquill::Tests {

// One set of switches for every test: Chromium reads its command line once per process, and the suite may
// run in one process. The resolver rule proves that switches reach Chromium; the user agent that they reach
// the profile.
inline constexpr const char* EngineArguments =
    "--user-agent=\"MossquillTest/1.0 (engine switch)\" --host-resolver-rules=\"MAP mossquill.test "
    "127.0.0.1\"";

// Runs the event loop until done() holds or the limit passes; returns done().
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.hasExpired(limit.count())) return done();
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

namespace Detail {
template <typename T>
QCoro::Task<void> Capture(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error,
                          bool* done) {
  try {
    result->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}
inline QCoro::Task<void> CaptureVoid(QCoro::Task<void> task, std::exception_ptr* error, bool* done) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}
}  // namespace Detail

// Runs a task to its end on this thread's event loop and gives its result or raises its error.
// (QCoro::waitFor does not return when a task raises before it first suspends.)
template <typename T>
T Await(QCoro::Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  auto capture = Detail::Capture(std::move(task), &result, &error, &done);
  WaitUntil([&] { return done; }, std::chrono::minutes(2));
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("the task did not finish");
  return std::move(*result);
}
inline void Await(QCoro::Task<void> task) {
  std::exception_ptr error;
  bool done = false;
  auto capture = Detail::CaptureVoid(std::move(task), &error, &done);
  WaitUntil([&] { return done; }, std::chrono::minutes(2));
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("the task did not finish");
}

// A control with its own user-data folder, started on demand, shown off screen.
class WebViewHarness {
 public:
  WebViewHarness() : control_(std::make_unique<WebViewControl>()) { control_->Widget()->resize(800, 600); }

  std::string Folder() const { return (dir_.path() + QStringLiteral("/WebView2")).toStdString(); }
  WebViewControl& Control() { return *control_; }
  WebViewCore& Core() { return *control_->CoreWebView(); }

  std::shared_ptr<WebViewEnvironment> Environment(const std::string& arguments = EngineArguments) {
    return Await(WebViewEnvironment::CreateAsync("", Folder(), {arguments}));
  }

  WebViewCore& Start() {
    Await(control_->EnsureCoreWebViewAsync(Environment()));
    control_->Widget()->show();
    return Core();
  }

  // Navigates and waits for the navigation to complete; returns its result.
  WebViewNavigationCompletedArgs Load(const std::string& uri) {
    std::optional<WebViewNavigationCompletedArgs> result;
    auto connection = QObject::connect(&Core(), &WebViewCore::NavigationCompleted,
                                       [&](const WebViewNavigationCompletedArgs& args) { result = args; });
    Core().Navigate(uri);
    WaitUntil([&] { return result.has_value(); });
    QObject::disconnect(connection);
    return result.value_or(WebViewNavigationCompletedArgs{false, WebErrorStatus::Unknown, -1});
  }

  std::string Eval(const std::string& script) { return Await(Core().ExecuteScriptAsync(script)); }

  // The error a script call started before ends with; nothing when it answered.
  static std::optional<WebViewError> Failure(QCoro::Task<std::string> call) {
    try {
      Await(std::move(call));
    } catch (const WebViewError& e) {
      return e;
    }
    return std::nullopt;
  }

  // Waits until the script's value (as JSON) equals expected; returns the last value.
  std::string EvalUntil(const std::string& script, const std::string& expected) {
    std::string value;
    WaitUntil([&] { return (value = Eval(script)) == expected; });
    return value;
  }

  void Destroy() { control_.reset(); }
  // A new control on the same user-data folder, as after a restart of the program.
  WebViewCore& Restart() {
    control_ = std::make_unique<WebViewControl>();
    control_->Widget()->resize(800, 600);
    return Start();
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<WebViewControl> control_;
};

}  // namespace Mossquill::Tests
