#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Errors.h"
#include "Platform/Handles.h"

namespace Mossquill {

// A failed system call: the system's error code and what was being done.
class Win32Error : public Core::Error {
 public:
  using Error::Error;
};

// The hidden window that receives what the global shortcut, the notification-area icon and the shell send
// to a window, and turns each into an event on the UI thread. The program makes one and keeps it.
class MessageWindow {
 public:
  // A list of listeners that may be added and removed from any thread while the event is raised: each
  // change replaces the whole list. Raising calls the listeners in the order they were added; an error of
  // one ends the raise and reaches the raiser.
  template <typename... Args>
  class Event {
   public:
    using Listener = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Token Add(Listener listener) {
      auto token = next_.fetch_add(1) + 1;
      // A lost race runs the edit again, so it copies.
      Change([&](List& list) { list.emplace_back(token, listener); });
      return token;
    }
    void Remove(Token token) {
      Change(
          [&](List& list) { std::erase_if(list, [&](const auto& entry) { return entry.first == token; }); });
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

  static constexpr char16_t ClassName[] = u"Mossquill.Messages";
  static constexpr char16_t Title[] = u"Mossquill";

  // Registers the class (once per process) and makes the window; Win32Error when either fails. The newest
  // window is the current one: messages to any other go to the default procedure.
  MessageWindow();
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle Handle() const { return handle_; }

  Event<std::int32_t> HotKey;                            // hotkey id
  Event<std::int32_t, std::int32_t, std::int32_t> Tray;  // event code, x, y
  Event<> TaskbarRestarted;
  Event<> SettingsChanged;

  // The number of the registered "TaskbarCreated" message; 0 when registering it failed.
  static std::uint32_t TaskbarCreatedMessage();

  static LResult WindowProcedure(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

 private:
  WindowHandle handle_{};
};

}  // namespace Mossquill
