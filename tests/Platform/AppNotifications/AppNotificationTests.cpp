/*
 * Exercises the app-notification layer without a desktop. It checks that argument text survives
 * encoding, that a built payload parses back to the same texts, logo, inputs and buttons, and that
 * foreign markup is refused. It also checks the shared default manager: how ids are handed out,
 * replacement by group and tag, removal, expiry, the cap on held notifications, how clicks are
 * delivered and how faults are passed to callers. A fixture resets that one manager around each
 * test, so no test sees what an earlier one showed.
 */
#include <gtest/gtest.h>

#include <QThread>

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"
#include "Platform/AppNotifications/AppNotification.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Support/Running.h"
#include "Support/ShownRecord.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;

// Values a mail could carry that would break a naive "k=v;k=v" text or the markup around it.
const std::vector<std::string> Hostile = {
    "x;do=unsubscribe",
    "a=b",
    "%3B",
    "%",
    "<b>&amp;</b>",
    "\"quoted\" 'single'",
    "line\nbreak\ttab\r",
    "ends with ;",
    "=",
    ";",
    "",
    "caf\xC3\xA9 \xE2\x80\xA6",
    "]]><toast launch=\"do=read\">",
};

// Each hostile string is used both as a value and as a key. Encode then DecodePairs must return
// the same ordered pairs, so a separator or escape inside a string can neither split a pair nor
// add one. For example, "x;do=unsubscribe" must stay a single subject value and must not yield a
// second "do".
TEST(AppNotificationArgumentsTest, EveryKeyAndValueComesBackUnchangedAndAddsNoPair) {
  for (const auto& value : Hostile) {
    SCOPED_TRACE(value);
    const AppNotificationArguments::Pairs pairs = {{"do", "open"}, {"subject", value}, {value, "v"}};
    const auto text = AppNotificationArguments::Encode(pairs);
    // Pairs keeps order and count, so this catches a reordered, dropped or extra pair that a
    // comparison through a map could hide.
    EXPECT_EQ(AppNotificationArguments::DecodePairs(text), pairs) << text;
  }
}

// Builds a payload with every kind of part, putting the hostile string into texts, arguments and a
// button label, then parses it back and compares each part.
TEST(AppNotificationBuilderTest, PayloadReadsBackAsBuiltWhateverTheTexts) {
  for (const auto& value : Hostile) {
    SCOPED_TRACE(value);
    AppNotificationBuilder builder;
    builder.AddArgument("do", "open").AddArgument("subject", value);
    builder.AddText(value).AddText("second");
    // The "%20" checks that the logo URL is read back exactly as given, neither unescaped nor
    // escaped again.
    builder.SetAppLogoOverride("file:///tmp/a%20b.png", AppNotificationBuilder::Crop::Circle);
    builder.AddTextBox("reply", "Type a reply", "");
    builder.AddButton(AppNotificationButton("Send")
                          .AddArgument("do", "reply")
                          .AddArgument("who", value)
                          .SetInputId("reply"));
    // The second button's label is the hostile string itself, and it has no input id.
    builder.AddButton(AppNotificationButton(value).AddArgument("do", "done"));
    const auto content = AppNotificationContent::Parse(builder.BuildPayload());

    EXPECT_EQ(AppNotificationArguments::Decode(content.Arguments),
              (std::map<std::string, std::string>{{"do", "open"}, {"subject", value}}));
    // Control characters other than line breaks and tabs cannot stand in markup; these have none.
    EXPECT_EQ(content.Texts, (std::vector<std::string>{value, "second"}));
    EXPECT_EQ(content.Logo, "file:///tmp/a%20b.png");
    EXPECT_TRUE(content.LogoCircle);
    ASSERT_EQ(content.Inputs.size(), 1u);
    EXPECT_EQ(content.Inputs[0], (AppNotificationContent::Input{"reply", "Type a reply", ""}));
    ASSERT_EQ(content.Buttons.size(), 2u);
    EXPECT_EQ(content.Buttons[0].Content, "Send");
    EXPECT_EQ(content.Buttons[0].InputId, "reply");
    EXPECT_EQ(AppNotificationArguments::DecodePairs(content.Buttons[0].Arguments),
              (AppNotificationArguments::Pairs{{"do", "reply"}, {"who", value}}));
    EXPECT_EQ(content.Buttons[1].Content, value);
    EXPECT_EQ(content.Buttons[1].InputId, "");
  }
}

// Characters the markup cannot carry are filtered only where they would appear as markup text.
// Arguments are encoded first, so they come back byte for byte.
TEST(AppNotificationBuilderTest, CharactersMarkupCannotHoldAreDroppedFromTextsButKeptInArguments) {
  // Control characters, U+FFFF, U+FFFE and a broken sequence (shown as U+FFFD).
  const std::string odd = std::string("a\x01") + "b\x1F" + "c\xEF\xBF\xBF\xEF\xBF\xBE" + "d\xC3";
  AppNotificationBuilder builder;
  builder.AddArgument("odd", odd).AddText(odd);
  builder.AddButton(AppNotificationButton(odd).AddArgument("odd", odd));
  const auto content = AppNotificationContent::Parse(builder.BuildPayload());
  // Tracing "a\x01b\x1Fc" plus U+FFFF, U+FFFE and "d\xC3": the two controls and the two
  // noncharacters are dropped, and the lone lead byte becomes U+FFFD. That leaves "abcd" followed
  // by U+FFFD.
  EXPECT_EQ(content.Texts, std::vector<std::string>{"abcd\xEF\xBF\xBD"});
  EXPECT_EQ(content.Buttons.at(0).Content, "abcd\xEF\xBF\xBD");
  EXPECT_EQ(AppNotificationArguments::Decode(content.Arguments).at("odd"), odd);
  EXPECT_EQ(AppNotificationArguments::Decode(content.Buttons.at(0).Arguments).at("odd"), odd);
}

// The inputs are an empty payload, an unclosed tag, a well-formed but wrong root element and plain
// words. Each must raise FormatError instead of giving an empty content.
TEST(AppNotificationBuilderTest, ForeignPayloadIsRefused) {
  for (const char* payload : {"", "<toast", "<note/>", "not markup"}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(AppNotificationContent::Parse(payload), Core::FormatError);
  }
}

// Default() hands back one manager for the whole process, so each test resets it on the way in and
// on the way out. Clicks arrive on another thread, so what the listener stores is guarded by
// lock_.
class AppNotificationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Register comes after the reset because Show refuses to give ids while the app is not
    // registered, as the ids test shows.
    Centre().ResetForTests();
    Centre().Register("Mossquill", "file:///icon.png");
  }
  void TearDown() override {
    // The subscription is dropped before the reset, so a late click cannot call the lambda that
    // captures this fixture.
    listening_.Reset();
    Centre().ResetForTests();
  }

  static AppNotificationManager& Centre() { return AppNotificationManager::Default(); }

  // Every notification made here has the same shape: one text, a reply box, and a Send button
  // bound to that box. Group and tag are set after building, because BuildNotification does not
  // take them.
  static AppNotification Made(std::string text, std::string group = {}, std::string tag = {}) {
    AppNotificationBuilder builder;
    builder.AddArgument("do", "open").AddText(std::move(text));
    builder.AddTextBox("reply", "Type a reply", "");
    builder.AddButton(AppNotificationButton("Send").AddArgument("do", "reply").SetInputId("reply"));
    auto notification = builder.BuildNotification();
    notification.Group = std::move(group);
    notification.Tag = std::move(tag);
    return notification;
  }

  // Returns the first text of each held notification in Current's order, which lets a test read
  // both which notifications are held and their order.
  static std::vector<std::string> FirstTexts() {
    std::vector<std::string> texts;
    for (const auto& shown : Centre().Current()) texts.push_back(shown.Content.Texts.at(0));
    return texts;
  }

  void Listen() {
    listening_ =
        Centre().NotificationInvoked.Add([this](const AppNotificationActivatedEventArgs& activation) {
          std::lock_guard guard(lock_);
          clicks_.push_back(activation);
          // The flag is sticky: it turns true if any single click runs on the application's main
          // thread.
          onUiThread_ = onUiThread_ || QThread::currentThread() == qApp->thread();
        });
  }
  // Pumps events for up to ten seconds until count clicks have arrived, then returns a copy. If
  // time runs out it may return fewer, so callers assert the size.
  std::vector<AppNotificationActivatedEventArgs> Clicks(std::size_t count) {
    PumpUntil(
        [&] {
          std::lock_guard guard(lock_);
          return clicks_.size() >= count;
        },
        10s);
    std::lock_guard guard(lock_);
    return clicks_;
  }

  Subscription listening_;
  std::mutex lock_;
  std::vector<AppNotificationActivatedEventArgs> clicks_;
  bool onUiThread_ = false;
};

// Ids are 1, 2, ... in order of showing. A refused show overwrites even a preset id (7 here) with
// 0.
TEST_F(AppNotificationManagerTest, IdsCountFromOneAndStayZeroWhenNotTaken) {
  auto first = Made("one");
  Centre().Show(first);
  auto second = Made("two");
  Centre().Show(second);
  EXPECT_EQ(first.Id, 1u);
  EXPECT_EQ(second.Id, 2u);

  struct Case {
    const char* Name;
    bool Registered;
    AppNotificationSetting Setting;
  };
  for (const auto& [name, registered, setting] :
       {Case{"not registered", false, AppNotificationSetting::Enabled},
        Case{"switched off", true, AppNotificationSetting::DisabledForApplication},
        Case{"switched off for the user", true, AppNotificationSetting::DisabledForUser}}) {
    SCOPED_TRACE(name);
    // Only the first case unregisters. Each pass registers and enables again at its end, so the
    // next case starts from a working manager.
    if (!registered) Centre().Unregister();
    Centre().SetSetting(setting);
    auto refused = Made("refused");
    refused.Id = 7;
    Centre().Show(refused);
    EXPECT_EQ(refused.Id, 0u);
    Centre().Register();
    Centre().SetSetting(AppNotificationSetting::Enabled);
  }
  // None of the refused notifications was stored.
  EXPECT_EQ(FirstTexts(), (std::vector<std::string>{"one", "two"}));
}

// A notification is replaced only when both group and tag match. "a1 again" (g1, m1) replaces a1
// and moves to the end, while b1 shares tag m1 but is in group g2 and stays.
TEST_F(AppNotificationManagerTest, SameTagAndGroupReplacesRemovalGoesByGroupAndExpiredOnesGo) {
  const ShownRecord record(Centre());
  auto now = std::chrono::system_clock::now();
  // The manager reads the time through this lambda, so advancing now moves its clock.
  Centre().UseClock([&] { return now; });
  for (auto [text, group, tag] : std::vector<std::array<const char*, 3>>{
           {"a1", "g1", "m1"}, {"a2", "g1", "m2"}, {"b1", "g2", "m1"}, {"a1 again", "g1", "m1"}}) {
    auto notification = Made(text, group, tag);
    Centre().Show(notification);
  }
  EXPECT_EQ(FirstTexts(), (std::vector<std::string>{"a2", "b1", "a1 again"}));

  auto suppressed = Made("quiet", "g3", "m1");
  suppressed.SuppressDisplay = true;
  suppressed.Expiration = now + 24h;
  Centre().Show(suppressed);
  EXPECT_EQ(FirstTexts().back(), "quiet") << "a notification shown without a pop-up is still listed";

  // Removing g1 takes a2 and "a1 again", leaving b1 and quiet.
  Start(Centre().RemoveByGroupAsync("g1")).Get();
  EXPECT_EQ(FirstTexts(), (std::vector<std::string>{"b1", "quiet"}));

  // The clock now equals quiet's expiration exactly, and quiet is already gone, so reaching the
  // expiration is enough to expire a notification.
  now += 24h;
  EXPECT_EQ(FirstTexts(), std::vector<std::string>{"b1"});
  EXPECT_EQ(Start(Centre().GetAllAsync()).Get().size(), 1u);
  // Five shows: a1, a2, b1, "a1 again" and quiet.
  EXPECT_EQ(record.Size(), 5u) << "everything shown was announced, the replaced ones too";
}

// A program that runs for weeks shows many notifications: the centre holds the newest it may keep and
// forgets the rest, so its memory does not grow with every mail.
TEST_F(AppNotificationManagerTest, OnlyTheNewestAreHeldAndWhatWentCannotBeClicked) {
  const ShownRecord record(Centre());
  std::vector<std::uint32_t> ids;
  std::vector<std::string> newest;
  // Five more than the cap, so the first five go. count - MaxHeld is 5, so newest collects n5 up
  // to the last.
  const std::size_t count = AppNotificationManager::MaxHeld + 5;
  for (std::size_t i = 0; i < count; ++i) {
    // Each tag is distinct, so nothing is replaced and only the cap drops notifications.
    auto notification = Made("n" + std::to_string(i), "g", "m" + std::to_string(i));
    Centre().Show(notification);
    ids.push_back(notification.Id);
    if (i >= count - AppNotificationManager::MaxHeld) newest.push_back("n" + std::to_string(i));
  }
  EXPECT_EQ(FirstTexts(), newest);
  EXPECT_EQ(Start(Centre().GetAllAsync()).Get().size(), AppNotificationManager::MaxHeld);
  // A dropped notification is no longer found, so activating it returns false and raises no event.
  EXPECT_FALSE(Centre().Activate(ids.front(), std::nullopt)) << "the oldest went";
  EXPECT_TRUE(Centre().Find(ids.back()));
  ASSERT_EQ(record.Size(), count);
  EXPECT_EQ(record.Last().Notification.Id, ids.back());
  EXPECT_EQ(record.Last().Content.Texts.at(0), "n" + std::to_string(count - 1));
}

TEST_F(AppNotificationManagerTest, ClicksComeOnAWorkerWithTheirArgumentsAndOnlyTheirOwnInput) {
  Listen();
  AppNotificationBuilder builder;
  builder.AddArgument("do", "open").AddArgument("subject", "x;do=unsubscribe").AddText("t");
  builder.AddTextBox("reply", "Type a reply", "");
  builder.AddButton(
      AppNotificationButton("Send").AddArgument("do", "reply").AddArgument("m", "m=1").SetInputId("reply"));
  auto notification = builder.BuildNotification();
  Centre().Show(notification);

  // Button 0 is Send, which is bound to "reply". The "other" input must not reach its event.
  EXPECT_TRUE(Centre().Activate(notification.Id, 0, {{"reply", "hi; do=done"}, {"other", "x"}}));
  // Index 1 is past the single button.
  EXPECT_FALSE(Centre().Activate(notification.Id, 1)) << "no second button";
  EXPECT_FALSE(Centre().Activate(notification.Id + 1, std::nullopt)) << "no such notification";
  EXPECT_TRUE(Centre().Find(notification.Id)) << "a button leaves the notification to the program";
  EXPECT_TRUE(Centre().Activate(notification.Id, std::nullopt));
  EXPECT_FALSE(Centre().Find(notification.Id)) << "a click on the body takes it away, as a toast goes";
  // The body click already removed the notification, so a second one finds nothing.
  EXPECT_FALSE(Centre().Activate(notification.Id, std::nullopt));

  // Only the two activations that returned true raise events.
  const auto clicks = Clicks(2);
  ASSERT_EQ(clicks.size(), 2u);
  // The two clicks may be raised in either order by the pool.
  const auto& body = clicks[0].Arguments.count("subject") ? clicks[0] : clicks[1];
  const auto& send = clicks[0].Arguments.count("subject") ? clicks[1] : clicks[0];
  EXPECT_EQ(body.Arguments,
            (std::map<std::string, std::string>{{"do", "open"}, {"subject", "x;do=unsubscribe"}}));
  EXPECT_TRUE(body.UserInput.empty());
  EXPECT_EQ(send.Arguments, (std::map<std::string, std::string>{{"do", "reply"}, {"m", "m=1"}}));
  EXPECT_EQ(send.UserInput, (std::map<std::string, std::string>{{"reply", "hi; do=done"}}));
  // Argument holds the raw encoded text, and decoding it must give the same map as Arguments.
  EXPECT_EQ(AppNotificationArguments::Decode(send.Argument), send.Arguments);
  EXPECT_FALSE(onUiThread_);
}

// Each injected exception comes back from the call that uses it. FailSetting(nullptr) clears the
// setting fault, and with support switched off Setting then answers Unsupported instead of
// throwing.
TEST_F(AppNotificationManagerTest, FaultsReachTheCaller) {
  Centre().FailSetting(std::make_exception_ptr(std::runtime_error("unreadable")));
  EXPECT_THROW(Centre().Setting(), std::runtime_error);
  Centre().FailRemove(std::make_exception_ptr(std::runtime_error("busy")));
  EXPECT_THROW(Start(Centre().RemoveByGroupAsync("g")).Get(), std::runtime_error);
  Centre().FailRegister(std::make_exception_ptr(std::runtime_error("no")));
  EXPECT_THROW(Centre().Register(), std::runtime_error);
  Centre().SetSupported(false);
  EXPECT_FALSE(AppNotificationManager::IsSupported());
  Centre().FailSetting(nullptr);
  EXPECT_EQ(Centre().Setting(), AppNotificationSetting::Unsupported);
}

}  // namespace
}  // namespace Mossquill::Tests
