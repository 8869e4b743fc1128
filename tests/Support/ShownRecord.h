#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace Mossquill::Tests {

// What a notification centre showed while the record lives, in order, removed and replaced ones included:
// the centre itself keeps only what is current. Any thread.
template <typename Centre>
class ShownRecord {
 public:
  using Shown = typename Centre::Shown;

  explicit ShownRecord(Centre& centre)
      : listening_(centre.NotificationShown.Add([this](const Shown& shown) {
          std::lock_guard guard(lock_);
          shown_.push_back(shown);
        })) {}

  std::vector<Shown> All() const {
    std::lock_guard guard(lock_);
    return shown_;
  }
  std::size_t Size() const {
    std::lock_guard guard(lock_);
    return shown_.size();
  }
  Shown Last() const {
    std::lock_guard guard(lock_);
    return shown_.back();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Shown> shown_;
  // Last: it ends before the list it fills.
  decltype(std::declval<Centre&>().NotificationShown.Add({})) listening_;
};

}  // namespace Mossquill::Tests
