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

// An "xdg-open" of the test's own, first on the search path while it lives: it notes the address it is
// given, then runs the body.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& body) : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    QFile script(folder_.filePath("xdg-open"));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Seen() + "'\n" + body + "\n").c_str());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("PATH", (folder_.path().toStdString() + ":" + path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", path_.c_str(), 1); }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  // The addresses it was given, one a line.
  std::string Given() const {
    std::ifstream in(Seen(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string Seen() const { return folder_.filePath("seen").toStdString(); }

  QTemporaryDir folder_;
  std::string path_;
};

// What xdg-open says and does where nothing can open the address.
inline const std::string NoMethodAvailable =
    "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3";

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
