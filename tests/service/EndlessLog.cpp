/*
 * Begin adds one shared entry per endless answer, which the answer's writer updates through the
 * same pointer. ToJson reports each entry's path, bytes written and whether its client left, in
 * the order they began.
 */
#include "EndlessLog.h"

#include "Json.h"

namespace Mossquill {

std::shared_ptr<EndlessLog::Entry> EndlessLog::Begin(std::string path) {
  auto entry = std::make_shared<Entry>();
  entry->Path = std::move(path);
  entries_.push_back(entry);
  return entry;
}

std::string EndlessLog::ToJson() const {
  Core::JsonWriter json;
  json.StartObject();
  json.Key("answers");
  json.StartArray();
  for (const auto& entry : entries_) {
    json.StartObject();
    json.String("path", entry->Path);
    json.Integer("written", std::int64_t(entry->Written));
    json.Bool("closed", entry->Closed);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Take();
}

}  // namespace Mossquill
