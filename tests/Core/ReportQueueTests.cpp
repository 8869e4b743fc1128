#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DateTime.h"
#include "Errors.h"
#include "Json.h"
#include "ReportQueue.h"
#include "Support/Printers.h"

namespace Mossquill::Core {
namespace {

const DateTimeOffset Noon = DateTimeOffset::FromParts(2026, 3, 1, 12, 0, 0);
const AppFacts Facts{"1.0", "28", "10.0.19045"};

ReportEvent Numbered(int i) {
  return ReportEvent::MakeAt(Noon, ReportLevel::Step, "e" + std::to_string(i), {{"i", i}});
}

// The queue after adding events numbered first..first+count-1.
ReportQueue Filled(int count, int first = 0) {
  ReportQueue queue;
  for (int i = first; i < first + count; ++i) queue.Add(Numbered(i));
  return queue;
}

std::vector<std::string> Names(const ReportQueue& queue) {
  std::vector<std::string> names;
  for (const ReportEvent& event : queue.Events()) names.push_back(event.Name);
  return names;
}

std::vector<std::string> NamesFrom(int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) names.push_back("e" + std::to_string(i));
  return names;
}

// A queue file with the given drop count and events numbered 0..count-1.
std::string QueueText(int dropped, int count) {
  JsonWriter writer;
  writer.StartObject();
  writer.Integer("dropped", dropped);
  writer.Key("events");
  writer.StartArray();
  for (int i = 0; i < count; ++i) ReportQueue::WriteEvent(writer, Numbered(i));
  writer.EndArray();
  writer.EndObject();
  return writer.Take();
}

TEST(ReportQueue, CapKeepsTheNewest300AndCountsTheRest) {
  ReportQueue queue = Filled(300);
  EXPECT_EQ(queue.Dropped(), 0);
  queue.Add(Numbered(300));
  EXPECT_EQ(queue.Dropped(), 1);
  EXPECT_EQ(Names(queue), NamesFrom(1, 300));

  const ReportQueue more = Filled(310);
  EXPECT_EQ(more.Dropped(), 10);
  EXPECT_EQ(Names(more), NamesFrom(10, 300));
}

TEST(ReportQueue, SentWithoutABatchRemovesFromTheFrontAndClearsDropped) {
  ReportQueue small = ReportQueue::Load(QueueText(4, 20));
  ASSERT_EQ(small.Dropped(), 4);
  small.Sent(50);
  EXPECT_TRUE(small.Events().empty());
  EXPECT_EQ(small.Dropped(), 0);

  ReportQueue queue = Filled(310);
  queue.Sent(50);
  EXPECT_EQ(Names(queue), NamesFrom(60, 250));
  EXPECT_EQ(queue.Dropped(), 0);
}

TEST(ReportQueue, BodyCarriesTheOldest50AndLeavesTheQueue) {
  ReportQueue queue = Filled(120);
  const std::string body = queue.Body(Facts, "install-1");
  EXPECT_EQ(queue.Events().size(), 120u);

  const JsonDocument document = JsonDocument::Parse(body);
  const JsonValue& root = document.Root();
  std::vector<std::string> keys;
  for (const auto& [key, value] : root.Members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "install", "dropped", "events"}));
  EXPECT_EQ(root.Find("app")->Raw(), R"({"version":"1.0","build":"28","os":"10.0.19045"})");
  EXPECT_EQ(root.Find("install")->String(), "install-1");
  EXPECT_EQ(root.Find("dropped")->Raw(), "0");
  const std::vector<JsonValue>& events = root.Find("events")->Items();
  ASSERT_EQ(events.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ReportQueue::ReadEvent(events[i]), Numbered(i));
  EXPECT_EQ(events[0].Raw(),
            R"({"level":"step","name":"e0","at":"2026-03-01T12:00:00.000Z","props":{"i":0}})");
}

TEST(ReportQueue, BodyOfAnEmptyQueue) {
  ReportQueue queue;
  EXPECT_EQ(
      queue.Body(Facts, "abc"),
      R"({"app":{"version":"1.0","build":"28","os":"10.0.19045"},"install":"abc","dropped":0,"events":[]})");
}

TEST(ReportQueue, SaveOfAnEmptyQueue) {
  const std::string text = ReportQueue().Save();
  EXPECT_EQ(text, R"({"dropped":0,"events":[]})");
  EXPECT_EQ(text.size(), 25u);
}

TEST(ReportQueue, SaveThenLoadGivesTheSameQueue) {
  ReportQueue queue;
  for (int i = 0; i < 303; ++i) queue.Add(Numbered(i));  // three dropped
  queue.Add(ReportEvent::MakeAt(Noon + Ticks(1'234'567), ReportLevel::Warn, "page didn't load",
                                {{"text", "\xC3\xA9 <\"\\\n\xF0\x9F\x98\x80"},
                                 {"n", 1e-5},
                                 {"big", 1e300},
                                 {"neg", -0.5},
                                 {"yes", true},
                                 {"no", false},
                                 {"none", ReportValue()}}));
  ReportEvent failed = ReportEvent::MakeAt(Noon, ReportLevel::Error, "update failed");
  failed.Error = ReportError{"Mossquill::Core::InvalidDataError", -2147467259, "bad package",
                             "std::system_error 0x00000005: io", "frame 1\nframe 2"};
  queue.Add(failed);
  failed.Error->Underlying.reset();
  failed.Error->Stack.reset();
  queue.Add(failed);

  const std::string text = queue.Save();
  const ReportQueue loaded = ReportQueue::Load(text);
  EXPECT_EQ(loaded.Dropped(), 6);
  ASSERT_EQ(loaded.Events().size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) {
    ReportEvent expected = queue.Events()[i];
    // Times are kept to the millisecond.
    expected.At = DateTimeOffset::FromUnixMilliseconds(expected.At.ToUnixMilliseconds());
    EXPECT_EQ(loaded.Events()[i], expected) << i;
    EXPECT_EQ(loaded.Events()[i].Props.Entries(), expected.Props.Entries()) << i;
  }
  EXPECT_EQ(loaded.Events()[297].At.Millisecond(), 123);
  EXPECT_EQ(loaded.Save(), text);
}

TEST(ReportQueue, LoadKeepsTheNewest300WithoutCountingThem) {
  const ReportQueue queue = ReportQueue::Load(QueueText(3, 400));
  EXPECT_EQ(Names(queue), NamesFrom(100, 300));
  EXPECT_EQ(queue.Dropped(), 3);
}

struct LoadCase {
  const char* What;
  std::optional<std::string> Text;
  int Events;
  int Dropped;
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.What; }
};

class ReportQueueLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ReportQueueLoad, GivesTheQueueOrAnEmptyOne) {
  const LoadCase& c = GetParam();
  const ReportQueue queue =
      c.Text ? ReportQueue::Load(std::string_view(*c.Text)) : ReportQueue::Load(std::nullopt);
  EXPECT_EQ(queue.Events().size(), static_cast<std::size_t>(c.Events)) << c.What;
  EXPECT_EQ(queue.Dropped(), c.Dropped) << c.What;
}

const std::string GoodEvent = R"({"level":"step","name":"a","at":"2026-03-01T09:05:07.042Z","props":{}})";
const std::string BadLevel = R"({"level":"debug","name":"a","at":"2026-03-01T09:05:07.042Z","props":{}})";

INSTANTIATE_TEST_SUITE_P(
    Texts, ReportQueueLoad,
    testing::Values(
        LoadCase{"absent", std::nullopt, 0, 0}, LoadCase{"empty", "", 0, 0},
        LoadCase{"blanks", " \t\r\n ", 0, 0}, LoadCase{"lone brace", "{", 0, 0},
        LoadCase{"empty array", "[]", 0, 0}, LoadCase{"empty object", "{}", 0, 0},
        LoadCase{"only dropped", R"({"dropped":7})", 0, 7},
        LoadCase{"two events", R"( {"dropped":2,"events":[)" + GoodEvent + "," + GoodEvent + "]} ", 2, 2},
        LoadCase{"400 events", QueueText(3, 400), 300, 3},
        LoadCase{"one unknown level", R"({"dropped":2,"events":[)" + GoodEvent + "," + BadLevel + "]}", 0, 0},
        LoadCase{"bad event among the oldest",
                 R"({"dropped":2,"events":[)" + BadLevel + "," + QueueText(0, 300).substr(23), 0, 0},
        LoadCase{"events not an array", R"({"dropped":1,"events":{}})", 0, 0},
        LoadCase{"events null", R"({"dropped":1,"events":null})", 0, 0},
        LoadCase{"event not an object", R"({"events":[1]})", 0, 0},
        LoadCase{"dropped as text", R"({"dropped":"7"})", 0, 0},
        LoadCase{"dropped with a fraction", R"({"dropped":1.5})", 0, 0},
        LoadCase{"dropped beyond 32 bits", R"({"dropped":2147483648})", 0, 0},
        LoadCase{"dropped in exponent form", R"({"dropped":1e2})", 0, 0},
        LoadCase{"a root that is text", R"("{}")", 0, 0},
        LoadCase{"trailing comma", R"({"dropped":1,})", 0, 0},
        LoadCase{"comment", "{\"dropped\":1} // saved", 0, 0},
        LoadCase{"two roots", R"({"dropped":1}{})", 0, 0},
        LoadCase{"invalid UTF-8", "{\"dropped\":1,\"x\":\"\xFF\"}", 0, 0}));

// A batch is on its way while events keep coming and the cap pushes the oldest out; then the service takes
// it.
struct InFlightCase {
  const char* What;
  int Queued;      // events numbered 0.. before the batch is taken
  int Dropped;     // drops counted before the batch
  int AddedAfter;  // events added while the batch is uploaded
  int SentCount;   // the count given to Sent
  int FirstLeft;   // number of the oldest event left
  int DroppedLeft;
  friend void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.What; }
};

class ReportQueueInFlight : public testing::TestWithParam<InFlightCase> {};

TEST_P(ReportQueueInFlight, SentRemovesOnlyTheBatchAndItsReportedDrops) {
  const InFlightCase& c = GetParam();
  ReportQueue queue = ReportQueue::Load(QueueText(c.Dropped, c.Queued));
  ASSERT_EQ(queue.Dropped(), c.Dropped);
  const std::string body = queue.Body(Facts, "id");
  const JsonDocument document = JsonDocument::Parse(body);
  EXPECT_EQ(document.Root().Find("dropped")->TryInt32(), c.Dropped);

  for (int i = c.Queued; i < c.Queued + c.AddedAfter; ++i) queue.Add(Numbered(i));
  queue.Sent(c.SentCount);

  const int total = c.Queued + c.AddedAfter;
  EXPECT_EQ(Names(queue), NamesFrom(c.FirstLeft, total - c.FirstLeft)) << c.What;
  EXPECT_EQ(queue.Dropped(), c.DroppedLeft) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ReportQueueInFlight,
    testing::Values(
        InFlightCase{"nothing added meanwhile", 120, 0, 0, 50, 50, 0},
        InFlightCase{"reported drops are taken off", 120, 4, 0, 50, 50, 0},
        InFlightCase{"events added without reaching the cap stay", 10, 3, 5, 10, 10, 0},
        // 20 pushed out, all from the batch: the service has them, so they are no drops; the other 30 of
        // the batch go, the 250 never sent stay.
        InFlightCase{"cap pushes out part of the batch", 300, 0, 20, 50, 50, 0},
        // 60 pushed out: the whole batch and 10 never sent; only those 10 are still owed as drops.
        InFlightCase{"cap pushes out the batch and more", 300, 5, 60, 50, 60, 10},
        InFlightCase{"cap pushes out far more than the batch", 300, 0, 290, 50, 290, 240},
        InFlightCase{"a count larger than the batch removes only the batch", 30, 0, 10, 50, 30, 0},
        InFlightCase{"a count smaller than the batch", 120, 2, 0, 10, 10, 0}));

TEST(ReportQueue, AFailedUploadLeavesTheBatchForTheNextBody) {
  ReportQueue queue = Filled(300);
  queue.Body(Facts, "id");  // the upload fails: no Sent
  for (int i = 300; i < 320; ++i) queue.Add(Numbered(i));
  EXPECT_EQ(queue.Dropped(), 20);

  const std::string body = queue.Body(Facts, "id");
  const JsonDocument document = JsonDocument::Parse(body);
  EXPECT_EQ(document.Root().Find("dropped")->TryInt32(), 20);
  EXPECT_EQ(ReportQueue::ReadEvent(document.Root().Find("events")->Items()[0]).Name, "e20");
  queue.Add(Numbered(320));
  queue.Sent(50);
  EXPECT_EQ(Names(queue), NamesFrom(70, 251));
  EXPECT_EQ(queue.Dropped(), 0);  // 21 dropped: 20 reported, one from the batch that the service now has
}

}  // namespace
}  // namespace Mossquill::Core
