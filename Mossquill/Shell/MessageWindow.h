#pragma once

#include <cstdint>

#include "Errors.h"
#include "Platform/Runtime/Event.h"
#include "Platform/Windowing/Handles.h"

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
