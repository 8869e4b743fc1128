/*
 * Maps Win32-style calls onto the program's own tables (windows, hot keys, icons, menus, keyboard
 * layouts) and onto Qt and the X window manager. Most functions only forward. The rest check their
 * arguments first and, on a bad one, set the thread's last error and return zero or an empty
 * handle. Creating and destroying windows also updates the notify area and hot-key table.
 * CoCreateInstance serves one class, the virtual-desktop manager.
 */
#include "Platform/Windowing/Win32.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Windowing/HotKeyTable.h"
#include "Platform/Windowing/IconTable.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/PopupMenus.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/X11Desktops.h"

namespace Mossquill {

namespace {

// The handle returned for the program's own module, whether it is asked for by null or by name.
constexpr ModuleHandle ProgramModule{0x400000};

}  // namespace

std::uint16_t Win32::RegisterClassExW(const WindowClass& windowClass) {
  // A null class name fails with InvalidParameter and returns 0, before the table sees it.
  if (!windowClass.ClassName) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  return WindowTable::RegisterClass(windowClass.ClassName, windowClass.Procedure, windowClass.Instance);
}

WindowHandle Win32::CreateWindowExW(std::uint32_t exStyle, const char16_t* className,
                                    const char16_t* windowName, std::uint32_t style, int, int, int, int,
                                    WindowHandle parent, MenuHandle, ModuleHandle, void*) {
  // A null class name fails with CannotFindWindowClass.
  if (!className) {
    Native::SetLastError(ErrorCode::CannotFindWindowClass);
    return WindowHandle{};
  }
  // The empty handle means no parent. Any other parent must still be in the window table, or the
  // call fails with InvalidWindowHandle.
  if (parent != WindowHandle{} && !WindowTable::IsWindow(parent)) {
    Native::SetLastError(ErrorCode::InvalidWindowHandle);
    return WindowHandle{};
  }
  // The position, size, menu, module and creation parameter are unnamed and not used. Only the
  // class, title and both styles reach the table, and a null title becomes an empty one.
  auto window = WindowTable::Create(
      className, windowName ? std::u16string_view(windowName) : std::u16string_view(), exStyle, style);
  // Top-level windows hear the shell's broadcasts (the taskbar coming back, setting changes).
  if (window != WindowHandle{}) NotifyArea::WatchShell();
  return window;
}

bool Win32::DestroyWindow(WindowHandle window) {
  // Hot keys and tray icons are dropped only when the table knew the window, so a second call
  // returns false and touches neither.
  if (!WindowTable::Destroy(window)) return false;
  HotKeyTable::WindowGone(window);
  NotifyArea::WindowGone(window);
  return true;
}

LResult Win32::DefWindowProcW(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  return WindowTable::Default(window, message, wParam, lParam);
}

std::uint32_t Win32::RegisterWindowMessageW(const char16_t* name) {
  if (!name) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return 0;
  }
  return WindowTable::RegisterMessage(name);
}

bool Win32::PostMessageW(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  return WindowTable::Post(window, message, wParam, lParam);
}

ModuleHandle Win32::GetModuleHandleW(const char16_t* name) {
  // Otherwise the name must match the executable's file name or its full path, ignoring case. For
  // example, APP.EXE matches a program file named app.exe. Without a QCoreApplication, the target
  // of the /proc/self/exe link is used instead.
  if (!name) return ProgramModule;
  auto wanted = QString::fromUtf16(name);
  auto own = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                          : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  if (!own.isEmpty() && (wanted.compare(QFileInfo(own).fileName(), Qt::CaseInsensitive) == 0 ||
                         wanted.compare(own, Qt::CaseInsensitive) == 0)) {
    return ProgramModule;
  }
  Native::SetLastError(ErrorCode::ModuleNotFound);
  return ModuleHandle{};
}

WindowHandle Win32::GetForegroundWindow() {
  // Without a QApplication there are no widgets to match, so the result is empty.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return WindowHandle{};
  // The window manager knows the active window of every program, not only the program's own.
  if (X11Desktops::Supported()) {
    const auto active = X11Desktops::ActiveWindow().value_or(0);
    if (active == 0) return WindowHandle{};
    // internalWinId does not create a native window, so a widget that was never made native cannot
    // match. The program's own window keeps its own handle; any other active window is wrapped as
    // a foreign one.
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (widget->internalWinId() == active) return WindowTable::HandleOf(widget);
    }
    return WindowTable::ForeignWindow(active);
  }
  // Without EWMH support only Qt's active window is known, so another program's active window
  // gives the empty handle.
  auto* active = QApplication::activeWindow();
  return active ? WindowTable::HandleOf(active) : WindowHandle{};
}

WindowHandle Win32::GetShellWindow() {
  return WindowTable::ShellWindow();
}

LayoutHandle Win32::GetKeyboardLayout(std::uint32_t threadId) {
  return KeyboardLayouts::Get(threadId);
}

std::uint32_t Win32::MapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType, LayoutHandle layout) {
  return KeyboardLayouts::MapVirtualKey(code, mapType, layout);
}

int Win32::ToUnicodeEx(std::uint32_t virtualKey, std::uint32_t scanCode, const std::uint8_t* keyState,
                       char16_t* buffer, int bufferSize, std::uint32_t flags, LayoutHandle layout) {
  return KeyboardLayouts::ToUnicode(virtualKey, scanCode, keyState, buffer, bufferSize, flags, layout);
}

IconHandle Win32::LoadImageW(ModuleHandle instance, const char16_t* name, std::uint32_t type, int width,
                             int height, std::uint32_t flags) {
  return IconTable::LoadImage(instance, name, type, width, height, flags);
}

IconHandle Win32::LoadIconW(ModuleHandle instance, std::uintptr_t resourceId) {
  return IconTable::LoadStandard(instance, resourceId);
}

IconHandle Win32::ExtractIconW(ModuleHandle instance, const char16_t* file, std::uint32_t index) {
  return IconTable::Extract(instance, file, index);
}

bool Win32::DestroyIcon(IconHandle icon) {
  return IconTable::Destroy(icon);
}

std::uint32_t Win32::GetDpiForSystem() {
  // The primary screen's pixel ratio times ScreenDpi::Standard, rounded to the nearest integer; a
  // ratio of 1.5 gives 1.5 × Standard. Without a GUI application or a screen, the result is
  // Standard.
  auto* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                     ? QGuiApplication::primaryScreen()
                     : nullptr;
  return screen ? static_cast<std::uint32_t>(std::lround(ScreenDpi::Standard * screen->devicePixelRatio()))
                : ScreenDpi::Standard;
}

int Win32::GetSystemMetricsForDpi(int index, std::uint32_t dpi) {
  // Rounds to nearest, with halves going up, and works in 64 bits so a large dpi cannot overflow.
  // For example, 16 at 1.25 × Standard gives 20, and 32 at 1.5 × Standard gives 48.
  auto scale = [dpi](int size) {
    return static_cast<int>((static_cast<std::int64_t>(size) * dpi + ScreenDpi::Standard / 2) /
                            ScreenDpi::Standard);
  };
  switch (index) {
    case SystemMetric::IconWidth:
    case SystemMetric::IconHeight:
      return scale(32);
    case SystemMetric::SmallIconWidth:
    case SystemMetric::SmallIconHeight:
      return scale(16);
    // Only the four icon sizes are known. Any other index sets InvalidParameter and returns 0.
    default:
      Native::SetLastError(ErrorCode::InvalidParameter);
      return 0;
  }
}

MenuHandle Win32::CreatePopupMenu() {
  return PopupMenus::Create();
}

bool Win32::AppendMenuW(MenuHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) {
  return PopupMenus::Append(menu, flags, id, text);
}

int Win32::TrackPopupMenuEx(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner) {
  return PopupMenus::Track(menu, flags, x, y, owner);
}

bool Win32::DestroyMenu(MenuHandle menu) {
  return PopupMenus::Destroy(menu);
}

bool Win32::Shell_NotifyIconW(std::uint32_t message, const NotifyIconData* data) {
  // A null data pointer fails with InvalidParameter before the notify area is called.
  if (!data) {
    Native::SetLastError(ErrorCode::InvalidParameter);
    return false;
  }
  return NotifyArea::Notify(message, *data);
}

bool Win32::RegisterHotKey(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t virtualKey) {
  return HotKeyTable::Register(window, id, modifiers, virtualKey);
}

bool Win32::UnregisterHotKey(WindowHandle window, int id) {
  return HotKeyTable::Unregister(window, id);
}

std::uint32_t Win32::SendInput(std::uint32_t count, const KeyInput* inputs, int size) {
  return SyntheticInput::Send(count, inputs, size);
}

HResult Win32::CoCreateInstance(const Guid& classId, std::uint32_t context,
                                std::shared_ptr<ComObject>& object) {
  // The object is cleared first, so every failing path leaves it empty.
  object.reset();
  // The shell serves the manager from its own process, and only where the window manager keeps desktops.
  if (classId != VirtualDesktopManager::ClassId() || !(context & ClassContext::LocalServer) ||
      !X11Desktops::Supported()) {
    return ResultCode::ClassNotRegistered;
  }
  // Each successful call makes a new manager.
  object = std::make_shared<VirtualDesktopManager>();
  return ResultCode::Ok;
}

}  // namespace Mossquill
