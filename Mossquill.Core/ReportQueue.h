#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "AppFacts.h"
#include "ReportEvent.h"

namespace Mossquill::Core {

class JsonValue;
class JsonWriter;

// The report events the service has not received yet, newest 300 kept, with the count of those the cap
// pushed out. Turns itself into the queue file text and the upload body; takes and returns text only.
// Not safe for concurrent use: the owner serialises every call.
//
// A batch is taken by Body and acknowledged by Sent. Events may be added (and the oldest dropped) while the
// batch is uploaded, so the queue remembers which events and which drop count that batch carried: Sent
// removes only those, and subtracts only the drops the service was told of.
class ReportQueue {
 public:
  static constexpr std::size_t Cap = 300;
  static constexpr std::size_t BatchSize = 50;

  ReportQueue() = default;

  const std::deque<ReportEvent>& Events() const noexcept { return events_; }
  std::int32_t Dropped() const noexcept { return dropped_; }

  // Appends; beyond the cap the oldest go and are counted in Dropped.
  void Add(ReportEvent event);
  // The service took (or refused) the last batch that Body made, `count` being the number of events that
  // batch held: removes those of its first `count` events that are still queued and takes the drops it
  // reported off Dropped. Without a batch taken, removes the first `count` events and clears Dropped.
  void Sent(std::size_t count);
  // The upload body (UTF-8) with the oldest BatchSize events; remembers them as the batch for Sent. The
  // events and Dropped are not changed.
  std::string Body(const AppFacts& facts, std::string_view installId);
  // The queue file text.
  std::string Save() const;
  // A queue from a queue file text; absent, blank or damaged text gives an empty queue. Never raises a
  // format error.
  static ReportQueue Load(std::optional<std::string_view> text);

  static void WriteEvent(JsonWriter& writer, const ReportEvent& event);
  // FormatError when the element is not an event object.
  static ReportEvent ReadEvent(const JsonValue& element);

 private:
  struct Batch {
    std::uint64_t First = 0;  // sequence number of its oldest event
    std::size_t Count = 0;
    std::int32_t Dropped = 0;  // the drop count it reported
  };

  void RemoveFront(std::size_t count);

  std::deque<ReportEvent> events_;
  std::int32_t dropped_ = 0;
  // Events are numbered in the order they were added; the queue always holds a run of consecutive numbers
  // starting at firstSeq_, since events only ever leave from the front.
  std::uint64_t firstSeq_ = 0;
  std::optional<Batch> batch_;
};

}  // namespace Mossquill::Core
