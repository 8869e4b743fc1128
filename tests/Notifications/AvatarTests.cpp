/*
 * Exercises Avatar, which downloads a mail's icon address from the local test service, stores it
 * as an owner-only file named from the mail id, and whose Tidy removes old pictures. The fixture
 * points Avatar at a fresh temp folder, at a clock that returns now_ (which tests move by hand)
 * and at ManualLimits timers, which expire only when a test calls Expire. TearDown resets all
 * three. Fetching drives the fetch coroutine while the event loop is pumped, and reports_ collects
 * report events, marked at SetUp and before cases that check reports.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Notifications/Avatar.h"
#include "Platform/Files/PrivateFolder.h"
#include "Platform/ManualLimits.h"
#include "ServiceProcess.h"
#include "Support/ReportLog.h"
#include "Support/ServiceEnvironment.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tests::Service;
using TimePoint = std::chrono::system_clock::time_point;

// The report name under which transport failures and refused folders are logged; refusals by the
// service log nothing under it.
constexpr const char* NotFetched = "sender logo not fetched";

// One fetch that runs while the test pumps the event loop.
class Fetching {
 public:
  explicit Fetching(Core::Notice::Mail mail) : task_(Run(std::move(mail), &result_, &done_)) {}

  bool Done() const { return done_; }
  // EXPECT is used rather than ASSERT because gtest's ASSERT cannot return a value. On a timeout
  // the failure is recorded and result_ is returned as it stands, which is nullopt if the fetch
  // never finished.
  std::optional<fs::path> Wait() {
    EXPECT_TRUE(PumpUntil([&] { return done_; }, 60s)) << "the fetch did not end";
    return result_;
  }

 private:
  static QCoro::Task<void> Run(Core::Notice::Mail mail, std::optional<fs::path>* result, bool* done) {
    *result = co_await Avatar::File(std::move(mail));
    *done = true;
  }

  std::optional<fs::path> result_;
  bool done_ = false;
  // Declared last, so result_ and done_ are built before Run writes to them through pointers, and
  // the task is destroyed before they are.
  QCoro::Task<void> task_;
};

// A nullopt icon leaves Icon unset. Otherwise Icon holds whatever TryParse gives for the text.
Core::Notice::Mail MailWithIcon(std::string id, const std::optional<std::string>& icon) {
  Core::Notice::Mail mail;
  mail.Id = std::move(id);
  if (icon) mail.Icon = Core::Uri::TryParse(*icon);
  return mail;
}

// Sets the file's (or link's own) last-write time.
void WrittenAt(const fs::path& file, TimePoint when) {
  // Flooring keeps the nanosecond remainder in the range 0 to 999999999 that timespec needs, even
  // before the epoch: -1.5 s becomes -2 s plus 500000000 ns.
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  // Both entries, access time and modification time, get the same value.
  timespec times[2];
  for (auto& time : times) {
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  }
  // AT_SYMLINK_NOFOLLOW sets the link's own time, which the Tidy test relies on for link.png.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  // Errors are ignored, so a folder that was never made lists as empty and empty-folder checks
  // still pass.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename());
  return names;
}

class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Service().Clear();
    ASSERT_FALSE(temp_.Path().empty());
    // Whole seconds, so times planted as now_ minus some hours are exact file times and boundary
    // cases such as exactly 24 hours stay exact.
    now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    Avatar::UseTemp(temp_.Path());
    // The clock captures this and reads now_ on each call, so moving now_ moves Avatar's time.
    Avatar::UseClock([this] { return now_; });
    Avatar::UseTimers(limits_.Timers());
    reports_.Mark();
  }
  void TearDown() override {
    // Clears the hooks before the fixture's members are destroyed, so Avatar keeps no timer or
    // clock pointing into a dead fixture.
    Avatar::UseTimers({});
    Avatar::UseClock({});
    Avatar::UseTemp({});
    Service().Clear();
  }

  // FullyEncoded keeps the query's escapes, such as the %2F in the typed paths, exactly as
  // written.
  static std::string Url(std::string_view path) {
    return Service().Url(path).toString(QUrl::FullyEncoded).toStdString();
  }
  static std::optional<fs::path> Fetch(std::string id, std::string_view path) {
    return Fetching(MailWithIcon(std::move(id), Url(path))).Wait();
  }
  std::vector<Core::ReportEvent> NotFetchedReports() const { return reports_.Named(NotFetched); }
  fs::path UserTemp() const { return PrivateFolder::UserTemp(temp_.Path()); }

  TempFolder temp_;
  TimePoint now_;
  ManualLimits limits_;
  ReportLog reports_;
};

// The extension follows the served media type and ignores its parameters. The content must equal a
// direct GET of Served, and the file must be readable and writable by the owner only.
TEST_F(AvatarTest, EachMediaTypeIsStoredUnderTheMailsSafeName) {
  struct Case {
    const char* Name;
    const char* Path;
    const char* Extension;
    const char* Served;  // the address whose body the file must hold
  };
  const Case cases[] = {
      {"PNG", "/pictures/png", ".png", "/pictures/png"},
      {"JPEG", "/pictures/jpeg", ".jpg", "/pictures/jpeg"},
      {"GIF", "/pictures/gif", ".gif", "/pictures/gif"},
      {"parameters ignored", "/pictures/typed?type=image%2Fgif%3B%20charset%3Dbinary", ".gif",
       "/pictures/png"},
      {"redirect followed", "/pictures/moved", ".png", "/pictures/png"},
  };
  for (const auto& [name, path, extension, served] : cases) {
    SCOPED_TRACE(name);
    const auto expected = Service().Send("GET", served);
    ASSERT_EQ(expected.Status, 200);
    ASSERT_FALSE(expected.Body.empty());

    // Safe drops the space, slashes, dots and underscore, so this id becomes Mail7xyZ-1.
    const auto file = Fetch("Mail 7/../x.y_Z-1", path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, Avatar::Folder() / (std::string("Mail7xyZ-1") + extension));
    EXPECT_EQ(ReadText(*file), expected.Body);
    EXPECT_EQ(fs::status(*file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(*file);
  }
  // The pictures folder lies under the user's private temp folder and is itself mode 0700.
  EXPECT_EQ(Avatar::Folder(), UserTemp() / "Mossquill" / "pictures");
  EXPECT_EQ(fs::status(Avatar::Folder()).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(NotFetchedReports().empty());
}

// "s.a.m.e" and "same" give the same safe name, so the second fetch overwrites the first. A size
// of 20 shows the second body won, and the single entry shows nothing else is left in the folder.
TEST_F(AvatarTest, ALaterFetchReplacesThePictureOfTheSameName) {
  const auto first = Fetch("same", "/pictures/sized/10");
  const auto second = Fetch("s.a.m.e", "/pictures/sized/20");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(fs::file_size(*second), 20u);
  EXPECT_EQ(Names(Avatar::Folder()), std::set<std::string>{"same.png"});
}

// Whatever lies under the picture's name is replaced, never written through.
TEST_F(AvatarTest, ALinkUnderThePicturesNameIsReplacedNotFollowed) {
  PrivateFolder::Make(temp_.Path(), Avatar::Folder());
  WriteText(temp_ / "target", "kept");
  fs::create_symlink(temp_ / "target", Avatar::Folder() / "linked.png");
  const auto file = Fetch("linked", "/pictures/png");
  ASSERT_TRUE(file);
  // The link is swapped for a real file, and its target keeps its old text.
  EXPECT_FALSE(fs::is_symlink(*file));
  EXPECT_EQ(ReadText(temp_ / "target"), "kept");
}

// Each case must give nullopt after exactly one request and leave no file and no report. The cases
// show that the media type check is case-sensitive, that webp and text are refused, and that empty
// bodies and bodies over MaxBytes are refused while exactly MaxBytes is accepted.
TEST_F(AvatarTest, RefusedPicturesGiveNothingQuietly) {
  struct Case {
    const char* Name;
    std::string Path;
    std::function<void()> Plan;
  };
  const Case cases[] = {
      {"no such picture (404)", "/pictures/missing", {}},
      {"server error (500)", "/pictures/png", [] { Service().AnswerNext("/pictures/png", 500); }},
      {"upper-case media type", "/pictures/typed?type=IMAGE%2FPNG", {}},
      {"another image type", "/pictures/typed?type=image%2Fwebp", {}},
      {"text", "/pictures/typed?type=text%2Fhtml", {}},
      {"no media type", "/pictures/typed", {}},
      {"empty body", "/pictures/sized/0", {}},
      {"one byte too many", "/pictures/sized/" + std::to_string(Avatar::MaxBytes + 1), {}},
  };
  for (const auto& [name, path, plan] : cases) {
    SCOPED_TRACE(name);
    if (plan) plan();
    EXPECT_EQ(Fetch("refused", path), std::nullopt);
    EXPECT_EQ(Service().Requests().size(), 1u);
    // Clearing makes the next case's request count start again from zero.
    Service().Clear();
  }
  EXPECT_TRUE(Names(Avatar::Folder()).empty());
  EXPECT_TRUE(NotFetchedReports().empty());

  // The largest picture is still a picture.
  const auto largest = Fetch("largest", "/pictures/sized/" + std::to_string(Avatar::MaxBytes));
  ASSERT_TRUE(largest);
  EXPECT_EQ(fs::file_size(*largest), Avatar::MaxBytes);
}

// With no icon, Avatar sends no request, starts no timer, makes no folder and logs no report of
// any kind.
TEST_F(AvatarTest, AMailWithoutIconAsksNothing) {
  EXPECT_EQ(Fetching(MailWithIcon("no-icon", std::nullopt)).Wait(), std::nullopt);
  EXPECT_TRUE(Service().Requests().empty());
  EXPECT_TRUE(limits_.Started.empty());
  EXPECT_FALSE(fs::exists(UserTemp())) << "not even the folder is made";
  EXPECT_TRUE(reports_.Events().empty());
}

// Each failure gives exactly one Warn report with no properties, whose error domain names the
// error kind. In the slow case, a single timer at Avatar::Limit is started, and expiring it by
// hand ends the fetch as a cancellation.
TEST_F(AvatarTest, FailuresOnTheWayAreReportedOnce) {
  // A port that nobody listens on.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // The port comes from a listener that is then closed, so a connection to it is refused.
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/pictures/png";
  closed.close();

  struct Case {
    const char* Name;
    std::string Icon;
    bool Slow;  // the test ends the time limit once the service holds the request
    const char* ErrorKind;
  };
  const Case cases[] = {
      {"no answer within the limit", Url("/pictures/slow?ms=60000"), true, "OperationCanceledError"},
      {"connection refused", refusedUrl, false, "Mossquill::HttpRequestError"},
  };
  for (const auto& [name, icon, slow, kind] : cases) {
    SCOPED_TRACE(name);
    reports_.Mark();
    // Emptied so that Started[0] is this case's timer.
    limits_.Started.clear();
    Fetching fetching(MailWithIcon("failing", icon));
    if (slow) {
      // Expiring only after the service holds the request makes the limit end an exchange that is
      // already in flight.
      Service().WaitForRequests("/pictures/slow", 1);
      ASSERT_EQ(limits_.Started.size(), 1u);
      EXPECT_EQ(limits_.Started[0]->Delay, Avatar::Limit);
      EXPECT_EQ(Avatar::Limit, 8s);
      EXPECT_FALSE(fetching.Done());
      limits_.Started[0]->Expire();
    }
    EXPECT_EQ(fetching.Wait(), std::nullopt);
    const auto reports = NotFetchedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Level, Core::ReportLevel::Warn);
    EXPECT_TRUE(reports[0].Props.Empty());
    ASSERT_TRUE(reports[0].Error);
    EXPECT_NE(reports[0].Error->Domain.find(kind), std::string::npos) << reports[0].Error->Domain;
    Service().Clear();
  }
  EXPECT_TRUE(Names(Avatar::Folder()).empty());
}

// The first request carries no Cookie. The followed redirect and a later, separate fetch both send
// picture_visit=1, so cookies picked up during one fetch are kept by the client for later
// requests.
TEST_F(AvatarTest, RedirectsCarryTheClientsOwnCookies) {
  ASSERT_TRUE(Fetch("moved", "/pictures/moved"));
  ASSERT_TRUE(Fetch("later", "/pictures/gif"));
  const auto moved = Service().Requests("/pictures/moved");
  const auto followed = Service().Requests("/pictures/png");
  const auto later = Service().Requests("/pictures/gif");
  ASSERT_EQ(moved.size(), 1u);
  ASSERT_EQ(followed.size(), 1u);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(moved[0].Header("Cookie"), std::nullopt);
  EXPECT_EQ(followed[0].Header("Cookie"), "picture_visit=1");
  EXPECT_EQ(later[0].Header("Cookie"), "picture_visit=1");
}

// Only ASCII letters, digits and "-" survive, and non-ASCII bytes are dropped. The cap of 64
// counts kept characters: 60 a's and 40 b's give 60 a's and 4 b's, and 64 dots followed by 64
// sevens give the 64 sevens.
TEST(AvatarSafe, KeepsOnlyAsciiLettersDigitsAndHyphensUpToSixtyFour) {
  struct Case {
    const char* Name;
    std::string Id;
    std::string Safe;
  };
  const Case cases[] = {
      {"plain", "msg-123abcXYZ", "msg-123abcXYZ"},
      {"mixture", "a.b/c d\\e_f:g..h", "abcdefgh"},
      {"path climb", "../../etc/passwd", "etcpasswd"},
      {"non-ASCII letters and digits", "\xC3\xA9t\xC3\xA9-\xD9\xA3\xEF\xBC\x91", "t-"},
      {"nothing safe", "./ _~", ""},
      {"empty", "", ""},
      {"100 safe characters", std::string(60, 'a') + std::string(40, 'b'), std::string(60, 'a') + "bbbb"},
      {"64 safe among others", std::string(64, '.') + std::string(64, '7') + "x", std::string(64, '7')},
  };
  for (const auto& [name, id, safe] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Avatar::Safe(id), safe);
  }
}

TEST_F(AvatarTest, AnIdWithoutSafeCharactersNamesTheFileByItsExtensionAlone) {
  const auto file = Fetch("./ _~", "/pictures/jpeg");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename(), ".jpg");
  EXPECT_EQ(file->parent_path(), Avatar::Folder());
}

// A file goes when it was last written more than 24 hours before now: 24 h 1 s old goes, exactly
// 24 h stays, and a future time stays. The old directory "inner" stays. A stale link is removed
// while its target outside the folder survives.
TEST_F(AvatarTest, TidyRemovesPicturesOlderThanADayAtMostHourly) {
  PrivateFolder::Make(temp_.Path(), Avatar::Folder());
  const fs::path folder = Avatar::Folder();
  const auto plant = [&](const std::string& name, TimePoint when) {
    WriteText(folder / name, "x");
    WrittenAt(folder / name, when);
  };
  plant("old.png", now_ - 25h);
  plant("just-over.gif", now_ - 24h - 1s);
  plant("a-day.jpg", now_ - 24h);
  plant("young.png", now_ - 23h);
  plant("future.png", now_ + 48h);
  fs::create_directory(folder / "inner");
  WrittenAt(folder / "inner", now_ - 48h);
  // A stale link goes; what it points to stays.
  WriteText(temp_ / "target.png", "x");
  WrittenAt(temp_ / "target.png", now_ - 48h);
  fs::create_symlink(temp_ / "target.png", folder / "link.png");
  WrittenAt(folder / "link.png", now_ - 48h);

  Avatar::Tidy();
  EXPECT_EQ(Names(folder), (std::set<std::string>{"a-day.jpg", "young.png", "future.png", "inner"}));
  EXPECT_TRUE(fs::exists(temp_ / "target.png"));

  plant("later.png", now_ - 48h);
  // 59 minutes after the last tidy, Tidy does nothing; at 60 minutes it runs again, and a-day.jpg
  // is by then 25 hours old and goes.
  now_ += 59min;
  Avatar::Tidy();
  EXPECT_TRUE(fs::exists(folder / "later.png")) << "within the hour nothing is tidied";
  now_ += 1min;
  Avatar::Tidy();
  EXPECT_FALSE(fs::exists(folder / "later.png")) << "an hour after the last tidy";
  EXPECT_FALSE(fs::exists(folder / "a-day.jpg")) << "a day and an hour old by now";
}

// The first fetch tidies even though no tidy ran before. A fetch 30 minutes later does not tidy,
// and one 61 minutes after the first does.
TEST_F(AvatarTest, TheFirstFetchTidiesAndAnotherWithinTheHourDoesNot) {
  // As in a new process, whatever the clock says: nothing was tidied yet.
  PrivateFolder::Make(temp_.Path(), Avatar::Folder());
  const fs::path folder = Avatar::Folder();
  WriteText(folder / "first.png", "x");
  WrittenAt(folder / "first.png", now_ - 25h);
  ASSERT_TRUE(Fetch("one", "/pictures/png"));
  EXPECT_FALSE(fs::exists(folder / "first.png"));

  WriteText(folder / "second.png", "x");
  WrittenAt(folder / "second.png", now_ - 25h);
  now_ += 30min;
  ASSERT_TRUE(Fetch("two", "/pictures/png"));
  EXPECT_TRUE(fs::exists(folder / "second.png"));
  now_ += 31min;
  ASSERT_TRUE(Fetch("three", "/pictures/png"));
  EXPECT_FALSE(fs::exists(folder / "second.png"));
}

// Here a tidy that runs shows itself by failing to list the missing folder. The first one runs whatever
// the clock says, even at the earliest time it can tell.
TEST_F(AvatarTest, TidyRaisesWhenTheFolderCannotBeListed) {
  ASSERT_FALSE(fs::exists(Avatar::Folder()));
  now_ = TimePoint::min() + 30min;
  EXPECT_THROW(Avatar::Tidy(), fs::filesystem_error);
  EXPECT_NO_THROW(Avatar::Tidy()) << "not again within the hour";
  now_ += 1h;
  EXPECT_THROW(Avatar::Tidy(), fs::filesystem_error);
}

// Each stage makes the user temp folder, or a folder inside it, unsafe: a symlink, mode 0777 or
// 0755, or a file standing where the folder should be. The fetch must then give nullopt, send no
// request, write nothing into elsewhere, and log one NotFetched report whose message contains
// "refused".
TEST_F(AvatarTest, AFolderThatIsNotPrivateIsRefusedAndNothingIsFetched) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& temp, const fs::path& user, const fs::path& elsewhere)> Stage;
  };
  const Case cases[] = {
      {"the user's folder is a link",
       [](const fs::path&, const fs::path& user, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, user);
       }},
      {"the pictures folder is a link",
       [](const fs::path&, const fs::path& user, const fs::path& elsewhere) {
         fs::create_directories(user / "Mossquill");
         fs::create_directory_symlink(elsewhere, user / "Mossquill" / "pictures");
       }},
      {"the user's folder is open to others",
       [](const fs::path&, const fs::path& user, const fs::path&) {
         fs::create_directory(user);
         ::chmod(user.c_str(), 0777);
       }},
      {"the Mossquill folder may be read by others",
       [](const fs::path&, const fs::path& user, const fs::path&) {
         // The user folder is made private, so only the Mossquill folder's 0755 is at fault.
         fs::create_directories(user / "Mossquill");
         ::chmod(user.c_str(), 0700);
         ::chmod((user / "Mossquill").c_str(), 0755);
       }},
      {"the pictures folder is a file",
       [](const fs::path&, const fs::path& user, const fs::path&) {
         // Both parent folders are private, so only the file's kind is at fault.
         fs::create_directories(user / "Mossquill");
         ::chmod(user.c_str(), 0700);
         ::chmod((user / "Mossquill").c_str(), 0700);
         WriteText(user / "Mossquill" / "pictures", "x");
       }},
  };
  for (const auto& [name, stage] : cases) {
    SCOPED_TRACE(name);
    // A fresh temp folder for each case, so one case's staging cannot affect the next.
    TempFolder temp;
    Avatar::UseTemp(temp.Path());
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    stage(temp.Path(), PrivateFolder::UserTemp(temp.Path()), elsewhere);
    reports_.Mark();

    EXPECT_EQ(Fetch("refused", "/pictures/png"), std::nullopt);
    EXPECT_TRUE(Service().Requests().empty());
    EXPECT_TRUE(Names(elsewhere).empty()) << "nothing made or written through a link";
    const auto reports = NotFetchedReports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].Error);
    EXPECT_NE(reports[0].Error->Message.find("refused"), std::string::npos) << reports[0].Error->Message;
  }
}

}  // namespace
}  // namespace Mossquill::Tests
