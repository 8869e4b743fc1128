#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Mossquill {

// What Add returns, to hand back to Remove.
using EventToken = std::uint64_t;

// How a component announces something: a list of listeners that may be added and removed from any thread
// while the event is raised, each change replacing the whole list. Raising calls the listeners of that moment
// in the order they were added, on the raising thread; an error of one ends the raise and reaches the raiser.
template <typename... Args>
class Event {
 public:
  using Listener = std::function<void(Args...)>;
  using Token = EventToken;

  Token Add(Listener listener) {
    auto token = next_.fetch_add(1) + 1;
    // A lost race runs the edit again, so it copies.
    Change([&](List& list) { list.emplace_back(token, listener); });
    return token;
  }
  void Remove(Token token) {
    Change([&](List& list) { std::erase_if(list, [&](const auto& entry) { return entry.first == token; }); });
  }
  void Raise(Args... args) const {
    auto list = listeners_.load();
    if (!list) return;
    for (const auto& entry : *list) entry.second(args...);
  }
  std::size_t Count() const {
    auto list = listeners_.load();
    return list ? list->size() : 0;
  }

 private:
  using List = std::vector<std::pair<Token, Listener>>;
  template <typename Edit>
  void Change(Edit edit) {
    auto current = listeners_.load();
    for (;;) {
      auto changed = std::make_shared<List>(current ? *current : List());
      edit(*changed);
      std::shared_ptr<const List> replacement = std::move(changed);
      if (listeners_.compare_exchange_weak(current, replacement)) return;
    }
  }
  std::atomic<std::shared_ptr<const List>> listeners_;
  std::atomic<Token> next_{0};
};

}  // namespace Mossquill
