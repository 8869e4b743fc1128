#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Runtime/Faults.h"

#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// The suite's program run with this one argument ends with work still queued as its application goes.
inline constexpr char EndWithQueuedWorkArgument[] = "--end-with-queued-work";
int EndWithQueuedWork(int argc, char** argv);

// Everything the fault seam receives while it lives; the log-line recorder comes back afterwards.
class FaultLog {
 public:
  FaultLog() {
    Faults::SetRecorder([this](const Fault& fault) {
      std::lock_guard lock(lock_);
      faults_.push_back(fault);
    });
    Faults::SetSaver([this] {
      std::lock_guard lock(lock_);
      ++saves_;
    });
  }
  ~FaultLog() {
    Faults::SetRecorder(nullptr);
    Faults::SetSaver(nullptr);
  }
  FaultLog(const FaultLog&) = delete;
  FaultLog& operator=(const FaultLog&) = delete;

  std::vector<Fault> Recorded() const {
    std::lock_guard lock(lock_);
    return faults_;
  }
  int Saves() const {
    std::lock_guard lock(lock_);
    return saves_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Fault> faults_;
  int saves_ = 0;
};

}  // namespace Mossquill::Tests
