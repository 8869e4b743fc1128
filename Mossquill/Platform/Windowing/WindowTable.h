#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Windowing/Handles.h"

class QWidget;

namespace Mossquill {

// The layer's windows: message windows made from registered classes, the program's widgets under a handle
// of their own, and the shell's desktop window. Messages use the system's numbers; a posted message waits
// in the owning thread's Qt event queue and reaches the window procedure on that thread.
class WindowTable {
 public:
  using Procedure =
      std::function<LResult(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)>;

  struct Window {
    WindowHandle Handle{};
    std::u16string ClassName;  // empty for widgets and the shell window
    std::u16string Title;
    std::uint32_t ExStyle = 0;
    std::uint32_t Style = 0;

    bool operator==(const Window&) const = default;
    std::string ToString() const;
  };

  // Class names compare without regard to ASCII case. 0 with the last error set on failure (1410 when the
  // class exists, 87 for a missing name or procedure).
  static std::uint16_t RegisterClass(std::u16string_view name, Procedure procedure, ModuleHandle instance);
  static bool UnregisterClass(std::u16string_view name);

  // Must be called on a thread with a Qt event loop; that thread owns the window. 0 with the last error 1407
  // for an unknown class.
  static WindowHandle Create(std::u16string_view className, std::u16string_view title, std::uint32_t exStyle,
                             std::uint32_t style);
  static bool Destroy(WindowHandle window);
  static bool IsWindow(WindowHandle window);
  static std::optional<Window> Find(WindowHandle window);

  // Queues the message for the window's thread. False with the last error 1400 for an unknown window.
  static bool Post(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
  // Runs the window procedure now (on the owning thread) and gives its result; nothing for an unknown
  // window or one without a procedure.
  static std::optional<LResult> Send(WindowHandle window, std::uint32_t message, WParam wParam,
                                     LParam lParam);
  // Sends the message to every message window of the calling thread, as a broadcast to top-level windows
  // does; returns how many received it.
  static int Broadcast(std::uint32_t message, WParam wParam, LParam lParam);

  // The default window procedure: handles nothing itself and gives 0. It keeps the newest 100 messages it
  // was given, for tests to read back.
  struct Handled {
    WindowHandle Window{};
    std::uint32_t Message = 0;

    bool operator==(const Handled&) const = default;
    std::string ToString() const;
  };
  static LResult Default(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
  static std::vector<Handled> DefaultHandled();
  static void ClearDefaultHandled();

  // Seams for tests: class registrations, or window creations, fail with the given last error until
  // called with nothing.
  static void RefuseClasses(std::optional<std::uint32_t> lastError);
  static void RefuseWindows(std::optional<std::uint32_t> lastError);

  // The same number for the same name (ASCII case ignored), from WindowMessage::FirstRegistered up; 0 for
  // an empty name.
  static std::uint32_t RegisterMessage(std::u16string_view name);

  // A widget's handle, made on first request and kept while the widget lives.
  static WindowHandle HandleOf(QWidget* widget);
  static QWidget* WidgetOf(WindowHandle window);
  // The shell's desktop window: bringing it to the foreground takes activation away from the program.
  static WindowHandle ShellWindow();
  static bool IsShellWindow(WindowHandle window);

  // Another program's window on the display, by its X id: the same handle for the same id, and none for 0.
  // It is none of the table's windows (IsWindow is false for it); the layer only reads its desktop.
  static WindowHandle ForeignWindow(std::uint32_t nativeId);
  // The X id behind a foreign window's handle; nothing for any other handle.
  static std::optional<std::uint32_t> ForeignId(WindowHandle window);
};

}  // namespace Mossquill
