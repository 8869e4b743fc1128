#include "ShownNotices.h"

#include <algorithm>

#include "Json.h"

namespace Mossquill::Core {

ShownNotices ShownNotices::Load(std::optional<std::string_view> text) {
  ShownNotices memory;
  if (!text || text->empty()) return memory;
  try {
    JsonDocument document = JsonDocument::Parse(*text);
    if (!document.Root().IsArray()) return memory;
    for (const JsonValue& item : document.Root().Items()) {
      if (item.IsString()) memory.ids_.push_back(item.String());
    }
  } catch (const JsonError&) {
    // A damaged setting only costs the memory: at worst a notice shows twice.
    return ShownNotices();
  }
  if (memory.ids_.size() > Capacity) {
    memory.ids_.erase(memory.ids_.begin(), memory.ids_.end() - Capacity);
  }
  return memory;
}

bool ShownNotices::FirstTime(std::string_view id) {
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
  ids_.emplace_back(id);
  if (ids_.size() > Capacity) ids_.erase(ids_.begin(), ids_.end() - Capacity);
  return true;
}

std::string ShownNotices::Save() const {
  JsonWriter writer;
  writer.StartArray();
  for (const std::string& id : ids_) writer.String(id);
  writer.EndArray();
  return writer.Take();
}

}  // namespace Mossquill::Core
