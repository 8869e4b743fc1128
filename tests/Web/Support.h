#pragma once

#include <gtest/gtest.h>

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
#include "Support/ServiceEnvironment.h"

namespace Mossquill::Testing {

// The report events written to the MOSSQUILL_REPORTS file since the mark.
class ReportLog {
 public:
  ReportLog() { Mark(); }

  void Mark() { offset_ = Size(); }

  std::vector<Core::ReportEvent> Events() const {
    std::vector<Core::ReportEvent> events;
    std::ifstream in(Path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line == "\r") continue;
      // Each line is an upload body holding the one event.
      const auto document = Core::JsonDocument::Parse(line);
      const auto* list = document.Root().IsObject() ? document.Root().Find("events") : nullptr;
      if (!list || !list->IsArray()) throw std::runtime_error("not a report line: " + line);
      for (const auto& item : list->Items()) events.push_back(Core::ReportQueue::ReadEvent(item));
    }
    return events;
  }

  std::vector<Core::ReportEvent> Named(const std::string& name) const {
    std::vector<Core::ReportEvent> found;
    for (auto& event : Events())
      if (event.Name == name) found.push_back(std::move(event));
    return found;
  }

  // Waits (running the event loop) until an event of that name was written; gives the first one.
  std::optional<Core::ReportEvent> WaitFor(const std::string& name,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::optional<Core::ReportEvent> found;
    WaitUntil(
        [&] {
          const auto events = Named(name);
          if (!events.empty()) found = events.front();
          return found.has_value();
        },
        limit);
    return found;
  }

  static std::string Path() {
    const char* path = std::getenv("MOSSQUILL_REPORTS");
    return path ? path : "";
  }

 private:
  static std::size_t Size() {
    std::ifstream in(Path(), std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
  }
  std::size_t offset_ = 0;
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

}  // namespace Mossquill::Testing
