#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "ReportEvent.h"
#include "ReportQueue.h"

#include "Support/ReportLog.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// The report events recorded since this object was made.
using Reports = ReportLog;

// The text of a report property, "" when it is missing.
inline std::string Prop(const Core::ReportEvent& event, std::string_view key) {
  const auto* value = event.Props.Find(key);
  return value ? value->ToString() : std::string("<missing>");
}

// The log's lines in a folder as "level text", without their time stamps.
inline std::vector<std::string> LogLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    auto text = ReadText(entry.path());
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      auto line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Date, time and offset come first.
      std::size_t skip = 0;
      for (int i = 0; i < 3 && skip != std::string::npos; ++i)
        skip = line.find(' ', skip == 0 ? 0 : skip + 1);
      if (skip != std::string::npos) lines.push_back(line.substr(skip + 1));
      at = end + 1;
    }
  }
  return lines;
}

}  // namespace Mossquill::Tests
