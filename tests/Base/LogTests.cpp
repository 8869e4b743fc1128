/*
 * Tests for Log: the time-stamped lines it writes into one file per local day, removal of old day
 * files, and the limits on a day's size and on repeated lines. LogTest gives Log a temporary
 * folder and a clock that returns the fixture's now_, so each test sets the time by assigning
 * now_. TimeZone changes the process zone for the length of one test, so local dates, offsets and
 * midnight can be checked against fixed UTC times. LinesOf strips the fixed-width time stamp, so
 * the checks compare only level and text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Base/Log.h"
#include "Support/TestFiles.h"

namespace Mossquill::Tests {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// Builds the instant with timegm, which reads the fields as UTC, so the value doesn't depend on
// the TZ the test sets.
TimePoint Utc(int year, int month, int day, int hour, int minute, int second, int milliseconds = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return std::chrono::system_clock::from_time_t(::timegm(&parts)) + std::chrono::milliseconds(milliseconds);
}

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  // Keeps any previous TZ. tzset must be called so the C library's local-time functions see the
  // new zone.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts the old TZ back, or removes TZ when there was none, then tzset again so later tests see
  // the original zone.
  ~TimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Central European time without the system's zone database.
constexpr const char* Berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::UseFolder(Logs());
    // Every time stamp Log writes comes from now_, so assigning now_ moves the log's clock.
    Log::UseClock([this] { return now_; });
  }
  void TearDown() override {
    // Resets the clock, folder and limits, so a test's own limits don't reach later tests.
    Log::UseClock(nullptr);
    Log::UseFolder({});
    Log::UseLimits({});
  }

  fs::path Logs() const { return folder_ / "logs"; }

  // Sets both the access and modification times (times[0] and times[1]) to whole seconds, since
  // day-file removal goes by file age.
  void SetWritten(const fs::path& file, TimePoint when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }

  TempFolder folder_;
  // 13:05:09.123 UTC, which is 14:05:09.123 in the Berlin zone, the same as the Winter case.
  TimePoint now_ = Utc(2026, 3, 1, 13, 5, 9, 123);
};

struct LineCase {
  const char* Name;
  const char* Zone;
  TimePoint Now;
  std::string Line;
  std::string File;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.Name;
}

class LogLineTest : public LogTest, public ::testing::WithParamInterface<LineCase> {};

// The line starts with local time and offset, then the level and the text as given, and ends in CR
// LF. The file is named by the local date.
TEST_P(LogLineTest, WritesLocalTimeWithOffsetLevelAndText) {
  const LineCase& c = GetParam();
  TimeZone zone(c.Zone);
  now_ = c.Now;
  Log::Info("hello \xC3\xA9");
  EXPECT_EQ(ReadText(Logs() / c.File), c.Line + " info hello \xC3\xA9\r\n");
}

// Worked cases: Dec 31 23:30 UTC is already Jan 1 00:30 in Berlin, so it goes to 20270101. 02:00
// UTC on Jan 1 is 22:30 on Dec 31 at -03:30, so it goes to 20251231.
INSTANTIATE_TEST_SUITE_P(
    Zones, LogLineTest,
    ::testing::Values(LineCase{"Winter", Berlin, Utc(2026, 3, 1, 13, 5, 9, 123),
                               "2026-03-01 14:05:09.123 +01:00", "Mossquill-20260301.log"},
                      LineCase{"Summer", Berlin, Utc(2026, 7, 1, 12, 0, 0, 7),
                               "2026-07-01 14:00:00.007 +02:00", "Mossquill-20260701.log"},
                      LineCase{"NextLocalDay", Berlin, Utc(2026, 12, 31, 23, 30, 0, 999),
                               "2027-01-01 00:30:00.999 +01:00", "Mossquill-20270101.log"},
                      LineCase{"BehindUtcByHalfHours", "<-0330>3:30", Utc(2026, 1, 1, 2, 0, 0),
                               "2025-12-31 22:30:00.000 -03:30", "Mossquill-20251231.log"},
                      LineCase{"Utc", "UTC0", Utc(2026, 3, 1, 13, 5, 9, 50), "2026-03-01 13:05:09.050 +00:00",
                               "Mossquill-20260301.log"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Midnight is local: 22:59:59.999 and 23:00:00 UTC are either side of Berlin midnight in winter,
// so the lines go to two files.
TEST_F(LogTest, AppendsLinesAndStartsANewFileAtLocalMidnight) {
  TimeZone zone(Berlin);
  now_ = Utc(2026, 3, 1, 22, 59, 59, 999);  // 23:59:59.999 local
  Log::Warn("before");
  Log::Error("still before");
  now_ = Utc(2026, 3, 1, 23, 0, 0, 0);  // midnight local
  // Write with the level "info" gives the same line as Info.
  Log::Write("info", "after");

  EXPECT_EQ(
      ReadText(Logs() / "Mossquill-20260301.log"),
      "2026-03-01 23:59:59.999 +01:00 warn before\r\n2026-03-01 23:59:59.999 +01:00 error still before\r\n");
  EXPECT_EQ(ReadText(Logs() / "Mossquill-20260302.log"), "2026-03-02 00:00:00.000 +01:00 info after\r\n");
}

TEST_F(LogTest, FirstWriteOfAProcessPrunesOnlyOldDayFiles) {
  // Uses the real time because the file times set below are compared with it.
  now_ = std::chrono::system_clock::now();  // the files written here carry the system's times
  fs::create_directories(Logs() / "sub");
  const auto day = std::chrono::hours(24);
  const auto oldDay = Logs() / "Mossquill-20260223.log";
  const auto recentDay = Logs() / "Mossquill-20260225.log";
  // The cut-off lies between 4 days and 5 days plus one second. The name here isn't a date, so any
  // regular "Mossquill-*.log" file directly in the folder is a candidate.
  const auto justOverLimit = Logs() / "Mossquill-anything.log";
  const auto otherName = Logs() / "other.log";
  // Not removed, because the name match is case-sensitive. Files in subfolders, files with other
  // names and folders are also left alone.
  const auto otherCase = Logs() / "mossquill-20260201.log";
  const auto inSubfolder = Logs() / "sub" / "Mossquill-20260101.log";
  for (const auto& file : {oldDay, recentDay, justOverLimit, otherName, otherCase, inSubfolder})
    WriteText(file, "x");
  fs::create_directories(Logs() / "Mossquill-folder.log");
  SetWritten(oldDay, now_ - 6 * day);
  SetWritten(recentDay, now_ - 4 * day);
  SetWritten(justOverLimit, now_ - 5 * day - std::chrono::seconds(1));
  SetWritten(otherName, now_ - 30 * day);
  SetWritten(otherCase, now_ - 30 * day);
  SetWritten(inSubfolder, now_ - 30 * day);
  SetWritten(Logs() / "Mossquill-folder.log", now_ - 30 * day);

  Log::Info("first");

  EXPECT_FALSE(fs::exists(oldDay));
  EXPECT_FALSE(fs::exists(justOverLimit));
  EXPECT_TRUE(fs::exists(recentDay));
  EXPECT_TRUE(fs::exists(otherName));
  EXPECT_TRUE(fs::exists(otherCase));
  EXPECT_TRUE(fs::exists(inSubfolder));
  EXPECT_TRUE(fs::is_directory(Logs() / "Mossquill-folder.log"));

  // Later writes of the same process do not prune again.
  SetWritten(recentDay, now_ - 10 * day);
  Log::Info("second");
  EXPECT_TRUE(fs::exists(recentDay));

  // The next process does.
  Log::UseFolder(Logs());
  Log::Info("next process");
  EXPECT_FALSE(fs::exists(recentDay));
}

TEST_F(LogTest, SwallowsWriteFailures) {
  // A file where the log folder should be.
  WriteText(Logs(), "not a folder");
  // Neither failure may throw, and Log must write nothing over the file or folder that is in its
  // way.
  EXPECT_NO_THROW(Log::Error("lost"));
  EXPECT_EQ(ReadText(Logs()), "not a folder");

  fs::remove(Logs());
  fs::create_directories(Logs() / "Mossquill-20260301.log");  // a folder in the day file's place
  EXPECT_NO_THROW(Log::Error("lost too"));
  EXPECT_TRUE(fs::is_directory(Logs() / "Mossquill-20260301.log"));
}

// The lines of one day's file, each as "level text" without its time stamp.
std::vector<std::string> LinesOf(const fs::path& file) {
  // 31, the width of a stamp plus its trailing blank: sizeof counts the closing zero, hence the -
  // 1. Every line is taken to be at least this long.
  constexpr std::size_t StampLength = sizeof "2026-03-01 14:05:09.123 +01:00 " - 1;
  std::vector<std::string> lines;
  const std::string text = ReadText(file);
  // Steps over each CR LF. A last line without one runs to the end of the text.
  for (std::size_t start = 0, end = 0; start < text.size(); start = end + 2) {
    end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start + StampLength, end - start - StampLength));
  }
  return lines;
}

TEST_F(LogTest, DayFileStopsAtItsLimitAndSaysHowManyLinesWereDropped) {
  TimeZone zone("UTC0");
  // Repeats is set so high that only the day-file limit cuts lines.
  const Log::Limits limits{.DayFile = 8 * 1024, .Repeats = 1'000'000};
  Log::UseLimits(limits);
  constexpr int Flood = 400;
  const auto line = [](const std::string& name, int i) {
    // Each line is about 85 bytes with its stamp, so 400 of them are far past 8192 bytes.
    return name + " " + std::to_string(i) + std::string(40, '.');
  };
  const auto flood = [&](const std::string& name) {
    for (int i = 0; i < Flood; ++i) Log::Info(line(name, i));
  };
  // The flood's lines up to the limit, in order, then the one line that counts the rest.
  const auto expectBounded = [&](const std::vector<std::string>& lines, const std::string& name) {
    std::size_t written = 0;
    while (written < lines.size() && lines[written] == "info " + line(name, int(written))) ++written;
    // The limit must still let a good number of lines through, and exactly one note must follow
    // them.
    ASSERT_GT(written, 50u);
    ASSERT_EQ(lines.size(), written + 1) << lines.back();
    EXPECT_EQ(lines.back(), "warn log: lines dropped, the day's file reached 8192 bytes: " +
                                std::to_string(Flood - written));
  };
  const fs::path first = Logs() / "Mossquill-20260301.log";
  const fs::path second = Logs() / "Mossquill-20260302.log";

  // Said at the latest when the day changes, in the full day's file.
  now_ = Utc(2026, 3, 1, 23, 59, 58);
  flood("first");
  EXPECT_LE(fs::file_size(first), limits.DayFile);
  now_ = Utc(2026, 3, 2, 0, 0, 1);
  Log::Info("next day");
  // The note is written into the old day's file when the day changes, and that file still stays
  // within the limit.
  EXPECT_LE(fs::file_size(first), limits.DayFile);
  expectBounded(LinesOf(first), "first");

  // Or when the process ends (Flush is what it runs then), once.
  flood("second");
  Log::Flush();
  // The second Flush must not repeat the note.
  Log::Flush();
  EXPECT_LE(fs::file_size(second), limits.DayFile);
  auto lines = LinesOf(second);
  ASSERT_FALSE(lines.empty());
  // The "next day" line opens the second file, before that day's flood.
  EXPECT_EQ(lines.front(), "info next day");
  expectBounded({lines.begin() + 1, lines.end()}, "second");
}

TEST_F(LogTest, RepeatedLinesOfAKindAreLimitedPerSecondWhileOthersPass) {
  TimeZone zone("UTC0");
  // At most 3 lines of one kind are written in each clock second.
  Log::UseLimits({.Repeats = 3});
  const std::string junk = "activation dropped: not an activation message";
  now_ = Utc(2026, 3, 1, 13, 5, 9, 100);
  for (int i = 0; i < 6; ++i) {
    Log::Warn(junk);
    Log::Info("other " + std::to_string(i));
  }
  Log::Error(junk);  // another level is another kind
  // The same first bytes make the same kind, whatever follows them.
  Log::Warn(junk + " from 127.0.0.1");
  // 100 ms + 899 ms is .999, still inside second 13:05:09, so this is the 5th left out.
  now_ += std::chrono::milliseconds(899);  // still the same second
  Log::Warn(junk);
  now_ += std::chrono::milliseconds(1);  // the next one
  // At 13:05:10.000 the count of 5 is written first, then this line passes.
  Log::Warn(junk);
  Log::Info("later");

  // The note quotes the kind's first bytes, not the whole line.
  const std::string start = junk.substr(0, Log::KindLength);
  EXPECT_EQ(LinesOf(Logs() / "Mossquill-20260301.log"),
            (std::vector<std::string>{
                "warn " + junk,
                "info other 0",
                "warn " + junk,
                "info other 1",
                "warn " + junk,
                "info other 2",
                "info other 3",
                "info other 4",
                "info other 5",
                "error " + junk,
                "warn log: lines like \"" + start + "\" left out: 5",
                "warn " + junk,
                "info later",
            }));
}

TEST_F(LogTest, KindsAreCutWithoutSplittingACharacter) {
  TimeZone zone("UTC0");
  Log::UseLimits({.Repeats = 1});
  // Two bytes of "\xC3\xA9" would straddle the cut.
  const std::string text = std::string(Log::KindLength - 1, 'a') + "\xC3\xA9 tail";
  Log::Warn(text);
  Log::Warn(text);
  // The count is written out on Flush, because no later line or new second shows it.
  Log::Flush();
  EXPECT_EQ(LinesOf(Logs() / "Mossquill-20260301.log"),
            (std::vector<std::string>{
                "warn " + text,
                "warn log: lines like \"" + std::string(Log::KindLength - 1, 'a') + "\" left out: 1",
            }));
}

}  // namespace
}  // namespace Mossquill::Tests
