#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Json.h"
#include "ReportEvent.h"
#include "ReportQueue.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// The report events written to a report line file (one upload body a line) since the mark. Without a file
// it reads this process's own, named by MOSSQUILL_REPORTS at each read: a fixture may set the variable
// after making the log.
class ReportLog {
 public:
  // Runs the event loop until the condition holds or the limit passes. Suites that drive the web engine
  // pass their own, which spins a nested loop.
  using Waiter = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;

  explicit ReportLog(std::optional<std::filesystem::path> file = std::nullopt, Waiter wait = PumpUntil,
                     std::chrono::milliseconds limit = std::chrono::seconds(20))
      : file_(std::move(file)), wait_(std::move(wait)), limit_(limit) {
    Mark();
  }

  void Mark() { start_ = ReadText(File()).size(); }

  std::vector<Core::ReportEvent> Events() const {
    const std::string text = ReadText(File());
    std::vector<Core::ReportEvent> events;
    std::size_t at = std::min(start_, text.size());
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      std::string_view line = std::string_view(text).substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      // Parsed strictly: a line the sender garbled must fail the test, not vanish.
      const auto document = Core::JsonDocument::Parse(line);
      const auto* list = document.Root().IsObject() ? document.Root().Find("events") : nullptr;
      if (!list || !list->IsArray()) throw std::runtime_error("not a report line: " + std::string(line));
      for (const auto& item : list->Items()) events.push_back(Core::ReportQueue::ReadEvent(item));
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

  // Waits until an event of that name was written; gives the first one.
  std::optional<Core::ReportEvent> WaitFor(
      std::string_view name, std::optional<std::chrono::milliseconds> limit = std::nullopt) const {
    std::optional<Core::ReportEvent> found;
    wait_(
        [&] {
          auto events = Named(name);
          if (!events.empty()) found = std::move(events.front());
          return found.has_value();
        },
        limit.value_or(limit_));
    return found;
  }

  std::filesystem::path File() const { return file_ ? *file_ : OwnFile(); }

  static std::filesystem::path OwnFile() {
    const char* file = std::getenv("MOSSQUILL_REPORTS");
    return file ? std::filesystem::path(file) : std::filesystem::path();
  }

 private:
  std::optional<std::filesystem::path> file_;
  Waiter wait_;
  std::chrono::milliseconds limit_;
  std::size_t start_ = 0;
};

}  // namespace Mossquill::Tests
