/*
 * Checks the mirroring of mail notifications to a desktop notification server. SetUp starts a
 * private bus, serves a fake server on one connection, opens a second stranger connection and
 * points DesktopNotifications at the bus. TearDown undoes this after the fixture's own teardown.
 * The test signals from both connections and expects only the server's signals to act.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>
#include <string>
#include <vector>

#include "NotifierFixture.h"
#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Support/PrivateBus.h"

namespace Mossquill::Tests {
namespace {

using Core::Notice;

// The notifier's mail notifications mirrored to a notification server on a bus of the test's own, whose
// clicks and replies reach the service.
class NotifierDesktopTest : public NotifierFixture {
 protected:
  void SetUp() override {
    NotifierFixture::SetUp();
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Ready()) << "dbus-daemon did not start";
    server_ = bus_->Connect(QStringLiteral("notifier-fake-server"));
    ASSERT_TRUE(fake_.Serve(server_));
    stranger_ = bus_->Connect(QStringLiteral("notifier-stranger"));
    // Advertising inline-reply matters, because Mirrored recognises a mail's notification by its
    // inline-reply action.
    fake_.Capabilities = {"actions", "body", "body-markup", "inline-reply"};
    DesktopNotifications::UseBus(bus_->Address().toStdString());
  }
  void TearDown() override {
    // The fixture's teardown runs first, so the notifier is gone before the bus setting and
    // connections are dropped.
    NotifierFixture::TearDown();
    DesktopNotifications::UseBus(std::nullopt);
    server_ = stranger_ = QDBusConnection(QString());
    bus_.reset();
  }

  // The server's id of the mail's notification, once it arrived there.
  uint Mirrored(const std::string& id) {
    notifier_->Show(Notice(Mail(id)));
    uint remote = 0;
    PumpUntil([&] {
      for (const auto& [number, shown] : fake_.Shown)
        if (shown.Actions.contains("inline-reply") && !remote && number > last_) remote = number;
      return remote != 0;
    });
    last_ = std::max(last_, remote);
    return remote;
  }

  std::unique_ptr<PrivateBus> bus_;
  FakeNotificationServer fake_;
  QDBusConnection server_{QString()};
  QDBusConnection stranger_{QString()};
  uint last_ = 0;
};

TEST_F(NotifierDesktopTest, AReplyAndAButtonFromTheServerActAndAStrangersSignalDoesNot) {
  Make();
  const uint first = Mirrored("m1");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(fake_.Shown.at(first).Summary, "Ada Lovelace");
  // Each action key is followed by its label, and button-1 is the Done button.
  EXPECT_EQ(fake_.Shown.at(first).Actions, (QStringList{"default", "Open", "inline-reply", "Send", "button-1",
                                                        "Done", "button-2", "Mark as read"}));

  // Signals naming the right notification but sent on another connection must be ignored. Settling
  // twice gives them time to arrive.
  FakeNotificationServer::Signal(stranger_, "ActionInvoked", {first, QStringLiteral("button-1")});
  FakeNotificationServer::Signal(stranger_, "NotificationReplied", {first, QStringLiteral("forged")});
  Settle();
  Settle();
  EXPECT_TRUE(ApiRequests().empty()) << "nothing from another connection acts";

  // An inline reply from the server goes through the full draft sequence.
  fake_.Signal("NotificationReplied", {first, QStringLiteral("On my way")});
  ASSERT_TRUE(reports_.WaitFor("notification reply sent"));
  auto requests = ApiRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Body, R"({"mode":"reply","parentId":"m1"})");
  EXPECT_NE(requests[1].Body.find("On my way"), std::string::npos) << requests[1].Body;
  PumpUntil([&] { return !fake_.Closed.empty(); });
  EXPECT_EQ(fake_.Closed, std::vector<uint>{first})
      << "the conversation's notification goes from the desktop too";

  Service().Clear();
  notifier_.reset();
  Settings::Set(Notifier::ShownKey, std::nullopt);
  Make(false);
  const uint second = Mirrored("m2");
  ASSERT_NE(second, 0u);
  // button-1 maps to done for the second mail.
  fake_.Signal("ActionInvoked", {second, QStringLiteral("button-1")});
  ASSERT_TRUE(reports_.WaitFor("notification action"));
  requests = ApiRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, "/api/businesses/b1/threads/t1/notification-action");
  EXPECT_EQ(requests[0].Body, R"({"action":"done","messageId":"m2"})");
}

}  // namespace
}  // namespace Mossquill::Tests
