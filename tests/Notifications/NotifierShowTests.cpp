/*
 * Tests what the notifier puts in the centre for each kind of notice, and how it remembers, clears
 * and reports them. Each test builds the notifier with Make and feeds it notices. It then waits on
 * shown_, which holds each posted notification with its parsed content, and reads reports_ for
 * events. ArgumentsOf decodes argument strings into maps, so key order is ignored unless a test
 * checks it separately. Shown ids are stored in Settings under Notifier::ShownKey, which is what
 * keeps a mail from showing twice, even after a restart.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NotificationText.h"
#include "NotifierFixture.h"
#include "Support/Running.h"
#include "Text.h"

namespace Mossquill::Tests {
namespace {

using Core::Notice;

class NotifierShowTest : public NotifierFixture {};

// The second Show of the same id posts nothing. Settle lets any late post arrive before shown_ is
// counted.
TEST_F(NotifierShowTest, ANewMailShowsOnceWithItsTextsPictureArgumentsReplyBoxAndButtons) {
  auto& notifier = Make();
  auto mail = Mail("m1");
  mail.Icon = Core::Uri::TryParse(Service().Url("/pictures/png").toString().toStdString());
  notifier.Show(Notice(mail));
  notifier.Show(Notice(mail));
  const auto shown = WaitForShown(1);
  Settle();
  ASSERT_EQ(shown_.Size(), 1u) << "a repeated id shows nothing more";
  const auto& [notification, content] = shown.at(0);

  // Every argument of the mail; each action adds its own do value to these same keys.
  const std::map<std::string, std::string> arguments = {{"url", "https://app.mossquill.example/inbox/t1"},
                                                        {"b", "b1"},
                                                        {"t", "t1"},
                                                        {"m", "m1"},
                                                        {"at", "2026-12-08T10:24:00.0000000+00:00"},
                                                        {"who", "Ada Lovelace"},
                                                        {"subject", "Engines"}};
  // Builds the expected argument map for one action by copying the shared pairs and setting do.
  auto with = [&](const char* action) {
    auto all = arguments;
    all["do"] = action;
    return all;
  };
  EXPECT_EQ(ArgumentsOf(content.Arguments), with("open"));
  // The map comparison ignores order, so the first decoded pair is checked separately to pin do as
  // the leading key.
  EXPECT_EQ(AppNotificationArguments::DecodePairs(content.Arguments).front().first, "do") << "do comes first";
  EXPECT_EQ(content.Texts,
            (std::vector<std::string>{"Ada Lovelace", "Engines", "About the analytical engine"}));
  ASSERT_TRUE(content.Logo);
  EXPECT_TRUE(content.LogoCircle);
  // The icon fetched from the service is kept as a local file and referenced by a file URL, which
  // must exist on disk.
  EXPECT_TRUE(std::filesystem::is_regular_file(
      QUrl(QString::fromStdString(*content.Logo)).toLocalFile().toStdString()));
  ASSERT_EQ(content.Inputs.size(), 1u);
  EXPECT_EQ(content.Inputs[0], (AppNotificationContent::Input{"reply", "Type a reply", ""}));
  ASSERT_EQ(content.Buttons.size(), 3u);
  EXPECT_EQ(content.Buttons[0].Content, "Send");
  EXPECT_EQ(content.Buttons[0].InputId, "reply");
  EXPECT_EQ(ArgumentsOf(content.Buttons[0].Arguments), with("reply"));
  EXPECT_EQ(content.Buttons[1].Content, "Done");
  EXPECT_EQ(ArgumentsOf(content.Buttons[1].Arguments), with("done"));
  EXPECT_EQ(content.Buttons[2].Content, "Mark as read");
  EXPECT_EQ(ArgumentsOf(content.Buttons[2].Arguments), with("read"));
  // The thread id becomes the group and the message id the tag, which is what clearing by
  // conversation relies on.
  EXPECT_EQ(notification.Group, "t1");
  EXPECT_EQ(notification.Tag, "m1");
  EXPECT_FALSE(notification.SuppressDisplay);
  EXPECT_TRUE(notification.Expiration);
  EXPECT_TRUE(model_.NewMail());
  // After one show, the stored memory is a JSON array holding just that id.
  EXPECT_EQ(Settings::Get(Notifier::ShownKey), R"(["m1"])");

  // A restarted program remembers what it showed.
  notifier_.reset();
  // A fresh notifier instance reads the stored list back, so showing the same mail again leaves
  // the count at 1.
  auto& again = Make(false);
  again.Show(Notice(mail));
  Settle();
  EXPECT_EQ(shown_.Size(), 1u);
}

// Long fields are cut: the sender to 59 characters plus one appended UTF-8 character, the subject
// to at most 80 UTF-16 units, and the group to 64 characters. An unsubscribable mail swaps Mark as
// read for Unsubscribe.
TEST_F(NotifierShowTest, LongValuesAreCutAndAnUnsubscribableMailOffersUnsubscribe) {
  auto& notifier = Make();
  auto mail = Mail("m-long", std::string(80, 't'));
  mail.From = Core::Sender{std::string(70, 'n'), "x@example.com"};
  mail.Subject = std::string(100, 's');
  mail.Unsubscribe = true;
  notifier.Show(Notice(mail));
  const auto shown = WaitForShown(1);
  ASSERT_EQ(shown.size(), 1u);
  const auto arguments = ArgumentsOf(shown[0].Content.Arguments);
  // Seventy n's are expected to become 59 n's followed by the appended UTF-8 character.
  EXPECT_EQ(arguments.at("who"), std::string(59, 'n') + "\xE2\x80\xA6");
  // Length counts UTF-16 units, the unit the subject limit is measured in.
  EXPECT_LE(Core::Utf16::Length(arguments.at("subject")), 80u);
  EXPECT_EQ(shown[0].Notification.Group, std::string(64, 't'));
  std::vector<std::string> buttons;
  for (const auto& button : shown[0].Content.Buttons) buttons.push_back(button.Content);
  EXPECT_EQ(buttons, (std::vector<std::string>{"Send", "Done", "Unsubscribe"}));
  EXPECT_FALSE(shown[0].Content.Logo) << "a mail without icon has no picture";
}

// While the panel is visible, a new mail goes to the centre with display suppressed and leaves the
// model's NewMail flag unset. A missed batch still pops its summary up.
TEST_F(NotifierShowTest, WhileThePanelIsVisibleMailGoesQuietlyToTheCentreButASummaryPopsUp) {
  auto& notifier = Make();
  model_.SetWindowVisible(true);
  notifier.Show(Notice(Mail("m1")));
  auto shown = WaitForShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].Notification.SuppressDisplay);
  EXPECT_FALSE(model_.NewMail());

  std::vector<Notice> missed;
  for (int i = 0; i < 6; ++i)
    missed.emplace_back(Mail("x" + std::to_string(i), "thread" + std::to_string(i)));
  notifier.ShowMissed(missed);
  // Six conversations exceed five, so a single summary is added, two notifications in all, and it
  // is not suppressed.
  shown = WaitForShown(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[1].Notification.SuppressDisplay);
}

// The missed list arrives newest first. Up to five fresh conversations are posted one by one,
// oldest first. More than five become one summary, and a caught-up report carries the count and
// whether it was summed.
TEST_F(NotifierShowTest, MissedMailShowsSinglyUpToFiveConversationsAndSummedUpBeyond) {
  auto& notifier = Make();
  // A read notice alone is no fresh mail, so no caught-up report may follow.
  notifier.ShowMissed({Notice(Notice::Read{"t1", std::nullopt})});
  Settle();
  EXPECT_TRUE(Named("notifications caught up").empty()) << "no fresh mail, no report";

  // Five conversations, given newest first: posted oldest first.
  std::vector<Notice> five;
  // Built from a5 down to a1 with times falling along with i, so posting oldest first must give
  // tags a1 through a5 in order.
  for (int i = 5; i >= 1; --i)
    five.emplace_back(Mail("a" + std::to_string(i), "t" + std::to_string(i),
                           "2026-12-08T10:0" + std::to_string(i) + ":00+00:00"));
  notifier.ShowMissed(five);
  auto shown = WaitForShown(5);
  ASSERT_EQ(shown.size(), 5u);
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i].Notification.Tag, "a" + std::to_string(i + 1));
  auto caught = reports_.WaitFor("notifications caught up");
  ASSERT_TRUE(caught);
  EXPECT_EQ(Prop(*caught, "count"), "5");
  EXPECT_EQ(Prop(*caught, "summed"), "False");

  // Empties the centre and marks the reports so the second batch is judged on its own.
  Run(Centre().RemoveAllAsync());
  reports_.Mark();
  std::vector<Notice> six = five;  // the five again are not fresh and count for nothing
  for (int i = 1; i <= 6; ++i) {
    auto mail = Mail("b" + std::to_string(i), "u" + std::to_string(i),
                     "2026-12-09T10:0" + std::to_string(i) + ":00+00:00");
    mail.From = Core::Sender{"Sender " + std::to_string(i), ""};
    six.emplace_back(mail);
  }
  notifier.ShowMissed(six);
  shown = WaitForShown(1);
  Settle();
  // The five a-mails were already shown and count for nothing. The six b-mails exceed five and
  // collapse into one summary.
  ASSERT_EQ(Centre().Current().size(), 1u) << "one summary in place of six";
  const auto& summary = shown[0].Content;
  EXPECT_EQ(ArgumentsOf(summary.Arguments),
            (std::map<std::string, std::string>{{"do", "open"}, {"url", Config::Start().ToString()}}));
  // The summary names the three newest senders, 6 down to 4, and folds the other three into a
  // count.
  EXPECT_EQ(summary.Texts, (std::vector<std::string>{"6 new messages while you were away",
                                                     "Sender 6, Sender 5, Sender 4 and 3 others. Open your "
                                                     "inbox to read them."}));
  EXPECT_TRUE(summary.Buttons.empty());
  EXPECT_FALSE(summary.Logo);
  caught = reports_.WaitFor("notifications caught up");
  ASSERT_TRUE(caught);
  EXPECT_EQ(Prop(*caught, "count"), "6");
  EXPECT_EQ(Prop(*caught, "summed"), "True");
}

// A read notice removes each notification grouped under its thread, and an empty thread id removes
// nothing. Each failed removal, by Clear or ClearAll, is reported once.
TEST_F(NotifierShowTest, AReadNoticeClearsEveryNotificationOfItsConversation) {
  auto& notifier = Make();
  notifier.Show(Notice(Mail("m1", "t1")));
  notifier.Show(Notice(Mail("m2", "t1")));
  notifier.Show(Notice(Mail("m3", "t2")));
  ASSERT_EQ(WaitForShown(3).size(), 3u);
  notifier.Show(Notice(Notice::Read{"t1", std::nullopt}));
  PumpUntil([] { return Centre().Current().size() == 1; });
  const auto left = Centre().Current();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Notification.Tag, "m3");

  Run(notifier.Clear(""));
  EXPECT_EQ(Centre().Current().size(), 1u) << "an empty thread id removes nothing";
  Centre().FailRemove(std::make_exception_ptr(std::runtime_error("centre busy")));
  Run(notifier.Clear("t2"));
  EXPECT_EQ(Named("notifications not cleared").size(), 1u);
  notifier.ClearAll();
  // ClearAll's failure is reported asynchronously, so the test pumps until the second report
  // appears.
  EXPECT_TRUE(PumpUntil([&] { return Named("notifications not cleared").size() == 2; }));
  EXPECT_EQ(Centre().Current().size(), 1u);

  Centre().FailRemove(nullptr);
  notifier.Show(Notice(Mail("m4", "t3")));
  // A Tell message carries no group, so the final ClearAll must also remove notifications that
  // belong to no conversation.
  notifier.Tell("Sign in to Mossquill first", "Then the test comes here.", std::nullopt);
  ASSERT_EQ(WaitForShown(3).size(), 3u);
  notifier.ClearAll();
  EXPECT_TRUE(PumpUntil([] { return Centre().Current().empty(); })) << "every conversation and every message";
}

// Test and welcome notices share one text and open their link, or the start page when none is
// given. A plain Tell without a link carries an empty argument string.
TEST_F(NotifierShowTest, TestWelcomeAndPlainNotificationsOpenTheirLinkOrTheStartPage) {
  auto& notifier = Make();
  const auto link = *Core::Uri::TryParse("https://app.mossquill.example/settings");
  notifier.Show(Notice(Notice::Test{"T", "B", link, std::nullopt}));
  notifier.ShowTest(std::nullopt, "welcome");
  notifier.Tell("Title", "Body", std::nullopt);
  const auto shown = WaitForShown(3);
  ASSERT_EQ(shown.size(), 3u);
  const std::vector<std::string> test = {"Mossquill", "Notifications are on. New mail will show up here."};
  EXPECT_EQ(shown[0].Content.Texts, test);
  EXPECT_EQ(ArgumentsOf(shown[0].Content.Arguments),
            (std::map<std::string, std::string>{{"do", "open"}, {"url", link.ToString()}}));
  EXPECT_EQ(shown[1].Content.Texts, test);
  EXPECT_EQ(ArgumentsOf(shown[1].Content.Arguments).at("url"), Config::Start().ToString());
  EXPECT_EQ(shown[2].Content.Texts, (std::vector<std::string>{"Title", "Body"}));
  EXPECT_EQ(shown[2].Content.Arguments, "") << "a plain message without a link carries no arguments";
  for (const auto& one : shown) {
    EXPECT_TRUE(one.Content.Inputs.empty());
    EXPECT_EQ(one.Notification.Group, "");
  }

  // Activating simulates a click; the fixture's opened_ collects each URL a click asks to open.
  ASSERT_TRUE(Centre().Activate(shown[0].Notification.Id, std::nullopt));
  ASSERT_TRUE(Centre().Activate(shown[1].Notification.Id, std::nullopt));
  PumpUntil([&] { return opened_.size() == 2; });
  // Each click comes in on a worker of its own, so the two may land in either order.
  auto opened = opened_;
  std::ranges::sort(opened);
  auto expected = std::vector<std::string>{link.ToString(), Config::Start().ToString()};
  std::ranges::sort(expected);
  EXPECT_EQ(opened, expected);
}

// With notifications disabled by the user, the test notification is not taken. The warning names
// the kind shown and the setting read at that moment, and registration_ keeps that setting.
TEST_F(NotifierShowTest, ACentreThatTakesNothingIsReportedWithTheSetting) {
  auto& notifier = Make();
  Centre().SetSetting(AppNotificationSetting::DisabledForUser);
  notifier.ShowTest(std::nullopt, "allowed");
  const auto warned = reports_.WaitFor("notification not shown");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->Level, Core::ReportLevel::Warn);
  EXPECT_EQ(Prop(*warned, "kind"), "allowed");
  EXPECT_EQ(Prop(*warned, "setting"), "DisabledForUser");
  EXPECT_EQ(registration_->Setting(), "DisabledForUser");
}

// With support off, registration fails, so nothing is posted, Listed gives -1 and the setting
// reads NotRegistered.
TEST_F(NotifierShowTest, NotRegisteredShowsAndListsNothing) {
  Centre().SetSupported(false);
  auto& notifier = Make();
  notifier.Show(Notice(Mail("m1")));
  notifier.ShowTest(std::nullopt, "test");
  Settle();
  EXPECT_EQ(shown_.Size(), 0u);
  EXPECT_EQ(Run(registration_->Listed()), -1);
  EXPECT_EQ(registration_->Setting(), "NotRegistered");
}

// ShowForCheck posts a mail and returns its payload, which parses back to the same texts. It adds
// nothing to the shown-id memory and sets no new-mail flag, while Listed counts the one posted
// notification.
TEST_F(NotifierShowTest, TheCheckGetsThePayloadAndLeavesTheMemoryAlone) {
  auto& notifier = Make();
  const auto payload = Run(notifier.ShowForCheck(Mail("m-check")));
  EXPECT_EQ(AppNotificationContent::Parse(payload).Texts.at(1), "Engines");
  EXPECT_EQ(Run(registration_->Listed()), 1);
  EXPECT_EQ(Settings::Get(Notifier::ShownKey), std::nullopt);
  EXPECT_FALSE(model_.NewMail());
}

}  // namespace
}  // namespace Mossquill::Tests
