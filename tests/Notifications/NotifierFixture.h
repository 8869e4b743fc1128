#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Settings.h"
#include "DateTime.h"
#include "Notice.h"
#include "Notifications/Api.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "Support/Printers.h"
#include "Support/ReportLog.h"
#include "Support/Running.h"
#include "Support/ServiceEnvironment.h"
#include "Support/ShownRecord.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

// A notifier over the real notification centre, signed in to the local service as a session of its own.
class NotifierFixture : public ::testing::Test {
 protected:
  using Shown = AppNotificationManager::Shown;

  void SetUp() override {
    Service().Clear();
    Config::UseBase(Service().BaseUrl());
    cookie_ = Service().SignIn();
    Settings::Set(Notifier::ShownKey, std::nullopt);
    Centre().ResetForTests();
    registration_ = std::make_unique<NotifierRegistration>(Centre());
    reports_.Mark();
  }
  void TearDown() override {
    notifier_.reset();
    Settle();
    registration_.reset();
    Centre().ResetForTests();
    Service().Clear();
  }

  static ServiceProcess& Service() { return Tests::Service(); }
  static AppNotificationManager& Centre() { return AppNotificationManager::Default(); }

  // Begin (as the entry does) and the instance (as the composition root does).
  Notifier& Make(bool begin = true) {
    if (begin) registration_->Begin();
    notifier_ = std::make_unique<Notifier>(model_, *DispatcherQueue::Ui(), api_, *registration_);
    notifier_->OpenLink = [this](const Core::Uri& link) { opened_.push_back(link.ToString()); };
    return *notifier_;
  }

  static Core::Notice::Mail Mail(std::string id, std::string thread = "t1",
                                 std::string at = "2026-12-08T10:24:00+00:00") {
    Core::Notice::Mail mail;
    mail.Id = std::move(id);
    mail.At = Core::DateTimeOffset::Parse(at);
    mail.BusinessId = "b1";
    mail.ThreadId = std::move(thread);
    mail.Title = "Ada Lovelace";
    mail.Subject = "Engines";
    mail.Preview = "About the analytical engine";
    mail.From = Core::Sender{"Ada Lovelace", "ada@example.com"};
    mail.Url = *Core::Uri::TryParse("https://app.mossquill.example/inbox/" + mail.ThreadId);
    return mail;
  }

  // Waits until the centre holds that many notifications.
  static std::vector<Shown> WaitForShown(std::size_t count) {
    PumpUntil([&] { return Centre().Current().size() >= count; });
    return Centre().Current();
  }
  static std::map<std::string, std::string> ArgumentsOf(const std::string& text) {
    return AppNotificationArguments::Decode(text);
  }

  template <typename T>
  static auto Run(QCoro::Task<T>&& task) {
    return Start(std::move(task)).Get();
  }

  // The requests of the businesses' API the service recorded, in order.
  static std::vector<RecordedRequest> ApiRequests() {
    std::vector<RecordedRequest> api;
    for (auto& request : Service().Requests())
      if (request.Path.starts_with("/api/businesses/")) api.push_back(std::move(request));
    return api;
  }
  // Runs the event loop a moment, for checks that nothing more happens.
  static void Settle() {
    PumpUntil([] { return false; }, std::chrono::milliseconds(80));
  }

  std::vector<Core::ReportEvent> Named(std::string_view name) const { return reports_.Named(name); }
  static std::string Prop(const Core::ReportEvent& event, std::string_view key) {
    const auto* value = event.Props.Find(key);
    return value ? value->ToString() : "<missing>";
  }

  static QCoro::Task<std::optional<std::string>> GiveCookie(std::string cookie) { co_return cookie; }

  AppModel model_;
  std::string cookie_;  // the session the client's calls carry
  // Not a coroutine lambda: its frame would hold the lambda, which the client's copies do not keep.
  const Api api_{[this] { return GiveCookie(cookie_); }};
  // What the entry makes before the instance: a fresh process's registration for each test.
  std::unique_ptr<NotifierRegistration> registration_;
  std::unique_ptr<Notifier> notifier_;
  std::vector<std::string> opened_;
  ReportLog reports_;
  // Everything the centre showed during the test.
  ShownRecord<AppNotificationManager> shown_{Centre()};
};

}  // namespace Mossquill::Tests
