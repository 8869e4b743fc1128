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
#include "Support/ReportLog.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

using Tests::ReadText;

// The report events of a line file, from a mark on; App tests wait in a nested event loop (WaitUntil), as
// the engine harness does, and give the program 30 s.
class ReportLines : public Tests::ReportLog {
 public:
  explicit ReportLines(std::filesystem::path file)
      : Tests::ReportLog(std::move(file), WaitUntil, std::chrono::seconds(30)) {}
};

// The reports this process writes ("MOSSQUILL_REPORTS").
inline ReportLines OwnReports() {
  return ReportLines(Tests::ReportLog::OwnFile());
}

// The certificate (PEM) of the local service's wss endpoint for this run; the suite's main sets it.
inline std::filesystem::path& ServiceCertificate() {
  static std::filesystem::path file;
  return file;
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

}  // namespace Mossquill::Tests
