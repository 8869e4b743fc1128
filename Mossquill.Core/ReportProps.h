#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ReportValue.h"

namespace Mossquill::Core {

// Report properties: short keys with their values, in the order the caller gave them.
// A repeated key keeps the place of its first entry and the value of its last.
class ReportProps {
 public:
  using Entry = std::pair<std::string, ReportValue>;

  ReportProps() = default;
  ReportProps(std::initializer_list<Entry> entries) : ReportProps(std::vector<Entry>(entries)) {}
  explicit ReportProps(std::vector<Entry> entries);

  void Set(std::string key, ReportValue value);
  const ReportValue* Find(std::string_view key) const;

  const std::vector<Entry>& Entries() const noexcept { return entries_; }
  std::size_t Size() const noexcept { return entries_.size(); }
  bool Empty() const noexcept { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

  bool operator==(const ReportProps&) const = default;
  // "{ source = tray, first = True }"
  std::string ToString() const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace Mossquill::Core
