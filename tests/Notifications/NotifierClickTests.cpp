/*
 * Drives the notifier's click handling end to end. Each test builds an instance through the
 * fixture and shows mail notices in the real centre. It then activates a body or a button there,
 * or hands a click straight to Respond. Afterwards it checks the links given to OpenLink, the API
 * requests the local service recorded, the report events, and what the centre still holds.
 * Failures are staged by telling the service how to answer, or to hold, the next request on a
 * path, and the event loop is pumped until the awaited effect appears. Looping tests reset the
 * service record, report mark and often the instance before each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Log.h"
#include "NotifierFixture.h"
#include "ReplyHtml.h"

namespace Mossquill::Tests {
namespace {

using namespace std::chrono_literals;
using Core::Notice;

// Button positions as the tests press them. Third marks as read on a plain mail and unsubscribes
// when the mail offers unsubscribing, as the action cases show.
constexpr std::size_t Send = 0, Done = 1, Third = 2;
// The endpoint that done, read and unsubscribe all post to. The fixture's mails belong to business
// b1 and, by default, thread t1.
const std::string ActionPath = "/api/businesses/b1/threads/t1/notification-action";
// A reply goes through a draft: it is created here, patched at its own path, then posted to that
// path plus /send.
const std::string DraftsPath = "/api/businesses/b1/drafts";

class NotifierClickTest : public NotifierFixture {
 protected:
  // A mail notification in the centre, and its id.
  std::uint32_t Shown(Core::Notice::Mail mail) {
    // Counting before the show lets the wait tell this notification's arrival from earlier ones,
    // and Last then yields it.
    const auto before = shown_.Size();
    notifier_->Show(Notice(std::move(mail)));
    PumpUntil([&] { return shown_.Size() > before; });
    return shown_.Last().Notification.Id;
  }
  // Defaults to mail m1, the message id the expected request bodies name.
  std::uint32_t Shown(std::string id = "m1") { return Shown(Mail(std::move(id))); }

  // The plain notifications told since the test began.
  std::vector<AppNotificationContent> Told() const {
    std::vector<AppNotificationContent> told;
    // Plain means without buttons, which separates the notifier's own notices from mail
    // notifications. Reading shown_ rather than the centre also counts notices that were later
    // replaced or removed.
    for (const auto& shown : shown_.All())
      if (shown.Content.Buttons.empty()) told.push_back(shown.Content);
    return told;
  }
  // The plain notifications the centre still holds, by their titles.
  static std::vector<std::string> HeldTitles() {
    std::vector<std::string> titles;
    // Unlike Told, this reads what the centre holds now, so a replaced or removed notice no longer
    // counts. The first text is the title.
    for (const auto& shown : Centre().Current())
      if (shown.Content.Buttons.empty() && !shown.Content.Texts.empty())
        titles.push_back(shown.Content.Texts[0]);
    return titles;
  }
  // How often today's log holds the text.
  static std::size_t Logged(std::string_view text) {
    // Flushing first puts lines written moments ago into the file before it is read.
    Log::Flush();
    const auto log = ReadText(Config::Folder() / "logs" / Log::FileName(std::chrono::system_clock::now()));
    std::size_t count = 0;
    // Each search resumes one character past the last hit, so overlapping hits count: "aa" in
    // "aaa" counts 2. An absent text gives 0.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // A fresh instance, which shows the same mails again.
  void Remake() {
    Settings::Set(Notifier::ShownKey, std::nullopt);
    // Make(false) skips Begin, because the registration was already begun by the test's first
    // Make.
    notifier_.reset();
    Make(false);
  }
};

TEST_F(NotifierClickTest, ABodyClickOpensItsLinkElseTheStartPage) {
  Make();
  struct Case {
    const char* Name;
    std::string Arguments;
    std::string Opened;
  };
  // The rows show the rule. Any absolute url is opened whatever the do value is, even a mailto
  // under an unknown action. A missing or relative url falls back to the start page.
  const std::vector<Case> cases = {
      {"a link", "do=open;url=https://app.mossquill.example/inbox/t9",
       "https://app.mossquill.example/inbox/t9"},
      {"no link", "do=open", Config::Start().ToString()},
      {"not absolute", "do=open;url=/inbox/t9", Config::Start().ToString()},
      {"another action", "do=dance;url=mailto:ada@example.com", "mailto:ada@example.com"},
      {"no action", "url=https://app.mossquill.example/x", "https://app.mossquill.example/x"},
  };
  for (const auto& [name, arguments, link] : cases) {
    SCOPED_TRACE(name);
    // Reset per case, so each expectation sees only its own opening and report.
    opened_.clear();
    reports_.Mark();
    // The click is built by hand with no typed input. Run waits for Respond to finish, so no
    // pumping is needed before the checks.
    AppNotificationActivatedEventArgs click{arguments, AppNotificationArguments::Decode(arguments), {}};
    Run(notifier_->Respond(click));
    EXPECT_EQ(opened_, std::vector<std::string>{link});
    EXPECT_EQ(Named("notification opened").size(), 1u);
  }
  // Across all five cases, opening a link never calls the API.
  EXPECT_TRUE(ApiRequests().empty());
}

TEST_F(NotifierClickTest, ALinkThatCannotBeOpenedIsReportedWithTheAction) {
  Make();
  // The throwing OpenLink shows that Respond keeps the failure to itself: Run returns, and the
  // failure becomes one error report carrying the do value.
  notifier_->OpenLink = [](const Core::Uri&) { throw std::runtime_error("panel gone"); };
  Run(notifier_->Respond({"do=dance", {{"do", "dance"}}, {}}));
  const auto failed = Named("notification click failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, Core::ReportLevel::Error);
  EXPECT_EQ(Prop(failed[0], "do"), "dance");
  EXPECT_TRUE(Named("notification opened").empty());
}

TEST_F(NotifierClickTest, ButtonsSendTheirActionAndDoneAndReadClearTheConversation) {
  Make();
  struct Case {
    const char* Name;
    bool Unsubscribe;
    std::string Body;
    bool Cleared;
  };
  // Done and read clear the conversation's notification, and unsubscribe leaves it. The read body
  // carries a through field derived from the mail's time, so it is built with Api::Body rather
  // than written out.
  const std::vector<Case> cases = {
      {"done", false, R"({"action":"done","messageId":"m1"})", true},
      {"read", false,
       Api::Body({{"action", "read"}, {"messageId", "m1"}, {"through", "2026-12-08T10:24:00.0000000+00:00"}}),
       true},
      {"unsubscribe", true, R"({"action":"unsubscribe","messageId":"m1"})", false},
  };
  for (const auto& [name, unsubscribe, body, cleared] : cases) {
    SCOPED_TRACE(name);
    Service().Clear();
    reports_.Mark();
    // A fresh instance, which shows the same mail again.
    Settings::Set(Notifier::ShownKey, std::nullopt);
    notifier_.reset();
    // Begin is skipped because the registration has already begun.
    Make(false);
    auto mail = Mail("m1");
    mail.Unsubscribe = unsubscribe;
    const auto id = Shown(mail);
    // Only done uses the Done button. Read and unsubscribe share the third button, whose meaning
    // follows mail.Unsubscribe.
    ASSERT_TRUE(Centre().Activate(id, std::string(name) == "done" ? Done : Third));
    const auto step = reports_.WaitFor("notification action");
    ASSERT_TRUE(step);
    EXPECT_EQ(Prop(*step, "action"), name);
    const auto requests = ApiRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, ActionPath);
    EXPECT_EQ(requests[0].Body, body);
    // Cleared cases expect the notification gone from the centre, and unsubscribe expects it kept.
    EXPECT_EQ(Centre().Find(id).has_value(), !cleared);
    // Empties the centre, so the next case's notification is the only one there.
    Run(Centre().RemoveAllAsync());
  }
}

TEST_F(NotifierClickTest, SendCreatesFillsAndSendsADraftThenClears) {
  Make();
  const auto id = Shown();
  // The outer spaces and line breaks of the typed reply are dropped. The inner line breaks and the
  // markup reach ReplyHtml::Compose as typed, together with the quote the draft already held.
  ASSERT_TRUE(Centre().Activate(id, Send, {{"reply", "  Thanks!\r\n\r\n<b>sure</b>  "}}));
  ASSERT_TRUE(reports_.WaitFor("notification reply sent"));
  const auto requests = ApiRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, DraftsPath);
  EXPECT_EQ(requests[0].Body, R"({"mode":"reply","parentId":"m1"})");
  EXPECT_EQ(requests[1].Method, "PATCH");
  ASSERT_TRUE(requests[1].Path.starts_with(DraftsPath + "/dr-"));
  // The draft id comes from the service's creation answer. Cutting it from the PATCH path, past
  // the slash, lets the send path be checked against the same id.
  const auto draft = requests[1].Path.substr(DraftsPath.size() + 1);
  EXPECT_EQ(requests[1].Body,
            Api::Body({{"html",
                        Core::ReplyHtml::Compose("Thanks!\r\n\r\n<b>sure</b>",
                                                 "<blockquote>Earlier in the conversation.</blockquote>")}}));
  EXPECT_EQ(requests[2].Method, "POST");
  EXPECT_EQ(requests[2].Path, DraftsPath + "/" + draft + "/send");
  EXPECT_EQ(requests[2].Body, "{}");
  // A sent reply removes the conversation's notification from the centre.
  EXPECT_FALSE(Centre().Find(id));
}

TEST_F(NotifierClickTest, MissingOrEmptyIdsAndBlankRepliesDoNothing) {
  Make();
  // Each click lacks business, thread or message, or has one of them empty. Otherwise it is a
  // reply whose text is blank or absent.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> clicks = {
      {"do=done;t=t1;m=m1", {}},
      {"do=done;b=;t=t1;m=m1", {}},
      {"do=read;b=b1;t=;m=m1", {}},
      {"do=unsubscribe;b=b1;t=t1;m=", {}},
      {"do=reply;b=b1;t=t1;m=m1", {{"reply", " \t\r\n "}}},
      {"do=reply;b=b1;t=t1;m=m1", {}},
      {"do=reply;b=;m=m1", {{"reply", "hi"}}},
      {"do=reply;b=b1", {{"reply", "hi"}}},
  };
  for (const auto& [arguments, input] : clicks) {
    SCOPED_TRACE(arguments);
    Run(notifier_->Respond({arguments, AppNotificationArguments::Decode(arguments), input}));
  }
  // Settling lets any late work surface. The checks then prove that nothing was sent, reported or
  // even told as a failure.
  Settle();
  EXPECT_TRUE(ApiRequests().empty());
  EXPECT_TRUE(reports_.Events().empty());
  EXPECT_EQ(shown_.Size(), 0u);
}

TEST_F(NotifierClickTest, AFailedActionIsReportedAndToldWithTheLink) {
  Make();
  auto mail = Mail("m1");
  // With an empty subject, the failure text says "The conversation" where the sign-in case below
  // names the subject "Engines".
  mail.Subject = "";
  const auto id = Shown(mail);
  // Only the next request on the action path fails with 500.
  Service().AnswerNext(ActionPath, 500);
  ASSERT_TRUE(Centre().Activate(id, Done));
  const auto warned = reports_.WaitFor("notification action failed");
  ASSERT_TRUE(warned);
  EXPECT_EQ(Prop(*warned, "action"), "done");
  PumpUntil([this] { return !Told().empty(); });
  const auto told = Told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Texts, (std::vector<std::string>{"Couldn\xE2\x80\x99t mark it as done",
                                                     "The conversation is still in your inbox. Check your "
                                                     "connection and try again."}));
  // Clicking the failure notice opens the mail's conversation.
  EXPECT_EQ(ArgumentsOf(told[0].Arguments),
            (std::map<std::string, std::string>{{"do", "open"},
                                                {"url", "https://app.mossquill.example/inbox/t1"}}));
  EXPECT_TRUE(Centre().Find(id)) << "the conversation's notification stays";
}

TEST_F(NotifierClickTest, AnActionRefusedAsSignedOutAsksToSignInAndOpensTheStartPage) {
  Make();
  struct Case {
    const char* Name;
    std::size_t Button;
    std::string Path;
    std::string Body;
  };
  // The reply row shows the typed text quoted with its line break and following space collapsed:
  // "Meet\n at noon." becomes "Meet at noon.".
  const std::vector<Case> cases = {
      {"done", Done, ActionPath, "Engines is still in your inbox. Sign in, then try again."},
      {"reply", Send, DraftsPath, "Your reply wasn\xE2\x80\x99t sent. You wrote: Meet at noon."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case name doubles as the mail id, so each case shows a mail of its own.
    const auto id = Shown(c.Name);
    const auto before = Told().size();
    // A 401 whose body names signed_out turns the failure into a request to sign in.
    Service().AnswerNext(c.Path, 401, 1, R"({"error":"signed_out","message":"Sign in first."})");
    ASSERT_TRUE(Centre().Activate(id, c.Button, {{"reply", "Meet\n at noon."}}));
    PumpUntil([&] { return Told().size() > before; });
    const auto told = Told();
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_EQ(told.back().Texts, (std::vector<std::string>{"Sign in to Mossquill first", c.Body}));
    // A sign-in notice opens the start page rather than the conversation.
    EXPECT_EQ(ArgumentsOf(told.back().Arguments).at("url"), Config::Start().ToString());
  }
  // HeldTitles reads the centre, so only the latest sign-in notice counts here, while Told still
  // holds both.
  EXPECT_EQ(HeldTitles(), std::vector<std::string>{"Sign in to Mossquill first"})
      << "each refusal replaces the last notice rather than adding one";
}

TEST_F(NotifierClickTest, AFailedReplySaysWhetherItWasSavedAndKeepsTheTypedText) {
  Make();
  // The planned answer fixes the draft id as dr-planned, so answers for the later paths can be
  // staged before the press.
  const std::string planned = R"({"draft":{"id":"dr-planned","html":""}})";
  const std::string saved = "It\xE2\x80\x99s saved as a draft. Open it to send it again.";
  const std::string notSaved = "It wasn\xE2\x80\x99t saved. You wrote: Meet at noon.";
  struct Case {
    const char* Name;
    std::function<void()> Plan;
    std::size_t Requests;
    std::string Body;
  };
  // Only a created and filled draft counts as saved, which is the case where just the send failed.
  // The expected request counts of 1, 1, 2 and 3 show where each case stopped.
  const std::vector<Case> cases = {
      {"creating fails", [] { Service().AnswerNext(DraftsPath, 500); }, 1, notSaved},
      {"no draft id", [] { Service().AnswerNextAs(DraftsPath, 201, "", R"({"draft":{"html":"x"}})"); }, 1,
       notSaved},
      {"filling fails",
       [&] {
         Service().AnswerNextAs(DraftsPath, 201, "", planned);
         Service().AnswerNext(DraftsPath + "/dr-planned", 503);
       },
       2, notSaved},
      {"sending fails",
       [&] {
         Service().AnswerNextAs(DraftsPath, 201, "", planned);
         Service().AnswerNext(DraftsPath + "/dr-planned", 200, 1, "{}");
         Service().AnswerNext(DraftsPath + "/dr-planned/send", 500);
       },
       3, saved},
  };
  for (const auto& [name, plan, requests, body] : cases) {
    SCOPED_TRACE(name);
    Service().Clear();
    reports_.Mark();
    // A fresh instance, which shows the same mail again.
    Settings::Set(Notifier::ShownKey, std::nullopt);
    notifier_.reset();
    Make(false);
    const auto before = Told().size();
    const auto id = Shown();
    // Staged after the mail is shown and just before the press, so the press's requests meet these
    // answers.
    plan();
    ASSERT_TRUE(Centre().Activate(id, Send, {{"reply", "Meet\n at noon."}}));
    ASSERT_TRUE(reports_.WaitFor("notification reply failed"));
    PumpUntil([&] { return Told().size() > before; });
    EXPECT_EQ(ApiRequests().size(), requests);
    const auto told = Told();
    ASSERT_EQ(told.size(), before + 1);
    // The title names the mail's Title.
    EXPECT_EQ(told.back().Texts,
              (std::vector<std::string>{"Reply to Ada Lovelace wasn\xE2\x80\x99t sent", body}));
    EXPECT_EQ(ArgumentsOf(told.back().Arguments).at("url"), "https://app.mossquill.example/inbox/t1");
    EXPECT_TRUE(Centre().Find(id)) << "nothing was sent, so the conversation stays";
    EXPECT_TRUE(Named("notification reply sent").empty());
  }
}

TEST_F(NotifierClickTest, WorkOfASessionThatEndedShowsNothingAndSendsNothingMore) {
  Make();
  struct Case {
    const char* Name;
    std::string Held;
    std::optional<int> Answer;  // of the held request, else its own
    // Starts the work, which waits for the held request.
    std::function<void()> Start;
    // Whether the work finished as if its session went on.
    std::function<bool()> WentOn;
  };
  // A path served by the local service. Holding it keeps the mail waiting for its icon before it
  // shows.
  const std::string picture = "/pictures/png";
  const std::vector<Case> cases = {
      {"a held action that fails", ActionPath, 500, [this] { ASSERT_TRUE(Centre().Activate(Shown(), Done)); },
       [this] { return !Named("notification action failed").empty(); }},
      {"a held reply", DraftsPath, std::nullopt,
       [this] {
         ASSERT_TRUE(Centre().Activate(Shown(), Send, {{"reply", "From the old account"}}));
       },
       [this] {
         return !Named("notification reply sent").empty() || !Named("notification reply failed").empty();
       }},
      {"a mail waiting for its picture", picture, std::nullopt,
       [&] {
         auto mail = Mail("m1");
         mail.Icon = Core::Uri::TryParse(Service().BaseUrl() + picture);
         notifier_->Show(Notice(std::move(mail)));
       },
       [] { return !Centre().Current().empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Service().Clear();
    reports_.Mark();
    Remake();
    // The baseline count lets only a drop from this case satisfy the wait.
    const auto dropped = Logged("dropped: the session it began in has ended");
    // The service keeps the next request on that path unanswered until Release, leaving the work
    // suspended mid-flight.
    Service().HangNext(c.Held);
    c.Start();
    ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
    // Snapshots taken while the work is held, against which nothing more may be added.
    const auto requests = ApiRequests().size();
    const auto shown = shown_.Size();
    // This ends the session the held work began in, before that work can resume.
    notifier_->ClearAll();
    Service().Release(c.Held, c.Answer);
    // The wait ends on either the drop or the outcome that would mean the work went on, so a wrong
    // result shows quickly.
    PumpUntil([&] { return Logged("dropped: the session it began in has ended") > dropped || c.WentOn(); });
    Settle();
    EXPECT_FALSE(c.WentOn());
    EXPECT_EQ(shown_.Size(), shown) << "nothing of the old session shows after its end";
    EXPECT_EQ(ApiRequests().size(), requests) << "nothing more is sent with the new session";
    EXPECT_TRUE(Centre().Current().empty());
  }
}

TEST_F(NotifierClickTest, APressWhileItsNotificationsWorkIsUnderWaySendsNothing) {
  Make();
  const auto id = Shown();
  // Holding the done request keeps the notification's work under way for the presses that follow.
  Service().HangNext(ActionPath);
  ASSERT_TRUE(Centre().Activate(id, Done));
  ASSERT_TRUE(PumpUntil([&] { return Service().HeldCount() == 1; }));
  const auto ignored = Logged("notification press ignored");
  // Three presses of any kind during the work must each log an ignore and send nothing, so the
  // request count stays 1.
  ASSERT_TRUE(Centre().Activate(id, Done));
  ASSERT_TRUE(Centre().Activate(id, Third));
  ASSERT_TRUE(Centre().Activate(id, Send, {{"reply", "Twice?"}}));
  ASSERT_TRUE(PumpUntil([&] { return Logged("notification press ignored") == ignored + 3; }));
  EXPECT_EQ(ApiRequests().size(), 1u);
  Service().Release(ActionPath);
  ASSERT_TRUE(reports_.WaitFor("notification action"));
  Settle();
  // Releasing finishes just the first press, with one report and no retried requests.
  EXPECT_EQ(Named("notification action").size(), 1u);
  EXPECT_EQ(ApiRequests().size(), 1u);

  // Once its work ended, the notification answers again.
  const auto again = Shown("m2");
  Service().AnswerNext(ActionPath, 500);
  ASSERT_TRUE(Centre().Activate(again, Done));
  ASSERT_TRUE(reports_.WaitFor("notification action failed"));
  ASSERT_TRUE(PumpUntil([&] { return !Told().empty(); }));
  ASSERT_TRUE(Centre().Activate(again, Done));
  ASSERT_TRUE(PumpUntil([&] { return Named("notification action").size() == 2; }));
  // Three requests: the held done, the failed done and the successful retry.
  EXPECT_EQ(ApiRequests().size(), 3u);
}

TEST_F(NotifierClickTest, AMailsFailureNoticeGoesWhenALaterActionOnItGoesThrough) {
  Make();
  const std::string failedReply = "Reply to Ada Lovelace wasn\xE2\x80\x99t sent";
  struct Case {
    const char* Name;
    std::size_t Failing, Later;
    std::string FailingPath, Step;
    std::vector<std::string> Left;
  };
  // A failure notice goes when a later action on the same mail succeeds. An action on another mail
  // leaves it.
  const std::vector<Case> cases = {
      {"done, then done", Done, Done, ActionPath, "notification action", {}},
      {"done, then a reply", Done, Send, ActionPath, "notification reply sent", {}},
      {"mark as read, then unsubscribe on another mail",
       Third,
       Third,
       ActionPath,
       "notification action",
       {"Couldn\xE2\x80\x99t mark it as read"}},
      // The notice keeps the typed text, which a later "done" does not send.
      {"a reply, then done", Send, Done, DraftsPath, "notification action", {failedReply}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Service().Clear();
    reports_.Mark();
    Remake();
    // Emptying the centre after Remake makes HeldTitles count only this case's notices.
    Run(Centre().RemoveAllAsync());
    const auto id = Shown();
    Service().AnswerNext(c.FailingPath, 500);
    ASSERT_TRUE(Centre().Activate(id, c.Failing, {{"reply", "Soon."}}));
    // Waits for the failure notice to be the one plain notification held.
    ASSERT_TRUE(PumpUntil([&] { return HeldTitles().size() == 1; }));
    auto later = id;
    // Only the read case moves to mail m2, with Unsubscribe set so its third button unsubscribes.
    if (std::string_view(c.Name).ends_with("another mail")) {
      auto other = Mail("m2");
      other.Unsubscribe = true;
      later = Shown(other);
    }
    ASSERT_TRUE(Centre().Activate(later, c.Later, {{"reply", "Soon."}}));
    ASSERT_TRUE(reports_.WaitFor(c.Step));
    // The wait's result is ignored, and the next line reports any mismatch.
    PumpUntil([&] { return HeldTitles() == c.Left; });
    EXPECT_EQ(HeldTitles(), c.Left);
  }
}

TEST_F(NotifierClickTest, AHostileSubjectAndSenderComeBackUnchangedAndAddNoArgument) {
  Make();
  auto mail = Mail("m1");
  // Subject and sender carry separators, markup and an escape that the argument text could mistake
  // for structure.
  mail.Subject = "x;do=unsubscribe&m=evil <b>\"it's\"</b> %3B";
  mail.From = Core::Sender{"Ada=1;b=other;do=read", ""};
  const auto id = Shown(mail);
  const auto shown = Centre().Find(id);
  ASSERT_TRUE(shown);
  // Both the body's arguments and the Done button's must decode back to the originals.
  for (const auto& text : {shown->Content.Arguments, shown->Content.Buttons[Done].Arguments}) {
    const auto pairs = AppNotificationArguments::DecodePairs(text);
    // Eight pairs means the crafted values added no pair of their own.
    EXPECT_EQ(pairs.size(), 8u);
    const auto arguments = ArgumentsOf(text);
    EXPECT_EQ(arguments.at("subject"), mail.Subject);
    EXPECT_EQ(arguments.at("who"), "Ada=1;b=other;do=read");
    EXPECT_EQ(arguments.at("m"), "m1");
    EXPECT_EQ(arguments.at("b"), "b1");
  }
  EXPECT_EQ(shown->Content.Texts.at(1), mail.Subject);
  ASSERT_TRUE(Centre().Activate(id, Done));
  ASSERT_TRUE(reports_.WaitFor("notification action"));
  const auto requests = ApiRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, ActionPath);
  // The action still names m1 and the thread from the mail, not the values in the subject.
  EXPECT_EQ(requests[0].Body, R"({"action":"done","messageId":"m1"})");
}

TEST_F(NotifierClickTest, TheLaunchClickIsHandledOnceAndItsRepeatWithinTenSecondsDropped) {
  auto now = std::chrono::system_clock::now();
  // The clock is injected so the repeat window can be stepped without waiting.
  registration_->UseClock([&] { return now; });
  const std::string argument = "do=open;url=https://app.mossquill.example/inbox/launch";
  const AppNotificationActivatedEventArgs launch{argument, AppNotificationArguments::Decode(argument), {}};
  // The launch activation is given before Begin, as a process started by a click would have it.
  Centre().UseLaunchActivation(launch);
  registration_->Begin();
  // A notification whose body carries the same argument stands for the platform raising the launch again;
  // a clicked body goes, so each repeat is a notification of its own.
  const auto clickAgain = [] {
    AppNotificationBuilder builder;
    builder.AddArgument("do", "open")
        .AddArgument("url", "https://app.mossquill.example/inbox/launch")
        .AddText("x");
    auto again = builder.BuildNotification();
    Centre().Show(again);
    return Centre().Activate(again.Id, std::nullopt);
  };
  ASSERT_TRUE(clickAgain()) << "before the instance: it would be queued";
  Settle();
  // The instance comes after both the launch and its first repeat, yet the link opens only once.
  Make(false);
  PumpUntil([&] { return !opened_.empty(); });
  Settle();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://app.mossquill.example/inbox/launch"});

  // 9 s after the launch is inside the window, so this repeat is dropped.
  now += 9s;
  ASSERT_TRUE(clickAgain());
  Settle();
  EXPECT_EQ(opened_.size(), 1u) << "a repeat within 10 s is dropped";
  // Now 11 s after the launch, which is past the 10 s window, even though only 2 s have passed
  // since the dropped repeat.
  now += 2s;
  ASSERT_TRUE(clickAgain());
  PumpUntil([&] { return opened_.size() == 2; });
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(NotifierClickTest, AClickBeforeTheInstanceWaitsForIt) {
  // Begin without an instance, so the click must be kept until Make creates one.
  registration_->Begin();
  AppNotificationBuilder builder;
  builder.AddArgument("do", "open").AddArgument("url", "https://app.mossquill.example/early").AddText("x");
  auto early = builder.BuildNotification();
  Centre().Show(early);
  ASSERT_TRUE(Centre().Activate(early.Id, std::nullopt));
  Settle();
  Make(false);
  PumpUntil([&] { return !opened_.empty(); });
  EXPECT_EQ(opened_, std::vector<std::string>{"https://app.mossquill.example/early"});
}

}  // namespace
}  // namespace Mossquill::Tests
