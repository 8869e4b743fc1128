#include "ReportQueue.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Errors.h"
#include "Json.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::int64_t MaxDropped = std::numeric_limits<std::int32_t>::max();

const JsonValue& Required(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) throw FormatError("A report event has no \"" + std::string(key) + "\".");
  return *value;
}

const std::string& RequiredString(const JsonValue& object, std::string_view key) {
  const JsonValue& value = Required(object, key);
  if (!value.IsString()) throw FormatError("A report event's \"" + std::string(key) + "\" is not a string.");
  return value.String();
}

std::optional<std::string> OptionalString(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->IsString()) throw FormatError("A report error's \"" + std::string(key) + "\" is not a string.");
  return value->String();
}

std::int32_t Int32(const JsonValue& value, std::string_view what) {
  std::optional<std::int32_t> number = value.IsNumber() ? value.TryInt32() : std::nullopt;
  if (!number) throw FormatError(std::string(what) + " is not a 32-bit integer.");
  return *number;
}

ReportError ReadError(const JsonValue& element) {
  if (!element.IsObject()) throw FormatError("A report event's \"error\" is not an object.");
  ReportError error;
  error.Domain = RequiredString(element, "domain");
  error.Code = Int32(Required(element, "code"), "A report error's \"code\"");
  error.Message = RequiredString(element, "message");
  error.Underlying = OptionalString(element, "underlying");
  error.Stack = OptionalString(element, "stack");
  return error;
}

}  // namespace

void ReportQueue::Add(ReportEvent event) {
  events_.push_back(std::move(event));
  if (events_.size() > Cap) {
    const std::size_t surplus = events_.size() - Cap;
    RemoveFront(surplus);
    dropped_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(dropped_ + static_cast<std::int64_t>(surplus), MaxDropped));
  }
}

void ReportQueue::Sent(std::size_t count) {
  if (!batch_) {
    RemoveFront(std::min(count, events_.size()));
    dropped_ = 0;
    return;
  }
  const Batch batch = *batch_;
  batch_.reset();
  const std::uint64_t end = batch.First + std::min(count, batch.Count);
  // Events of the batch that the cap pushed out meanwhile were counted as dropped, yet the service has them.
  const std::uint64_t pushedOut = firstSeq_ > batch.First ? std::min(firstSeq_, end) - batch.First : 0;
  if (end > firstSeq_) RemoveFront(std::min<std::uint64_t>(end - firstSeq_, events_.size()));
  const std::int64_t left =
      static_cast<std::int64_t>(dropped_) - batch.Dropped - static_cast<std::int64_t>(pushedOut);
  dropped_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, MaxDropped));
}

std::string ReportQueue::Body(const AppFacts& facts, std::string_view installId) {
  const std::size_t count = std::min(BatchSize, events_.size());
  JsonWriter writer;
  writer.StartObject();
  writer.Key("app");
  writer.StartObject();
  writer.String("version", facts.Version);
  writer.String("build", facts.Build);
  writer.String("os", facts.Os);
  writer.EndObject();
  writer.String("install", installId);
  writer.Integer("dropped", dropped_);
  writer.Key("events");
  writer.StartArray();
  for (std::size_t i = 0; i < count; ++i) WriteEvent(writer, events_[i]);
  writer.EndArray();
  writer.EndObject();
  batch_ = Batch{.First = firstSeq_, .Count = count, .Dropped = dropped_};
  return writer.Take();
}

std::string ReportQueue::Save() const {
  JsonWriter writer;
  writer.StartObject();
  writer.Integer("dropped", dropped_);
  writer.Key("events");
  writer.StartArray();
  for (const ReportEvent& event : events_) WriteEvent(writer, event);
  writer.EndArray();
  writer.EndObject();
  return writer.Take();
}

ReportQueue ReportQueue::Load(std::optional<std::string_view> text) {
  if (!text || Text::Trim(*text).empty()) return {};
  try {
    const JsonDocument document = JsonDocument::Parse(*text);
    const JsonValue& root = document.Root();
    if (!root.IsObject()) throw FormatError("The report queue is not an object.");
    ReportQueue queue;
    if (const JsonValue* dropped = root.Find("dropped")) queue.dropped_ = Int32(*dropped, "\"dropped\"");
    if (const JsonValue* events = root.Find("events")) {
      if (!events->IsArray()) throw FormatError("The report queue's \"events\" is not an array.");
      // Only the newest Cap are kept; the older ones are not read at all.
      const std::vector<JsonValue>& items = events->Items();
      const std::size_t skip = items.size() > Cap ? items.size() - Cap : 0;
      for (std::size_t i = 0; i < items.size(); ++i) {
        ReportEvent event = ReadEvent(items[i]);
        if (i >= skip) queue.events_.push_back(std::move(event));
      }
    }
    return queue;
  } catch (const Error&) {
    // JSON, format, overflow and wrong-kind errors alike: damaged content counts as no content.
    return {};
  }
}

void ReportQueue::WriteEvent(JsonWriter& writer, const ReportEvent& event) {
  writer.StartObject();
  writer.String("level", ReportLevelWord(event.Level));
  writer.String("name", event.Name);
  writer.String("at", event.At.ToUtcMillisecondsText());
  writer.Key("props");
  writer.StartObject();
  for (const auto& [key, value] : event.Props) value.Write(writer, key);
  writer.EndObject();
  if (event.Error) {
    const ReportError& error = *event.Error;
    writer.Key("error");
    writer.StartObject();
    writer.String("domain", error.Domain);
    writer.Integer("code", error.Code);
    writer.String("message", error.Message);
    if (error.Underlying) writer.String("underlying", *error.Underlying);
    if (error.Stack) writer.String("stack", *error.Stack);
    writer.EndObject();
  }
  writer.EndObject();
}

ReportEvent ReportQueue::ReadEvent(const JsonValue& element) {
  if (!element.IsObject()) throw FormatError("A report event is not an object.");
  ReportEvent event;

  const std::optional<ReportLevel> level = ReportLevelFromWord(RequiredString(element, "level"));
  if (!level) throw FormatError("A report event's \"level\" names no level.");
  event.Level = *level;

  const JsonValue& name = Required(element, "name");
  if (name.IsString()) {
    event.Name = name.String();
  } else if (!name.IsNull()) {
    throw FormatError("A report event's \"name\" is not a string.");
  }

  const std::optional<DateTimeOffset> at = DateTimeOffset::TryParse(RequiredString(element, "at"));
  if (!at) throw FormatError("A report event's \"at\" is no date.");
  event.At = at->ToUtc();

  const JsonValue& props = Required(element, "props");
  if (!props.IsObject()) throw FormatError("A report event's \"props\" is not an object.");
  std::vector<ReportProps::Entry> entries;
  entries.reserve(props.Members().size());
  for (const auto& [key, value] : props.Members()) entries.emplace_back(key, ReportValue::Read(value));
  event.Props = ReportProps(std::move(entries));

  if (const JsonValue* error = element.Find("error")) event.Error = ReadError(*error);
  return event;
}

void ReportQueue::RemoveFront(std::size_t count) {
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
  firstSeq_ += count;
}

}  // namespace Mossquill::Core
