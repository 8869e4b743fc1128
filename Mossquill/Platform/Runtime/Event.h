#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Mossquill {

// The number a cancellation registration is taken back by.
using EventToken = std::uint64_t;

// One listener's hold on an event: the listener goes when this does (or at Reset), so a subscription ends
// with its owner. Movable, not copyable; it may outlive the event, and then ending it does nothing. Any
// thread.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Reset();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }

  // Ends the subscription now; later calls do nothing.
  void Reset() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }
  explicit operator bool() const { return static_cast<bool>(end_); }

 private:
  std::function<void()> end_;
};

// How a component announces something: a list of listeners that may be added and removed from any thread
// while the event is raised, each change replacing the whole list. Raising calls the listeners of that moment
// in the order they were added, on the raising thread; an error of one ends the raise and reaches the raiser.
template <typename... Args>
class Event {
 public:
  using Listener = std::function<void(Args...)>;

  Event() : listeners_(std::make_shared<Listeners>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // The listener hears the event until the subscription ends.
  Subscription Add(Listener listener) {
    const auto token = listeners_->Next.fetch_add(1) + 1;
    // A lost race runs the edit again, so it copies.
    listeners_->Change([&](List& list) { list.emplace_back(token, listener); });
    return Subscription([weak = std::weak_ptr<Listeners>(listeners_), token] {
      if (const auto listeners = weak.lock())
        listeners->Change(
            [&](List& list) { std::erase_if(list, [&](const auto& e) { return e.first == token; }); });
    });
  }
  void Raise(Args... args) const {
    auto list = listeners_->Current.load();
    if (!list) return;
    for (const auto& entry : *list) entry.second(args...);
  }
  std::size_t Count() const {
    auto list = listeners_->Current.load();
    return list ? list->size() : 0;
  }

 private:
  using List = std::vector<std::pair<std::uint64_t, Listener>>;
  struct Listeners {
    template <typename Edit>
    void Change(Edit edit) {
      auto current = Current.load();
      for (;;) {
        auto changed = std::make_shared<List>(current ? *current : List());
        edit(*changed);
        std::shared_ptr<const List> replacement = std::move(changed);
        if (Current.compare_exchange_weak(current, replacement)) return;
      }
    }
    std::atomic<std::shared_ptr<const List>> Current;
    std::atomic<std::uint64_t> Next{0};
  };
  // Shared with the subscriptions, which may outlive the event.
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace Mossquill
