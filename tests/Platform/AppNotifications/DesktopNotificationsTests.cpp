#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/AppNotifications/DesktopNotifications.h"
#include "Platform/Runtime/LogSink.h"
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

  // A notification with its one text as the summary.
  static AppNotification Plain(std::string text) {
    AppNotificationBuilder builder;
    builder.AddArgument("do", "open").AddText(std::move(text));
    return builder.BuildNotification();
  }

  // How many notifications of that summary the server was sent.
  std::size_t SentAbout(const QString& summary) const {
    std::size_t count = 0;
    for (const auto& [id, shown] : fake_.Shown) count += shown.Summary == summary;
    return count;
  }

  // Shows it (giving it its id) and waits for the server to have it.
  uint Mirrored(AppNotification&& notification) { return Mirrored(notification); }
  uint Mirrored(AppNotification& notification) {
    Centre().Show(notification);
    PumpUntil([&] { return DesktopNotifications::MirroredCount() >= 1 && !fake_.Shown.empty(); });
    return fake_.Shown.empty() ? 0 : fake_.Shown.rbegin()->first;
  }

  // The ids the server closed, sorted, once it closed that many.
  std::vector<uint> ClosedOnceThereAre(std::size_t count) {
    PumpUntil([&] { return fake_.Closed.size() >= count; });
    auto closed = fake_.Closed;
    std::ranges::sort(closed);
    return closed;
  }
  // Every id the server gave, in order.
  std::vector<uint> ShownIds() const {
    std::vector<uint> shown;
    for (const auto& [id, one] : fake_.Shown) shown.push_back(id);
    return shown;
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

// As on a toast, a click on the body answers the notification: it goes from the desktop and the centre.
// A button leaves it to the program, which clears what it acted on.
TEST_F(DesktopNotificationsTest, ABodyClickTakesTheNotificationAwayAndAButtonLeavesIt) {
  UseServer({"actions", "body"});
  auto notification = Mail();
  const uint remote = Mirrored(notification);
  ASSERT_NE(remote, 0u);

  fake_.Signal("ActionInvoked", {remote, QStringLiteral("button-1")});
  ASSERT_EQ(Clicks(1).size(), 1u);
  EXPECT_TRUE(Centre().Find(notification.Id));
  EXPECT_EQ(DesktopNotifications::MirroredCount(), 1u);

  fake_.Signal("ActionInvoked", {remote, QStringLiteral("default")});
  ASSERT_EQ(Clicks(2).size(), 2u);
  PumpUntil([&] { return !fake_.Closed.empty(); });
  EXPECT_EQ(fake_.Closed, std::vector<uint>{remote});
  EXPECT_FALSE(Centre().Find(notification.Id));
  EXPECT_EQ(DesktopNotifications::MirroredCount(), 0u);
}

// The program ends: the server could not start it again for a click, so nothing of ours stays there.
TEST_F(DesktopNotificationsTest, TheEndOfTheProgramClosesEveryNotificationOnTheDesktop) {
  UseServer({"actions", "body"});
  auto first = Mail("t1", "m1");
  auto second = Mail("t2", "m2");
  Centre().Show(first);
  Centre().Show(second);
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == 2 && fake_.Shown.size() == 2; });
  ASSERT_EQ(DesktopNotifications::MirroredCount(), 2u);

  DesktopNotifications::End();
  EXPECT_EQ(DesktopNotifications::MirroredCount(), 0u);
  EXPECT_EQ(ClosedOnceThereAre(2), ShownIds());
}

// A show still on its way to the server when the program ends would leave its notification there for good.
TEST_F(DesktopNotificationsTest, TheEndWaitsAMomentForShowsTheServerHasNotAnsweredAndClosesThemToo) {
  UseServer({"actions", "body"});
  ASSERT_NE(Mirrored(Plain("answered")), 0u);
  fake_.AnswerNotifyAfter = std::chrono::milliseconds(300);
  auto late = Plain("late");
  Centre().Show(late);
  PumpUntil([&] { return SentAbout("late") == 1; });
  ASSERT_EQ(SentAbout("late"), 1u);

  DesktopNotifications::End();
  EXPECT_EQ(ClosedOnceThereAre(2), ShownIds());
}

// A server on a thread of its own, so that it answers while the program's thread is held in the end. It holds
// its answer to the show of one summary until every other notification it showed was closed, and keeps, in
// order, what it held, closed and answered.
class HoldingServer : public FakeNotificationServer {
 public:
  explicit HoldingServer(QString held) : held_(std::move(held)) {}

  std::vector<std::string> Events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard guard(lock_);
    const auto arguments = message.arguments();
    if (message.member() == QLatin1String("Notify") && arguments.size() == 8 &&
        arguments[3].toString() == held_) {
      message.setDelayedReply(true);
      heldReply_ = message.createReply(QVariant::fromValue(HeldId));
      Note("held ", held_);
      return true;
    }
    const bool handled = FakeNotificationServer::handleMessage(message, connection);
    if (message.member() != QLatin1String("CloseNotification") || !handled) return handled;
    const uint id = arguments[0].toUInt();
    const auto shown = Shown.find(id);
    Note("closed ", id == HeldId           ? held_
                    : shown != Shown.end() ? shown->second.Summary
                                           : QString::number(id));
    if (heldReply_ && std::ranges::all_of(Shown, [&](const auto& one) {
          return std::ranges::count(Closed, one.first) > 0;
        })) {
      Note("answered ", held_);
      connection.send(*std::exchange(heldReply_, std::nullopt));
    }
    return true;
  }

 private:
  static constexpr uint HeldId = 900;

  void Note(const char* what, const QString& summary) { events_.push_back(what + summary.toStdString()); }

  QString held_;
  mutable std::mutex lock_;
  std::optional<QDBusMessage> heldReply_;
  std::vector<std::string> events_;
};

// The end closes at once what the server has given ids for, and a show the server has not answered yet as
// soon as its id comes, within the end's moment. This server answers that show only once the others are
// closed: an end that waited for it first would close it never.
TEST_F(DesktopNotificationsTest, TheEndClosesWhatIsKnownAtOnceAndALateShowOnceItsIdComes) {
  ASSERT_TRUE(fake_.Stop());
  HoldingServer server(QStringLiteral("late"));
  server.Capabilities = {"actions", "body"};
  QThread thread;
  server.moveToThread(&thread);
  thread.start();
  struct Stopping {
    HoldingServer& Server;
    QThread& Thread;
    ~Stopping() {
      Server.Stop();
      Thread.quit();
      Thread.wait();
    }
  } stopping{server, thread};
  ASSERT_TRUE(server.Serve(server_));
  DesktopNotifications::UseBus(bus_->Address().toStdString());
  for (const char* text : {"first", "second"}) {
    auto known = Plain(text);
    Centre().Show(known);
  }
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == 2; });
  ASSERT_EQ(DesktopNotifications::MirroredCount(), 2u);
  auto late = Plain("late");
  Centre().Show(late);
  PumpUntil([&] { return !server.Events().empty(); });
  ASSERT_EQ(server.Events(), std::vector<std::string>{"held late"});

  DesktopNotifications::End();
  PumpUntil([&] { return server.Events().size() >= 5; });
  EXPECT_EQ(server.Events(), (std::vector<std::string>{"held late", "closed first", "closed second",
                                                       "answered late", "closed late"}));
}

// Ids belong to the server that gave them. One that has just passed the name on still holds its
// notifications, and the new owner must not be told to close ids it never gave.
TEST_F(DesktopNotificationsTest, ACloseGoesToTheServerThatShowedTheNotification) {
  UseServer({"actions", "body"});
  auto shown = Plain("shown");
  const uint remote = Mirrored(shown);
  ASSERT_NE(remote, 0u);

  FakeNotificationServer successor;
  successor.Capabilities = fake_.Capabilities;
  auto other = bus_->Connect(QStringLiteral("successor"));
  ASSERT_TRUE(server_.unregisterService(FakeNotificationServer::Interface));
  ASSERT_TRUE(successor.Serve(other));
  // Before the mirror has heard of the change.
  Start(Centre().RemoveAllAsync()).Get();
  PumpUntil([&] { return !fake_.Closed.empty() || !successor.Closed.empty(); });
  PumpUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_EQ(fake_.Closed, std::vector<uint>{remote});
  EXPECT_TRUE(successor.Closed.empty());
  successor.Stop();
}

// A server that is gone loses nothing: the gap is logged once, and the next server to take the name shows
// what the centre still holds, but never what the user closed.
TEST_F(DesktopNotificationsTest, ANewServerShowsWhatIsStillCurrentAndTheGapIsLoggedOnce) {
  std::mutex logLock;
  std::vector<std::string> warnings;
  LogSink::Set([&](std::string_view level, std::string_view text) {
    std::lock_guard guard(logLock);
    if (level == "warn") warnings.emplace_back(text);
  });
  struct Restore {
    ~Restore() { LogSink::Set(nullptr); }
  } restore;
  const auto warned = [&] {
    std::lock_guard guard(logLock);
    return warnings;
  };

  UseServer({"actions", "body"});
  auto dismissed = Plain("dismissed");
  const uint closedByUser = Mirrored(dismissed);
  ASSERT_NE(closedByUser, 0u);
  auto kept = Plain("kept");
  Centre().Show(kept);
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == 2; });
  fake_.Signal("NotificationClosed", {closedByUser, 2u});
  PumpUntil([&] { return !Centre().Find(dismissed.Id); });
  EXPECT_FALSE(Centre().Find(dismissed.Id)) << "the user closed it on the desktop";
  EXPECT_TRUE(Centre().Find(kept.Id));

  // The server stops: the mirror forgets what it had there.
  ASSERT_TRUE(server_.unregisterService(FakeNotificationServer::Interface));
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == 0; });
  ASSERT_EQ(DesktopNotifications::MirroredCount(), 0u);
  auto whileAway = Plain("while away");
  auto another = Plain("another");
  Centre().Show(whileAway);
  Centre().Show(another);
  ASSERT_EQ(warned().size(), 1u) << "one line for the gap, not one per notification";
  EXPECT_NE(warned()[0].find("no notification server"), std::string::npos) << warned()[0];

  ASSERT_TRUE(server_.registerService(FakeNotificationServer::Interface));
  PumpUntil([&] { return SentAbout("while away") == 1 && SentAbout("another") == 1; });
  EXPECT_EQ(SentAbout("while away"), 1u);
  EXPECT_EQ(SentAbout("another"), 1u);
  EXPECT_EQ(SentAbout("kept"), 2u) << "shown again on the new server";
  EXPECT_EQ(SentAbout("dismissed"), 1u) << "what the user closed is not shown again";
  PumpUntil([&] { return DesktopNotifications::MirroredCount() == 3; });
  EXPECT_EQ(DesktopNotifications::MirroredCount(), 3u);
  EXPECT_EQ(warned().size(), 1u);
}

}  // namespace
}  // namespace Mossquill::Tests
