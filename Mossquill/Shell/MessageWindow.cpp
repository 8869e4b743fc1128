#include "Shell/MessageWindow.h"

#include <mutex>

#include "Base/Reporter.h"
#include "Platform/Windowing/Native.h"
#include "Platform/Windowing/Win32.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

std::atomic<MessageWindow*> current{nullptr};

}  // namespace

std::uint32_t MessageWindow::TaskbarCreatedMessage() {
  static const std::uint32_t number = Win32::RegisterWindowMessageW(WindowMessage::TaskbarCreatedName);
  return number;
}

MessageWindow::MessageWindow() {
  TaskbarCreatedMessage();
  auto module = Win32::GetModuleHandleW(nullptr);
  WindowClass windowClass;
  windowClass.Procedure = &MessageWindow::WindowProcedure;
  windowClass.Instance = module;
  windowClass.ClassName = ClassName;
  if (Win32::RegisterClassExW(windowClass) == 0) {
    auto error = Native::GetLastError();
    if (error != ErrorCode::ClassAlreadyExists) {
      throw Win32Error("The message window's class wasn't registered.", static_cast<std::int32_t>(error));
    }
  }
  current.store(this);
  auto window = Win32::CreateWindowExW(WindowExStyle::ToolWindow, ClassName, Title, WindowStyleFlag::Popup, 0,
                                       0, 0, 0, WindowHandle{}, MenuHandle{}, module, nullptr);
  if (window == WindowHandle{}) {
    auto error = Native::GetLastError();
    MessageWindow* self = this;
    current.compare_exchange_strong(self, nullptr);
    throw Win32Error("The message window wasn't made.", static_cast<std::int32_t>(error));
  }
  handle_ = window;
}

MessageWindow::~MessageWindow() {
  MessageWindow* self = this;
  current.compare_exchange_strong(self, nullptr);
  if (handle_ != WindowHandle{}) Win32::DestroyWindow(handle_);
}

LResult MessageWindow::WindowProcedure(WindowHandle window, std::uint32_t message, WParam wParam,
                                       LParam lParam) {
  auto* self = current.load();
  if (!self || self->handle_ == WindowHandle{} || window != self->handle_) {
    return Win32::DefWindowProcW(window, message, wParam, lParam);
  }
  try {
    if (message == WindowMessage::HotKey) {
      self->HotKey.Raise(static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam & 0xFFFFFFFF)));
      return 0;
    }
    if (message == WindowMessage::TrayCallback) {
      auto code = static_cast<std::int32_t>(static_cast<std::uint16_t>(lParam & 0xFFFF));
      auto x = static_cast<std::int32_t>(static_cast<std::int16_t>(wParam & 0xFFFF));
      auto y = static_cast<std::int32_t>(static_cast<std::int16_t>((wParam >> 16) & 0xFFFF));
      self->Tray.Raise(code, x, y);
      return 0;
    }
    auto taskbarCreated = TaskbarCreatedMessage();
    if (taskbarCreated != 0 && message == taskbarCreated) {
      self->TaskbarRestarted.Raise();
      return 0;
    }
    if (message == WindowMessage::SettingChange) {
      self->SettingsChanged.Raise();
      return Win32::DefWindowProcW(window, message, wParam, lParam);
    }
  } catch (...) {
    Reporter::Shared().Error("message failed", std::current_exception(),
                             {{"message", static_cast<std::int64_t>(message)}});
  }
  return Win32::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace Mossquill
