#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Json.h"
#include "Notifications/Api.h"
#include "Notifications/LiveConnection.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "ServiceProcess.h"
#include "Support/Printers.h"
#include "Support/ReportLog.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

inline constexpr std::string_view DeviceId = "dev-1";
inline constexpr std::string_view TicketPath = "/api/me/windows-device/dev-1/live";
inline constexpr std::string_view MissedPath = "/api/me/windows-device/dev-1/missed";

// The text of a mail notice as the service sends it.
inline std::string MailNotice(const std::string& id) {
  return R"({"kind":"mail","id":")" + id +
         R"(","at":"2026-12-12T10:00:00Z","businessId":"b1","threadId":"t1","title":"Ada","subject":"Hello",)"
         R"("preview":"Hi there","url":"https://app.mossquill.example/inbox/t1"})";
}

// A live connection to the local service's real-time endpoint, whose every wait runs on the UI queue's manual
// clock: the test moves time, the sockets are real.
class LiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Config::UseBase(Service().BaseUrl());
    Service().Clear();
    Live("reset");
    // The endpoint's own keep-alives would arrive at real times; tests send them when they mean to.
    Live("settings", R"({"kaIntervalMs":0})");
    queue_->UseManualTime(true);
    Settings::Set(LiveConnection::LastHeardKey, std::nullopt);
    reports_.Mark();
    logStart_ = LogText().size();
  }
  void TearDown() override {
    connection_.reset();
    Settle();
    queue_->UseManualTime(false);
  }

  static ServiceProcess& Service() { return Tests::Service(); }

  LiveConnection& Make() {
    connection_ = std::make_unique<LiveConnection>(std::string(DeviceId), client_);
    listening_.clear();
    listening_.push_back(
        connection_->StateChanged.Add([this](LiveState state) { states_.push_back(state); }));
    listening_.push_back(
        connection_->NoticeArrived.Add([this](const Core::Notice& notice) { notices_.push_back(notice); }));
    listening_.push_back(
        connection_->Missed.Add([this](const std::vector<Core::Notice>& list) { missed_.push_back(list); }));
    listening_.push_back(connection_->Gone.Add([this](bool signedOut) { gone_.push_back(signedOut); }));
    return *connection_;
  }
  LiveConnection& Start() {
    auto& connection = Make();
    connection.SetRunning(true);
    connection.Connect();
    return connection;
  }

  std::size_t Count(LiveState state) const {
    return std::size_t(std::count(states_.begin(), states_.end(), state));
  }
  // Waits until the connection went live for the nth time.
  bool WaitUntilLive(std::size_t nth = 1) {
    return PumpUntil([&] { return Count(LiveState::Live) >= nth; });
  }
  std::size_t Tickets() { return Service().Requests(TicketPath).size(); }
  bool WaitForTickets(std::size_t count) {
    return PumpUntil([&] { return Tickets() >= count; });
  }

  // Moves the manual clock and lets what it woke run.
  void Advance(std::chrono::milliseconds by) {
    queue_->AdvanceTime(by);
    Settle();
  }
  // Runs the event loop a moment, for checks that nothing more happens.
  static void Settle() {
    PumpUntil([] { return false; }, std::chrono::milliseconds(60));
  }

  // A control request of the live endpoint; gives the answer's body.
  static std::string Live(std::string_view action, std::string_view body = "{}") {
    const auto answer = Service().Send("POST", "/_test/live/" + std::string(action), body,
                                       {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.Status, 200) << answer.ToString();
    return answer.Body;
  }
  static std::string Push(const std::string& notice) {
    return Live("push", R"({"device":"dev-1","notice":)" + Core::JsonWriter::Quote(notice) + "}");
  }
  static Core::JsonDocument Connections() {
    return Core::JsonDocument::Parse(Service().Send("GET", "/_test/live/connections").Body);
  }
  static const Core::JsonValue& Connection(const Core::JsonDocument& all, std::size_t index) {
    return all.Root().Find("connections")->Items().at(index);
  }
  // How many sessions the endpoint has seen, and how many messages the one at the index has received.
  static std::size_t Sessions() { return Connections().Root().Find("connections")->Items().size(); }
  static std::size_t ReceivedBy(std::size_t index) {
    const auto all = Connections();
    const auto& list = all.Root().Find("connections")->Items();
    return index < list.size() ? list[index].Find("received")->Items().size() : 0;
  }
  static bool IsOpen(std::size_t index) {
    const auto all = Connections();
    const auto& list = all.Root().Find("connections")->Items();
    return index < list.size() && list[index].Find("open")->Bool();
  }

  // The report events of the live connection written since the test began.
  std::vector<Core::ReportEvent> LiveReports() const {
    std::vector<Core::ReportEvent> found;
    for (auto& event : reports_.Events()) {
      if (event.Name.starts_with("live ") || event.Name == "notice not read" ||
          event.Name == "missed notifications not read") {
        found.push_back(std::move(event));
      }
    }
    return found;
  }
  static std::string Prop(const Core::ReportEvent& event, std::string_view key) {
    const auto* value = event.Props.Find(key);
    return value ? value->ToString() : "<missing>";
  }

  // What the log gained since the test began.
  std::string NewLog() const {
    const std::string text = LogText();
    return text.size() > logStart_ ? text.substr(logStart_) : std::string();
  }
  static std::string LogText() {
    std::ifstream in(Config::Folder() / "logs" / Log::FileName(std::chrono::system_clock::now()),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static QCoro::Task<std::optional<std::string>> GiveCookie(std::string cookie) { co_return cookie; }

  DispatcherQueue* queue_ = DispatcherQueue::Ui();
  // A session of the service's, which the ticket asks for; the connection's calls name the device.
  const std::string cookie_ = Service().SignIn();
  const Api client_{[this] { return GiveCookie(cookie_); }};
  std::unique_ptr<LiveConnection> connection_;
  std::vector<LiveState> states_;
  std::vector<Core::Notice> notices_;
  std::vector<std::vector<Core::Notice>> missed_;
  std::vector<bool> gone_;
  std::vector<Subscription> listening_;  // to the current connection
  ReportLog reports_;
  std::size_t logStart_ = 0;
};

}  // namespace Mossquill::Tests
