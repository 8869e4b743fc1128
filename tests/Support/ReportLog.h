#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Json.h"
#include "ReportEvent.h"
#include "ReportQueue.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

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
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::optional<Core::ReportEvent> found;
    PumpUntil(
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

}  // namespace Mossquill::Tests
