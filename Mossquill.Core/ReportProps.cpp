#include "ReportProps.h"

#include <unordered_map>

namespace Mossquill::Core {

ReportProps::ReportProps(std::vector<Entry> entries) {
  // Hashing keeps a long list (as a damaged queue file may hold) linear. The views point into entries_,
  // which is reserved up front so that its strings never move.
  std::unordered_map<std::string_view, std::size_t> places;
  entries_.reserve(entries.size());
  for (Entry& entry : entries) {
    auto found = places.find(entry.first);
    if (found != places.end()) {
      entries_[found->second].second = std::move(entry.second);
      continue;
    }
    entries_.push_back(std::move(entry));
    places.emplace(entries_.back().first, entries_.size() - 1);
  }
}

void ReportProps::Set(std::string key, ReportValue value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const ReportValue* ReportProps::Find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::string ReportProps::ToString() const {
  std::string text = "{";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += entries_[i].first + " = " + entries_[i].second.ToString();
  }
  return text + (entries_.empty() ? "}" : " }");
}

}  // namespace Mossquill::Core
