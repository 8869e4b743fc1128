#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Json.h"
#include "Platform/WebView/WebViewHarness.h"
#include "ReportEvent.h"
#include "ReportQueue.h"
#include "ServiceProcess.h"
#include "Support/ReportLog.h"
#include "Support/ServiceEnvironment.h"
#include "Support/StandInOpener.h"

namespace Mossquill::Tests {

// Web tests wait in a nested event loop (WaitUntil), as the engine harness does, and give the engine 30 s.
class WebReportLog : public Tests::ReportLog {
 public:
  WebReportLog() : Tests::ReportLog(std::nullopt, WaitUntil, std::chrono::seconds(30)) {}
};

// Today's log file of the program, as text.
inline std::string LogText() {
  std::ifstream in(Config::Folder() / "logs" / Log::FileName(std::chrono::system_clock::now()),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often the log holds the text.
inline std::size_t CountInLog(const std::string& text) {
  const std::string log = LogText();
  std::size_t count = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

inline std::string Text(const Core::ReportValue* value) {
  return value ? value->ToString() : "<missing>";
}

// A value handed over from another thread.
template <typename T>
class Box {
 public:
  void Set(T value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }
  std::optional<T> Get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  bool Has() const { return Get().has_value(); }

 private:
  mutable std::mutex lock_;
  std::optional<T> value_;
};

// A thread with its own event loop, for calls that must come from another thread than the UI's.
class WorkerThread {
 public:
  WorkerThread() { thread_.start(); }
  ~WorkerThread() {
    thread_.quit();
    thread_.wait();
  }
  // Runs the work on the thread, soon.
  void Post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
  }
  QThread& Thread() { return thread_; }

 private:
  struct Context : QObject {
    explicit Context(QThread& thread) { moveToThread(&thread); }
  };
  QThread thread_;
  Context context_{thread_};
};

}  // namespace Mossquill::Tests
