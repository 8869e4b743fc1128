#include "Notice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Json.h"

namespace Mossquill::Core {

// Failures show the notice's text form.
static void PrintTo(const Notice& notice, std::ostream* os) {
  *os << notice.ToString();
}

namespace {

// A valid mail with the given members added at the end.
std::string MailJson(const std::string& extra = "") {
  return R"({"kind":"mail","id":"m1","at":"2026-12-08T10:24:00Z","businessId":"b1","threadId":"t1",)"
         R"("url":"https://app.mossquill.example/inbox/t1")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

Notice::Mail ParseMail(const std::string& json) {
  Notice notice = Notice::Parse(json);
  const Notice::Mail* mail = notice.As<Notice::Mail>();
  if (!mail) throw std::logic_error("not a mail: " + notice.ToString());
  return *mail;
}

std::string FormatMessage(const std::string& json) {
  try {
    Notice::Parse(json);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "(parsed)";
}

Uri Address(const char* text) {
  return *Uri::TryParse(text);
}

TEST(NoticeParse, FullMailReadsEveryMember) {
  const std::string json =
      R"({"kind":"mail","id":"m7","at":"2026-12-08T10:24:00+01:00","businessId":"b2",)"
      R"("threadId":"t9","title":"Acme support","subject":"Invoice","preview":"Hello there",)"
      R"("from":{"name":" Ann  Lee ","address":"ann@acme.example"},)"
      R"("icon":"https://cdn.mossquill.example/a.png","business":"Acme",)"
      R"("url":"https://app.mossquill.example/inbox/t9","unsubscribe":true,"badge":4,)"
      R"("extra":[1,2]})";
  Notice::Mail expected("m7", DateTimeOffset::FromParts(2026, 12, 8, 10, 24, 0, 0, 60), "b2", "t9",
                        "Acme support", "Invoice", "Hello there", Sender{" Ann  Lee ", "ann@acme.example"},
                        Address("https://cdn.mossquill.example/a.png"), "Acme",
                        Address("https://app.mossquill.example/inbox/t9"), true, 4);
  Notice notice = Notice::Parse(json);
  EXPECT_EQ(notice, Notice(expected));
  EXPECT_EQ(notice.As<Notice::Mail>()->At.OffsetMinutes(), 60);
}

TEST(NoticeParse, MinimalMailTakesDefaults) {
  Notice::Mail mail = ParseMail(MailJson());
  EXPECT_EQ(mail.Title, "");
  EXPECT_EQ(mail.Subject, "");
  EXPECT_EQ(mail.Preview, "");
  EXPECT_EQ(mail.From, std::nullopt);
  EXPECT_EQ(mail.Icon, std::nullopt);
  EXPECT_EQ(mail.Business, std::nullopt);
  EXPECT_FALSE(mail.Unsubscribe);
  EXPECT_EQ(mail.Badge, std::nullopt);
}

TEST(NoticeParse, EmptyIdentitiesAreAccepted) {
  Notice::Mail mail = ParseMail(
      R"({"kind":"mail","id":"","at":"2026-12-08T10:24:00Z","businessId":"","threadId":"","url":"http://a.example/"})");
  EXPECT_EQ(mail.Id, "");
  EXPECT_EQ(mail.BusinessId, "");
  EXPECT_EQ(mail.ThreadId, "");
}

TEST(NoticeParse, DateWithoutOffsetIsUtcAndAnOffsetIsKept) {
  Notice::Mail utc = ParseMail(MailJson(R"("at":"2026-12-08T10:24:00")"));
  EXPECT_EQ(utc.At, DateTimeOffset::FromParts(2026, 12, 8, 10, 24, 0));
  EXPECT_EQ(utc.At.OffsetMinutes(), 0);
  EXPECT_EQ(utc.At.Hour(), 10);

  Notice::Mail plusOne = ParseMail(MailJson(R"("at":"2026-12-08T10:24:00+01:00")"));
  EXPECT_EQ(plusOne.At.OffsetMinutes(), 60);
  EXPECT_EQ(plusOne.At.Hour(), 10);
  EXPECT_EQ(plusOne.At, DateTimeOffset::FromParts(2026, 12, 8, 9, 24, 0));
}

struct ErrorCase {
  const char* Name;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.Name; }
  std::string Json;
  std::string Message;
};

class NoticeParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(NoticeParseErrors, RaisesTheFormatError) {
  EXPECT_EQ(FormatMessage(GetParam().Json), GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeParseErrors,
    testing::Values(
        ErrorCase{"OnlyKind", R"({"kind":"mail"})", "no id"},
        ErrorCase{"IdOnly", R"({"kind":"mail","id":"m1"})", "no at"},
        ErrorCase{"AtNotADate", R"({"kind":"mail","id":"m1","at":"next tuesday"})", "bad date next tuesday"},
        ErrorCase{"AtEmpty", R"({"kind":"mail","id":"m1","at":""})", "bad date "},
        ErrorCase{"AtNumber", R"({"kind":"mail","id":"m1","at":20261208})", "no at"},
        ErrorCase{"IdNull", R"({"kind":"mail","id":null,"at":"x"})", "no id"},
        ErrorCase{"FirstFailureWins", R"({"kind":"mail","at":"x","url":"/x"})", "no id"},
        ErrorCase{"NoBusinessId", R"({"kind":"mail","id":"m1","at":"2026-12-08T10:24:00Z"})",
                  "no businessId"},
        ErrorCase{"NoThreadId", R"({"kind":"mail","id":"m1","at":"2026-12-08T10:24:00Z","businessId":"b"})",
                  "no threadId"},
        ErrorCase{"NoUrl",
                  R"({"kind":"mail","id":"m1","at":"2026-12-08T10:24:00Z","businessId":"b","threadId":"t"})",
                  "no url"},
        ErrorCase{"UrlNumber", MailJson(R"("url":5)"), "no url"},
        ErrorCase{"UrlRelative", MailJson(R"("url":"/inbox/t1")"), "bad url"},
        ErrorCase{"UrlData", MailJson(R"("url":"data:text/html,hi")"), "bad url"},
        ErrorCase{"UrlOtherScheme", MailJson(R"("url":"ftp://files.example/a")"), "bad url"},
        ErrorCase{"UrlJavascript", MailJson(R"x("url":"javascript:alert(1)")x"), "bad url"},
        ErrorCase{"ReadWithoutThread", R"({"kind":"read","badge":2})", "no threadId"},
        ErrorCase{"CapitalKind", R"({"kind":"Mail"})", "unknown kind Mail"},
        ErrorCase{"OtherKind", R"({"kind":"invite"})", "unknown kind invite"},
        ErrorCase{"EmptyKind", R"({"kind":""})", "unknown kind "},
        ErrorCase{"NumericKind", R"({"kind":1})", "unknown kind (none)"},
        ErrorCase{"NoKind", R"({"id":"m1"})", "unknown kind (none)"},
        ErrorCase{"Array", R"([{"kind":"read","threadId":"t"}])", "not an object"},
        ErrorCase{"String", R"("mail")", "not an object"}, ErrorCase{"Null", "null", "not an object"},
        ErrorCase{"LoneBrace", "{", "not JSON"}, ErrorCase{"Empty", "", "not JSON"},
        ErrorCase{"TrailingText", R"({"kind":"read","threadId":"t"} x)", "not JSON"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.Name; });

TEST(NoticeParse, NotJsonCarriesTheJsonErrorAsCause) {
  try {
    Notice::Parse("{");
    FAIL() << "parsed";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "not JSON");
    std::exception_ptr inner = InnerOf(e);
    ASSERT_TRUE(inner);
    EXPECT_THROW(std::rethrow_exception(inner), JsonError);
  }
}

struct FieldCase {
  const char* Name;
  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.Name; }
  std::string Member;
  bool Unsubscribe;
  std::optional<std::int32_t> Badge;
};

class NoticeMailFields : public testing::TestWithParam<FieldCase> {};

TEST_P(NoticeMailFields, OptionalFieldsNeverFail) {
  Notice::Mail mail = ParseMail(MailJson(GetParam().Member));
  EXPECT_EQ(mail.Unsubscribe, GetParam().Unsubscribe);
  EXPECT_EQ(mail.Badge, GetParam().Badge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeMailFields,
    testing::Values(FieldCase{"UnsubscribeTrue", R"("unsubscribe":true)", true, {}},
                    FieldCase{"UnsubscribeFalse", R"("unsubscribe":false)", false, {}},
                    FieldCase{"UnsubscribeString", R"("unsubscribe":"true")", false, {}},
                    FieldCase{"UnsubscribeOne", R"("unsubscribe":1)", false, {}},
                    FieldCase{"UnsubscribeNull", R"("unsubscribe":null)", false, {}},
                    FieldCase{"UnsubscribeLastWins", R"("unsubscribe":true,"unsubscribe":0)", false, {}},
                    FieldCase{"BadgeNegative", R"("badge":-2)", false, -2},
                    FieldCase{"BadgeZero", R"("badge":0)", false, 0},
                    FieldCase{"BadgeMax", R"("badge":2147483647)", false, 2147483647},
                    FieldCase{"BadgeMin", R"("badge":-2147483648)", false, INT32_MIN},
                    FieldCase{"BadgeFraction", R"("badge":3.5)", false, {}},
                    FieldCase{"BadgeExponent", R"("badge":1e2)", false, {}},
                    FieldCase{"BadgeString", R"("badge":"3")", false, {}},
                    FieldCase{"BadgeTooLarge", R"("badge":4294967296)", false, {}},
                    FieldCase{"BadgeJustTooLarge", R"("badge":2147483648)", false, {}},
                    FieldCase{"BadgeTrue", R"("badge":true)", false, {}}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.Name; });

TEST(NoticeParse, IconAndBusinessAreOptional) {
  EXPECT_EQ(ParseMail(MailJson(R"("icon":"data:image/png;base64,AAAA")")).Icon, std::nullopt);
  EXPECT_EQ(ParseMail(MailJson(R"("icon":"/pictures/a.png")")).Icon, std::nullopt);
  EXPECT_EQ(ParseMail(MailJson(R"("icon":"ftp://files.example/a.png")")).Icon, std::nullopt);
  EXPECT_EQ(ParseMail(MailJson(R"("icon":7)")).Icon, std::nullopt);
  std::optional<Uri> upper = ParseMail(MailJson(R"("icon":"HTTPS://CDN.Example/a.png")")).Icon;
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->Scheme, "https");

  EXPECT_EQ(ParseMail(MailJson(R"("business":"")")).Business, std::optional<std::string>(""));
  EXPECT_EQ(ParseMail(MailJson(R"("business":"  Acme ")")).Business, std::optional<std::string>("  Acme "));
  EXPECT_EQ(ParseMail(MailJson(R"("business":false)")).Business, std::nullopt);
}

TEST(NoticeParse, SenderComesOnlyFromAnObject) {
  EXPECT_EQ(ParseMail(MailJson(R"("from":"ann@acme.example")")).From, std::nullopt);
  EXPECT_EQ(ParseMail(MailJson(R"("from":null)")).From, std::nullopt);

  Notice::Mail empty = ParseMail(MailJson(R"("title":"Acme support","from":{})"));
  EXPECT_EQ(empty.From, (Sender{"", ""}));
  EXPECT_EQ(empty.SenderName(), "Acme support");
  EXPECT_EQ(empty.FirstName(), std::nullopt);

  Notice::Mail odd = ParseMail(MailJson(R"("from":{"name":5,"address":"ann@acme.example"})"));
  EXPECT_EQ(odd.From, (Sender{"", "ann@acme.example"}));
}

struct NameCase {
  const char* Name;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.Name; }
  std::optional<Sender> From;
  std::string SenderName;
  std::optional<std::string> FirstName;
};

class NoticeSenderNames : public testing::TestWithParam<NameCase> {};

TEST_P(NoticeSenderNames, DerivedFromTheSender) {
  Notice::Mail mail;
  mail.Title = "Title";
  mail.From = GetParam().From;
  EXPECT_EQ(mail.SenderName(), GetParam().SenderName);
  EXPECT_EQ(mail.FirstName(), GetParam().FirstName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeSenderNames,
    testing::Values(
        NameCase{"NoSender", std::nullopt, "Title", std::nullopt},
        NameCase{"PaddedFullName", Sender{"  Ann   Lee  ", "ann@acme.example"}, "Ann   Lee", "Ann"},
        NameCase{"TabsAroundName", Sender{"\tAnn Lee\n", ""}, "Ann Lee", "Ann"},
        NameCase{"NoBreakSpaceJoinsWords", Sender{"Ann\u00A0Lee", ""}, "Ann\u00A0Lee", "Ann\u00A0Lee"},
        NameCase{"BlankNameUsesAddressAsIs", Sender{"   ", " ann@acme.example"}, " ann@acme.example",
                 std::nullopt},
        NameCase{"NothingUsesTitle", Sender{"", ""}, "Title", std::nullopt}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.Name; });

TEST(NoticeParse, ReadAndTestNotices) {
  EXPECT_EQ(Notice::Parse(R"({"kind":"read","threadId":"t1","badge":3})"), Notice(Notice::Read{"t1", 3}));
  EXPECT_EQ(Notice::Parse(R"({"kind":"read","threadId":"t1","badge":"3"})"), Notice(Notice::Read{"t1", {}}));

  EXPECT_EQ(Notice::Parse(R"({"kind":"test"})"), Notice(Notice::Test{"", "", {}, {}}));
  EXPECT_EQ(Notice::Parse(R"({"kind":"test","title":"T","body":"B","url":"/relative","device":"d1"})"),
            Notice(Notice::Test{"T", "B", {}, "d1"}));
  EXPECT_EQ(Notice::Parse(R"({"kind":"test","url":"https://app.mossquill.example/","device":7})"),
            Notice(Notice::Test{"", "", Address("https://app.mossquill.example/"), {}}));
}

TEST(NoticeParse, LastRepeatedKeyWins) {
  EXPECT_EQ(Notice::Parse(R"({"kind":"mail","kind":"read","threadId":"a","threadId":"b"})"),
            Notice(Notice::Read{"b", {}}));
}

TEST(NoticeValue, EqualityNeedsTheSameKind) {
  Notice read = Notice::Read{"t1", {}};
  EXPECT_EQ(read, Notice(Notice::Read{"t1", {}}));
  EXPECT_NE(read, Notice(Notice::Read{"t1", 1}));
  EXPECT_NE(Notice(Notice::Test{}), Notice(Notice::Read{}));
}

TEST(NoticeValue, TextForms) {
  EXPECT_EQ((Sender{"Ann", "ann@acme.example"}.ToString()),
            "Sender { Name = Ann, Address = ann@acme.example }");
  EXPECT_EQ(Notice(Notice::Read{"t1", -2}).ToString(), "Read { ThreadId = t1, Badge = -2 }");
  EXPECT_EQ(Notice(Notice::Read{"t1", {}}).ToString(), "Read { ThreadId = t1, Badge =  }");
  EXPECT_EQ(Notice(Notice::Test{"T", "B", {}, "d1"}).ToString(),
            "Test { Title = T, Body = B, Url = , Device = d1 }");

  Notice::Mail mail("m1", DateTimeOffset::FromParts(2026, 12, 8, 10, 24, 0, 0, 60), "b1", "t1", "Acme", "Hi",
                    "Hello", Sender{" Ann Lee", "ann@acme.example"}, std::nullopt, "Acme Inc",
                    Address("https://app.mossquill.example/inbox/t1"), false, 2);
  EXPECT_EQ(
      Notice(mail).ToString(),
      "Mail { Id = m1, At = 2026-12-08 10:24:00 +01:00, BusinessId = b1, ThreadId = t1, Title = Acme, "
      "Subject = Hi, Preview = Hello, From = Sender { Name =  Ann Lee, Address = ann@acme.example }, "
      "Icon = , Business = Acme Inc, Url = https://app.mossquill.example/inbox/t1, Unsubscribe = False, "
      "Badge = 2, FirstName = Ann, SenderName = Ann Lee }");
}

TEST(NoticeParseList, KeepsValidNoticesInOrder) {
  std::vector<Notice> list = Notice::ParseList(
      R"({"notices":[{"kind":"read","threadId":"t1"},{"kind":"invite"},7,{"kind":"mail","id":"x"},)"
      R"({"kind":"test","device":"d"},{"kind":"read","threadId":"t2","badge":1}]})");
  std::vector<Notice> expected{Notice::Read{"t1", {}}, Notice::Test{"", "", {}, "d"}, Notice::Read{"t2", 1}};
  EXPECT_EQ(list, expected);
}

TEST(NoticeParseList, MissingOrOddNoticesGiveAnEmptyList) {
  EXPECT_TRUE(Notice::ParseList("{}").empty());
  EXPECT_TRUE(Notice::ParseList(R"({"notices":{"kind":"read","threadId":"t1"}})").empty());
  EXPECT_TRUE(Notice::ParseList(R"({"notices":null})").empty());
  EXPECT_TRUE(Notice::ParseList(R"({"notices":[]})").empty());
}

TEST(NoticeParseList, ReaderErrorsEscape) {
  EXPECT_THROW(Notice::ParseList(R"([{"kind":"read","threadId":"t1"}])"), InvalidOperationError);
  EXPECT_THROW(Notice::ParseList("7"), InvalidOperationError);
  EXPECT_THROW(Notice::ParseList(R"({"notices":[)"), JsonError);
  EXPECT_THROW(Notice::ParseList(""), JsonError);
}

struct IsForCase {
  const char* Name;
  friend void PrintTo(const IsForCase& c, std::ostream* os) { *os << c.Name; }
  Notice::Variant Value;
  std::optional<std::string_view> DeviceId;
  bool Expected;
};

class NoticeIsFor : public testing::TestWithParam<IsForCase> {};

TEST_P(NoticeIsFor, OnlyATestCanBeForAnotherDevice) {
  Notice notice = std::visit([](const auto& kind) { return Notice(kind); }, GetParam().Value);
  EXPECT_EQ(notice.IsFor(GetParam().DeviceId), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeIsFor,
    testing::Values(IsForCase{"Mail", Notice::Mail{}, "d1", true},
                    IsForCase{"MailNoId", Notice::Mail{}, {}, true},
                    IsForCase{"Read", Notice::Read{"t", {}}, "d1", true},
                    IsForCase{"TestForEveryone", Notice::Test{"", "", {}, {}}, "d1", true},
                    IsForCase{"TestForThisDevice", Notice::Test{"", "", {}, "d1"}, "d1", true},
                    IsForCase{"TestForAnother", Notice::Test{"", "", {}, "d2"}, "d1", false},
                    IsForCase{"CaseMatters", Notice::Test{"", "", {}, "D1"}, "d1", false},
                    IsForCase{"NoIdDiffers", Notice::Test{"", "", {}, "d1"}, {}, false},
                    IsForCase{"EmptyDeviceNeedsEmptyId", Notice::Test{"", "", {}, ""}, "", true}),
    [](const testing::TestParamInfo<IsForCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace Mossquill::Core
