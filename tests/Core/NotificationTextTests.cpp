#include "NotificationText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "Text.h"

namespace Mossquill::Core {

static void PrintTo(const NotificationText::MailText& text, std::ostream* os) {
  *os << text.ToString();
}

// The argument name alone would hide a value out of range: it reads as the last action.
static void PrintTo(NotificationText::Action action, std::ostream* os) {
  *os << NotificationText::Name(action) << " (" << static_cast<int>(action) << ")";
}

namespace {

using Action = NotificationText::Action;

struct CutCase {
  const char* Name;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.Name; }
  std::optional<std::string> Text;
  int Max;
  std::string Expected;
};

class NotificationTextCut : public testing::TestWithParam<CutCase> {};

TEST_P(NotificationTextCut, CollapsesAndCuts) {
  std::string cut = NotificationText::Cut(GetParam().Text, GetParam().Max);
  EXPECT_EQ(cut, GetParam().Expected);
  EXPECT_LE(Utf16::Length(cut), static_cast<std::size_t>(std::max(GetParam().Max, 0)));
  EXPECT_TRUE(Utf8::IsValid(cut));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextCut,
    testing::Values(CutCase{"Absent", std::nullopt, 10, ""}, CutCase{"Empty", "", 10, ""},
                    CutCase{"OnlyBlanks", " \t\r\n ", 10, ""},
                    CutCase{"RunsBecomeOneBlank", " \t\r\n ab \t\r\n\n  cd\t \r\n", 10, "ab cd"},
                    CutCase{"UnicodeWhiteSpace", "\u00A0ab\u2028\u3000cd\u2029\u0085", 10, "ab cd"},
                    CutCase{"Fits", "abcd", 4, "abcd"}, CutCase{"CutWithEllipsis", "abcdef", 4, "abc\u2026"},
                    CutCase{"BlankBeforeCutTrimmed", "ab cdef", 4, "ab\u2026"},
                    CutCase{"CountsUtf16Units", "\u00E9\u00E9\u00E9\u00E9", 4, "\u00E9\u00E9\u00E9\u00E9"},
                    CutCase{"PairCountsTwo", "a\U0001F600", 3, "a\U0001F600"},
                    CutCase{"NeverSplitsAPair", "a\U0001F600bc", 3, "a\u2026"},
                    CutCase{"PairBeforeTheCutKept", "\U0001F600bcd", 4, "\U0001F600b\u2026"},
                    CutCase{"OneUnitIsTheEllipsis", "abc", 1, "\u2026"},
                    CutCase{"ZeroGivesNothing", "abc", 0, ""}, CutCase{"NegativeGivesNothing", "abc", -3, ""},
                    CutCase{"ZeroStillKeepsEmpty", "  ", 0, ""},
                    CutCase{"InvalidBytesBecomeReplacement", "a\xED\xA0\x80", 10, "a\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.Name; });

struct MailCase {
  const char* Name;
  friend void PrintTo(const MailCase& c, std::ostream* os) { *os << c.Name; }
  std::optional<std::string> Who, Address, Business, Subject, Preview;
  NotificationText::MailText Expected;
};

class NotificationTextMail : public testing::TestWithParam<MailCase> {};

TEST_P(NotificationTextMail, BuildsTheThreeLines) {
  const MailCase& c = GetParam();
  EXPECT_EQ(NotificationText::Mail(c.Who, c.Address, c.Business, c.Subject, c.Preview), c.Expected);
}

const std::string Long121 = std::string(118, 'x') + " yz";  // 121 units; the cut ends on the blank
const std::string Long61 = std::string(61, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextMail,
    testing::Values(
        MailCase{"NameAndBusiness",
                 " Ann  Lee ",
                 "ann@acme.example",
                 " Acme ",
                 "Invoice",
                 "Hi there",
                 {"Ann Lee \u00B7 Acme", "Invoice", "Hi there"}},
        MailCase{
            "BlankNameUsesAddress", " \t", " ann@acme.example ", {}, "S", {}, {"ann@acme.example", "S", ""}},
        MailCase{"NothingGivesNewMessage", "  ", "", {}, "S", "P", {"New message", "S", "P"}},
        MailCase{"AllAbsent", {}, {}, {}, {}, {}, {"New message", "(no subject)", ""}},
        MailCase{"BlankBusinessLeftOut", "Ann", {}, "   ", "S", {}, {"Ann", "S", ""}},
        MailCase{"EmptySubject", "Ann", {}, {}, "", {}, {"Ann", "(no subject)", ""}},
        MailCase{"BlankSubject", "Ann", {}, {}, " \n ", {}, {"Ann", "(no subject)", ""}},
        MailCase{"LongSubject", "Ann", {}, {}, Long121, {}, {"Ann", std::string(118, 'x') + "\u2026", ""}},
        MailCase{"LongNameAndBusiness",
                 Long61,
                 {},
                 std::string(41, 'b'),
                 "S",
                 {},
                 {std::string(59, 'n') + "\u2026 \u00B7 " + std::string(39, 'b') + "\u2026", "S", ""}},
        MailCase{"PreviewCollapsed",
                 "Ann",
                 {},
                 {},
                 "S",
                 "line one\r\n\r\nline two",
                 {"Ann", "S", "line one line two"}},
        MailCase{"LongPreview",
                 "Ann",
                 {},
                 {},
                 "S",
                 std::string(181, 'p'),
                 {"Ann", "S", std::string(179, 'p') + "\u2026"}}),
    [](const testing::TestParamInfo<MailCase>& info) { return info.param.Name; });

TEST(NotificationTextMailNotice, UsesSenderNotTitle) {
  Notice::Mail mail;
  mail.Title = "Acme support";
  mail.Subject = "Invoice";
  mail.Preview = "Hello";
  EXPECT_EQ(NotificationText::Mail(mail), (NotificationText::MailText{"New message", "Invoice", "Hello"}));

  mail.From = Sender{"", "ann@acme.example"};
  mail.Business = "Acme";
  EXPECT_EQ(NotificationText::Mail(mail).Title, "ann@acme.example \u00B7 Acme");
}

struct CatchUpCase {
  const char* Name;
  friend void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.Name; }
  int Count;
  std::vector<std::string> Names;
  std::string Body;
};

class NotificationTextCatchUp : public testing::TestWithParam<CatchUpCase> {};

TEST_P(NotificationTextCatchUp, NamesTheNewestSenders) {
  auto [title, body] = NotificationText::CatchUpText(GetParam().Count, GetParam().Names);
  EXPECT_EQ(title, std::to_string(GetParam().Count) + " new messages while you were away");
  EXPECT_EQ(body, GetParam().Body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextCatchUp,
    testing::Values(CatchUpCase{"SevenFromSix",
                                7,
                                {"A", "B", "A", "C", "D", "E", "F"},
                                "A, B, C and 3 others. Open your inbox to read them."},
                    CatchUpCase{"FourDistinct",
                                6,
                                {"A", "B", "B", "C", "A", "D"},
                                "A, B, C and 1 other. Open your inbox to read them."},
                    CatchUpCase{
                        "ThreeDistinct", 6, {"A", "B", "C", "C"}, "A, B, C. Open your inbox to read them."},
                    CatchUpCase{"OneSender", 6, {"Ann", "Ann"}, "Ann. Open your inbox to read them."},
                    CatchUpCase{"CaseMatters", 6, {"ann", "Ann"}, "ann, Ann. Open your inbox to read them."}),
    [](const testing::TestParamInfo<CatchUpCase>& info) { return info.param.Name; });

struct ActionCase {
  const char* Name;
  friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.Name; }
  Action Value;
  std::string Title;
  std::string ArgumentName;
};

class NotificationTextActions : public testing::TestWithParam<ActionCase> {};

TEST_P(NotificationTextActions, TitleAndName) {
  EXPECT_EQ(NotificationText::Title(GetParam().Value), GetParam().Title);
  EXPECT_EQ(NotificationText::Name(GetParam().Value), GetParam().ArgumentName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextActions,
    testing::Values(ActionCase{"Reply", Action::Reply, "Reply", "reply"},
                    ActionCase{"Done", Action::Done, "Done", "done"},
                    ActionCase{"Read", Action::Read, "Mark as read", "read"},
                    ActionCase{"Unsubscribe", Action::Unsubscribe, "Unsubscribe", "unsubscribe"},
                    ActionCase{"OutOfRange", static_cast<Action>(7), "Unsubscribe", "unsubscribe"},
                    ActionCase{"Negative", static_cast<Action>(-1), "Unsubscribe", "unsubscribe"}),
    [](const testing::TestParamInfo<ActionCase>& info) { return info.param.Name; });

TEST(NotificationTextActionNames, FromNameIsExact) {
  for (Action action : {Action::Reply, Action::Done, Action::Read, Action::Unsubscribe}) {
    EXPECT_EQ(NotificationText::FromName(NotificationText::Name(action)), action);
  }
  EXPECT_EQ(NotificationText::FromName("Done"), std::nullopt);
  EXPECT_EQ(NotificationText::FromName(""), std::nullopt);
  EXPECT_EQ(NotificationText::FromName(" done"), std::nullopt);
  EXPECT_EQ(NotificationText::FromName(std::nullopt), std::nullopt);
}

TEST(NotificationTextButtons, ReadOrUnsubscribeBesideDone) {
  EXPECT_EQ(NotificationText::Buttons(true), (std::array<Action, 2>{Action::Done, Action::Unsubscribe}));
  EXPECT_EQ(NotificationText::Buttons(false), (std::array<Action, 2>{Action::Done, Action::Read}));
}

TEST(NotificationTextFixed, TestNotificationTexts) {
  EXPECT_EQ(NotificationText::TestTitle, "Mossquill");
  EXPECT_EQ(NotificationText::TestBody, "Notifications are on. New mail will show up here.");
}

struct FailedCase {
  const char* Name;
  friend void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.Name; }
  Action Value;
  std::optional<std::string> Subject;
  std::string Title;
  std::string Body;
};

class NotificationTextFailed : public testing::TestWithParam<FailedCase> {};

TEST_P(NotificationTextFailed, TellsWhatWentWrong) {
  auto [title, body] = NotificationText::Failed(GetParam().Value, GetParam().Subject);
  EXPECT_EQ(title, GetParam().Title);
  EXPECT_EQ(body, GetParam().Body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextFailed,
    testing::Values(
        FailedCase{"Reply", Action::Reply, "Invoice", "Reply wasn\u2019t sent",
                   "It\u2019s saved as a draft. Open it to send it again."},
        FailedCase{"Done", Action::Done, "  Invoice  ", "Couldn\u2019t mark it as done",
                   "Invoice is still in your inbox. Check your connection and try again."},
        FailedCase{"ReadNoSubject", Action::Read, std::nullopt, "Couldn\u2019t mark it as read",
                   "The conversation is still unread. Check your connection and try again."},
        FailedCase{"DoneBlankSubject", Action::Done, " ", "Couldn\u2019t mark it as done",
                   "The conversation is still in your inbox. Check your connection and try again."},
        FailedCase{"LongSubject", Action::Read, std::string(81, 's'), "Couldn\u2019t mark it as read",
                   std::string(79, 's') + "\u2026 is still unread. Check your connection and try again."},
        FailedCase{"Unsubscribe", Action::Unsubscribe, "Invoice", "Couldn\u2019t unsubscribe",
                   "Open the message and use its unsubscribe link."},
        FailedCase{"OutOfRange", static_cast<Action>(9), "Invoice", "Couldn\u2019t unsubscribe",
                   "Open the message and use its unsubscribe link."}),
    [](const testing::TestParamInfo<FailedCase>& info) { return info.param.Name; });

TEST(NotificationTextReplyFailed, NamesTheRecipientWhenKnown) {
  const std::string body = "It\u2019s saved as a draft. Open it to send it again.";
  EXPECT_EQ(NotificationText::ReplyFailed(" Ann  Lee "),
            std::make_pair(std::string("Reply to Ann Lee wasn\u2019t sent"), body));
  EXPECT_EQ(NotificationText::ReplyFailed(std::string(61, 'n')),
            std::make_pair("Reply to " + std::string(59, 'n') + "\u2026 wasn\u2019t sent", body));
  EXPECT_EQ(NotificationText::ReplyFailed(" \t"),
            std::make_pair(std::string("Reply wasn\u2019t sent"), body));
  EXPECT_EQ(NotificationText::ReplyFailed(std::nullopt),
            std::make_pair(std::string("Reply wasn\u2019t sent"), body));
}

TEST(NotificationTextReplyNotSaved, GivesTheTypedTextBackCutLikeAPreview) {
  const auto [title, body] = NotificationText::ReplyNotSaved("Ann", "See you\r\n  at noon");
  EXPECT_EQ(title, "Reply to Ann wasn\u2019t sent");
  EXPECT_EQ(body, "It wasn\u2019t saved. You wrote: See you at noon");
  const auto [_, cut] = NotificationText::ReplyNotSaved(std::nullopt, std::string(300, 'r'));
  EXPECT_EQ(Utf16::Length(cut), 180u);
  EXPECT_TRUE(cut.ends_with("r\u2026"));
}

TEST(NotificationTextSignedOut, AsksToSignInAndNeverToCheckTheConnection) {
  struct Case {
    const char* Name;
    Action Value;
    std::optional<std::string> Subject;
    std::optional<std::string> Unsaved;
    std::string Body;
  };
  const std::vector<Case> cases = {
      {"done", Action::Done, " Invoice ", std::nullopt,
       "Invoice is still in your inbox. Sign in, then try again."},
      {"read without subject", Action::Read, std::nullopt, std::nullopt,
       "The conversation is still unread. Sign in, then try again."},
      {"unsubscribe", Action::Unsubscribe, "Invoice", std::nullopt,
       "Sign in, then open the message and use its unsubscribe link."},
      {"reply kept in a draft", Action::Reply, "Invoice", std::nullopt,
       "Your reply is saved as a draft. Sign in, then open it to send it."},
      {"reply not kept", Action::Reply, "Invoice", "See you\r\n  at noon",
       "Your reply wasn\u2019t sent. You wrote: See you at noon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [title, body] = NotificationText::SignedOut(c.Value, c.Subject, c.Unsaved);
    EXPECT_EQ(title, "Sign in to Mossquill first");
    EXPECT_EQ(body, c.Body);
  }
  const auto [_, cut] = NotificationText::SignedOut(Action::Reply, std::nullopt, std::string(300, 'r'));
  EXPECT_EQ(Utf16::Length(cut), 180u);
}

}  // namespace
}  // namespace Mossquill::Core
