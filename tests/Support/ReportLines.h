#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Json.h"
#include "ReportEvent.h"
#include "ReportQueue.h"

namespace Mossquill::Testing {

// The report events that this process wrote to its line file (MOSSQUILL_REPORTS, one upload body a line)
// since the mark.
class ReportLines {
 public:
  ReportLines() { Mark(); }

  void Mark() { offset_ = Size(); }

  std::vector<Core::ReportEvent> Events() const {
    std::vector<Core::ReportEvent> events;
    std::ifstream in(Path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line == "\r") continue;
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

}  // namespace Mossquill::Testing
