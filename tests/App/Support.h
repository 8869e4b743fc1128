#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WebView/WebViewHarness.h"
#include "ReportEvent.h"
#include "ReportQueue.h"
#include "ServiceProcess.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestFiles.h"

namespace Mossquill::Testing {

using Tests::ReadText;

// The report events of a line file (one upload body per line), from a mark on.
class ReportLines {
 public:
  explicit ReportLines(std::filesystem::path file) : file_(std::move(file)) { Mark(); }

  void Mark() { start_ = ReadText(file_).size(); }

  std::vector<Core::ReportEvent> Events() const {
    const std::string text = ReadText(file_);
    std::vector<Core::ReportEvent> events;
    std::size_t at = std::min(start_, text.size());
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      const auto queue = Core::ReportQueue::Load(std::string_view(text).substr(at, end - at));
      for (const auto& event : queue.Events()) events.push_back(event);
      at = end + 1;
    }
    return events;
  }

  std::vector<Core::ReportEvent> Named(std::string_view name) const {
    std::vector<Core::ReportEvent> named;
    for (auto& event : Events())
      if (event.Name == name) named.push_back(std::move(event));
    return named;
  }

  // The names of the events, in order, keeping only those in the list.
  std::vector<std::string> Sequence(const std::vector<std::string>& of) const {
    std::vector<std::string> names;
    for (const auto& event : Events())
      if (std::find(of.begin(), of.end(), event.Name) != of.end()) names.push_back(event.Name);
    return names;
  }

  bool WaitFor(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return WaitUntil([&] { return !Named(name).empty(); }, limit);
  }

 private:
  std::filesystem::path file_;
  std::size_t start_ = 0;
};

// The reports this process writes ("MOSSQUILL_REPORTS").
inline ReportLines OwnReports() {
  const char* file = std::getenv("MOSSQUILL_REPORTS");
  return ReportLines(file ? file : "");
}

// The text of a report property, "<missing>" when it is absent.
inline std::string Prop(const Core::ReportEvent& event, std::string_view key) {
  const auto* value = event.Props.Find(key);
  return value ? value->ToString() : std::string("<missing>");
}

inline std::vector<std::string> Keys(const Core::ReportEvent& event) {
  std::vector<std::string> keys;
  for (const auto& entry : event.Props) keys.push_back(entry.first);
  return keys;
}

}  // namespace Mossquill::Testing
