#pragma once

#include <memory>

namespace Mossquill {

// Whether the owner of a Lifetime still lives; see Lifetime.
class LifetimeWatch {
 public:
  LifetimeWatch() = default;
  explicit LifetimeWatch(std::weak_ptr<const int> token) : token_(std::move(token)) {}

  bool Alive() const { return !token_.expired(); }
  explicit operator bool() const { return Alive(); }

 private:
  std::weak_ptr<const int> token_;
};

// The one liveness guard: work that resumes later (a coroutine after an await, a queued call) takes a watch
// of its owner's lifetime and goes on only while the owner lives. The owner ends its lifetime first thing in
// its destructor, or by simply being destroyed. A watch is read on the owner's thread.
class Lifetime {
 public:
  Lifetime() = default;
  // A copy is another owner with a lifetime of its own.
  Lifetime(const Lifetime&) : Lifetime() {}
  Lifetime& operator=(const Lifetime&) { return *this; }

  LifetimeWatch Watch() const { return LifetimeWatch(token_); }
  void End() { token_.reset(); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace Mossquill
