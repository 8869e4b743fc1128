/*
 * A fixture that gives each Reporter test its own folder for the queue file, logs and settings,
 * and a ManualTimers object that records delays instead of waiting. SetUp points Log and Settings
 * at the folder and forgets the install id. TearDown destroys the reporter before it unpoints
 * them. The helpers read back what the reporter left behind: the queued events from reports.json
 * and the log lines.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Platform/Network/NetworkAvailability.h"
#include "ReportQueue.h"
#include "Support.h"

namespace Mossquill::Tests {

// A reporter of the test's own over a private folder: its queue file, log, settings and delays. The
// network counts as present unless a test says otherwise.
class ReporterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings expects its folder to exist already.
    std::filesystem::create_directories(folder_ / "settings");
    Log::UseFolder(folder_ / "logs");
    Settings::UseFolder(folder_ / "settings");
    // Forgets the install id kept in memory, so Install reads this test's settings.
    Config::ForgetInstall();
    NetworkAvailability::Simulate(true);
  }

  void TearDown() override {
    // The reporter is destroyed first, while the log and settings folders it may still write to
    // are in place.
    reporter_.reset();
    NetworkAvailability::Simulate(std::nullopt);
    Settings::UseFolder({});
    Config::ForgetInstall();
    Log::UseFolder({});
  }

  // Drops any earlier reporter before building the new one, so two never work on the same queue
  // file at once.
  Reporter& MakeReporter(std::optional<std::filesystem::path> lineFile = std::nullopt) {
    reporter_.reset();
    reporter_ = std::make_unique<Reporter>(folder_.Path(), timers_, std::move(lineFile));
    return *reporter_;
  }
  void DropReporter() { reporter_.reset(); }

  std::filesystem::path QueueFile() const { return folder_ / "reports.json"; }
  Core::ReportQueue Queued() const {
    // A missing queue file reads as an empty queue.
    if (!std::filesystem::exists(QueueFile())) return {};
    return Core::ReportQueue::Load(ReadText(QueueFile()));
  }
  std::vector<std::string> QueuedNames() const {
    std::vector<std::string> names;
    const Core::ReportQueue queue = Queued();
    for (const auto& event : queue.Events()) names.push_back(event.Name);
    return names;
  }

  std::vector<std::string> Logged() const { return LoggedLines(folder_ / "logs"); }
  bool WasLogged(const std::string& line) const {
    const auto lines = Logged();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool AwaitLogged(const std::string& line) {
    // Keeps pumping until the line shows up; the result is whether it did.
    return PumpUntil([&] { return WasLogged(line); });
  }

  TempFolder folder_;
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  std::unique_ptr<Reporter> reporter_;
};

}  // namespace Mossquill::Tests
