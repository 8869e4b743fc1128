#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Support/PrivateBus.h"
#include "Support/Running.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {

namespace {

// A private session bus started for the test, the fake server on it, and a stranger that may send signals.
class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Ready()) << "dbus-daemon did not start";
    server_ = bus_->Connect(QStringLiteral("fake-server"));
    ASSERT_TRUE(server_.isConnected());
    ASSERT_TRUE(fake_.Serve(server_));
    stranger_ = bus_->Connect(QStringLiteral("stranger"));
    ASSERT_TRUE(stranger_.isConnected());

    Centre().ResetForTests();
    Centre().Register("Mossquill", "file:///icon.png");
    listening_ =
        Centre().NotificationInvoked.Add([this](const AppNotificationActivatedEventArgs& activation) {
          std::lock_guard guard(lock_);
          clicks_.push_back(activation);
        });
  }
  void TearDown() override {
    listening_.Reset();
    Centre().ResetForTests();
    DesktopNotifications::UseBus(std::nullopt);
    server_ = stranger_ = QDBusConnection(QString());
    bus_.reset();
  }

  static AppNotificationManager& Centre() { return AppNotificationManager::Default(); }

  void UseServer(QStringList capabilities) {
    fake_.Capabilities = std::move(capabilities);
    DesktopNotifications::UseBus(bus_->Address().toStdString());
  }

  // A mail-like notification: markup characters in its texts, a picture, a reply box and two buttons.
  static AppNotification Mail(std::string group = "t1", std::string tag = "m1") {
    AppNotificationBuilder builder;
    builder.AddArgument("do", "open").AddArgument("m", tag);
    builder.AddText("Ada <ada@example.com>").AddText("Fish & chips").AddText("<b>not bold</b>");
    builder.SetAppLogoOverride("file:///tmp/ada.png", AppNotificationBuilder::Crop::Circle);
    builder.AddTextBox("reply", "Type a reply", "");
    builder.AddButton(AppNotificationButton("Send").AddArgument("do", "reply").SetInputId("reply"));
    builder.AddButton(AppNotificationButton("Done").AddArgument("do", "done"));
    auto notification = builder.BuildNotification();
    notification.Group = std::move(group);
    notification.Tag = std::move(tag);
    return notification;
  }

  uint Mirrored(AppNotification notification) {
    Centre().Show(notification);
    PumpUntil([&] { return DesktopNotifications::MirroredCount() >= 1 && !fake_.Shown.empty(); });
    return fake_.Shown.empty() ? 0 : fake_.Shown.rbegin()->first;
  }

  std::vector<AppNotificationActivatedEventArgs> Clicks(std::size_t atLeast) {
    PumpUntil(
        [&] {
          std::lock_guard guard(lock_);
          return clicks_.size() >= atLeast;
        },
        std::chrono::seconds(atLeast ? 10 : 0));
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    std::lock_guard guard(lock_);
    return clicks_;
  }

  std::unique_ptr<PrivateBus> bus_;
  FakeNotificationServer fake_;
  QDBusConnection server_{QString()};
  QDBusConnection stranger_{QString()};
  Subscription listening_;
  std::mutex lock_;
  std::vector<AppNotificationActivatedEventArgs> clicks_;
};

TEST_F(DesktopNotificationsTest, AMailArrivesWithItsActionsAndItsClicksAndReplyComeBack) {
  UseServer({"actions", "body", "body-markup", "inline-reply"});
  auto notification = Mail();
  const uint remote = Mirrored(notification);
  ASSERT_NE(remote, 0u);
  const auto& shown = fake_.Shown.at(remote);
  EXPECT_EQ(shown.Summary, "Ada <ada@example.com>") << "the summary is never markup";
  EXPECT_EQ(shown.Body, "Fish &amp; chips\n&lt;b&gt;not bold&lt;/b&gt;");
  EXPECT_EQ(shown.Actions, (QStringList{"default", "Open", "inline-reply", "Send", "button-1", "Done"}));
  EXPECT_EQ(shown.Hints.value("image-path").toString(), "file:///tmp/ada.png");
  EXPECT_EQ(shown.Hints.value("x-kde-reply-placeholder-text").toString(), "Type a reply");

  fake_.Signal("ActionInvoked", {remote, QStringLiteral("button-1")});
  fake_.Signal("NotificationReplied", {remote, QStringLiteral("on my way")});
  fake_.Signal("ActionInvoked", {remote, QStringLiteral("default")});
  auto clicks = Clicks(3);
  ASSERT_EQ(clicks.size(), 3u);
  std::map<std::string, AppNotificationActivatedEventArgs> byAction;
  for (const auto& click : clicks) byAction[click.Arguments.at("do")] = click;
  EXPECT_EQ(byAction["done"].Argument, "do=done");
  EXPECT_EQ(byAction["reply"].UserInput, (std::map<std::string, std::string>{{"reply", "on my way"}}));
  EXPECT_EQ(byAction["open"].Arguments.at("m"), "m1");

  Start(Centre().RemoveByGroupAsync("t1")).Get();
  PumpUntil([&] { return !fake_.Closed.empty(); });
  EXPECT_EQ(fake_.Closed, std::vector<uint>{remote});
}

// What the centre no longer holds, pushed out by newer ones or expired, leaves the desktop too: its clicks
// would find nothing, and the mirror would keep it for ever.
TEST_F(DesktopNotificationsTest, WhatTheCentreLetGoIsClosedOnTheDesktop) {
  UseServer({"actions", "body"});
  auto now = std::chrono::system_clock::now();
  Centre().UseClock([&] { return now; });
  auto expiring = Mail("t0", "m0");
  expiring.Expiration = now + std::chrono::hours(24);
  const uint first = Mirrored(expiring);
  ASSERT_NE(first, 0u);
  for (std::size_t i = 1; i < AppNotificationManager::MaxHeld; ++i) {
    auto mail = Mail("t", std::to_string(i));
    Centre().Show(mail);
  }
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == AppNotificationManager::MaxHeld; });
  ASSERT_EQ(DesktopNotifications::MirroredCount(), AppNotificationManager::MaxHeld);
  ASSERT_TRUE(fake_.Closed.empty());

  auto newest = Mail("t", "pushes the first out");
  Centre().Show(newest);
  PumpUntil([&] { return !fake_.Closed.empty(); });
  EXPECT_EQ(fake_.Closed, std::vector<uint>{first});

  // The next oldest expires; the next look into the centre lets it go.
  const uint second = fake_.Shown.upper_bound(first)->first;
  auto shortLived = Mail("t9", "m9");
  shortLived.Expiration = now + std::chrono::hours(1);
  Centre().Show(shortLived);
  PumpUntil(
      [&] { return fake_.Closed.size() >= 2 && fake_.Shown.size() == AppNotificationManager::MaxHeld + 2; });
  const uint lived = fake_.Shown.rbegin()->first;
  now += std::chrono::hours(2);
  EXPECT_EQ(Start(Centre().GetAllAsync()).Get().size(), AppNotificationManager::MaxHeld - 1);
  PumpUntil([&] { return fake_.Closed.size() >= 3; });
  EXPECT_EQ(fake_.Closed, (std::vector<uint>{first, second, lived}));
}

TEST_F(DesktopNotificationsTest, SignalsFromAnotherConnectionOrForForeignIdsAreIgnored) {
  UseServer({"actions", "inline-reply"});
  const uint remote = Mirrored(Mail());
  ASSERT_NE(remote, 0u);
  FakeNotificationServer::Signal(stranger_, "ActionInvoked", {remote, QStringLiteral("button-1")});
  FakeNotificationServer::Signal(stranger_, "NotificationReplied", {remote, QStringLiteral("forged")});
  fake_.Signal("ActionInvoked", {remote + 1, QStringLiteral("default")});
  // The reply box's button means nothing without text.
  fake_.Signal("ActionInvoked", {remote, QStringLiteral("button-0")});
  fake_.Signal("ActionInvoked", {remote, QStringLiteral("button-9")});
  EXPECT_TRUE(Clicks(0).empty());
  // The server's own click still counts.
  fake_.Signal("ActionInvoked", {remote, QStringLiteral("default")});
  EXPECT_EQ(Clicks(1).size(), 1u);
}

TEST_F(DesktopNotificationsTest, PlainTextWhereTheServerTakesNoMarkupAndNoReplyWithoutInlineReply) {
  UseServer({"actions", "body"});
  const uint remote = Mirrored(Mail());
  ASSERT_NE(remote, 0u);
  const auto& shown = fake_.Shown.at(remote);
  EXPECT_EQ(shown.Body, "Fish & chips\n<b>not bold</b>");
  EXPECT_EQ(shown.Actions, (QStringList{"default", "Open", "button-1", "Done"}));

  // The same tag and group replaces the mirrored one in place.
  auto again = Mail();
  Centre().Show(again);
  PumpUntil([&] { return fake_.Shown.at(remote).Replaces == remote; });
  EXPECT_EQ(fake_.Shown.size(), 1u);
  EXPECT_EQ(fake_.Shown.at(remote).Replaces, remote);
}

}  // namespace
}  // namespace Mossquill::Tests
