#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Input/SyntheticInput.h"
#include "Platform/Windowing/Guid.h"
#include "Platform/Windowing/Handles.h"
#include "Platform/Windowing/NotifyArea.h"
#include "Platform/Windowing/VirtualDesktops.h"
#include "Platform/Windowing/WindowTable.h"

namespace Mossquill {

// The window class a message window is made from: the fields callers set.
struct WindowClass {
  WindowTable::Procedure Procedure;
  ModuleHandle Instance{};
  const char16_t* ClassName = nullptr;
};

// The window, hotkey, notification-area, menu, icon, keyboard-layout, input and object-creation calls of the
// host, each named after the system function it stands for, with its arguments and results. Text arguments
// are UTF-16; an absent text is a null pointer. Failures come back as results and the calling thread's last
// error (Native::GetLastError); nothing here throws. The numbers passed and given back are named in
// WindowsNumbers.h.
class Win32 {
 public:
  static std::uint16_t RegisterClassExW(
      const WindowClass& windowClass);  // 0 and last error 1410: class exists
  static WindowHandle CreateWindowExW(std::uint32_t exStyle, const char16_t* className,
                                      const char16_t* windowName, std::uint32_t style, int x, int y,
                                      int width, int height, WindowHandle parent, MenuHandle menu,
                                      ModuleHandle instance, void* param);
  static bool DestroyWindow(WindowHandle window);
  static LResult DefWindowProcW(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
  static std::uint32_t RegisterWindowMessageW(const char16_t* name);
  static bool PostMessageW(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
  // The running program's module for no name (or its own file name); 0 and last error 126 otherwise.
  static ModuleHandle GetModuleHandleW(const char16_t* name);
  // Where the window manager names the active window, that one (another program's too); otherwise the
  // program's own active window. 0 for none.
  static WindowHandle GetForegroundWindow();
  static WindowHandle GetShellWindow();

  static LayoutHandle GetKeyboardLayout(std::uint32_t threadId);
  static std::uint32_t MapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType, LayoutHandle layout);
  static int ToUnicodeEx(std::uint32_t virtualKey, std::uint32_t scanCode, const std::uint8_t* keyState,
                         char16_t* buffer, int bufferSize, std::uint32_t flags, LayoutHandle layout);

  static IconHandle LoadImageW(ModuleHandle instance, const char16_t* name, std::uint32_t type, int width,
                               int height, std::uint32_t flags);
  static IconHandle LoadIconW(ModuleHandle instance, std::uintptr_t resourceId);
  static IconHandle ExtractIconW(ModuleHandle instance, const char16_t* file, std::uint32_t index);
  static bool DestroyIcon(IconHandle icon);
  static std::uint32_t GetDpiForSystem();
  static int GetSystemMetricsForDpi(int index, std::uint32_t dpi);

  static MenuHandle CreatePopupMenu();
  static bool AppendMenuW(MenuHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text);
  static int TrackPopupMenuEx(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner);
  static bool DestroyMenu(MenuHandle menu);

  static bool Shell_NotifyIconW(std::uint32_t message, const NotifyIconData* data);

  static bool RegisterHotKey(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t virtualKey);
  static bool UnregisterHotKey(WindowHandle window, int id);

  static std::uint32_t SendInput(std::uint32_t count, const KeyInput* inputs, int size);

  // Only the virtual-desktop manager's class is known, and only while the display's window manager keeps
  // EWMH desktops; anything else gives ClassNotRegistered.
  static HResult CoCreateInstance(const Guid& classId, std::uint32_t context,
                                  std::shared_ptr<ComObject>& object);
};

}  // namespace Mossquill
